/*
 * Forwards each system call to the real one after asking the installed hook, and can then alter
 * the answer. The setters store their choices in variables that later calls read. A status call
 * first lets the hook fail it, then runs, then passes its answer to the status hook, and adds the
 * inode offset last. Reading the mount table and fstatfs go past the hook.
 */
#include "syscall_seam.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace seam {
namespace {

// These settings are shared by all threads without a lock, so set them while no other thread is
// making calls.
Hook installed_hook = nullptr;
std::uint64_t inode_offset = 0;
StatusHook installed_status_hook = nullptr;
// Per thread: the platform layer's renames on a share run on threads of their own.
thread_local int open_flags = 0;
const char* mount_table = nullptr;
bool links_followed = false;
bool listed_kinds_unknown = false;
bool shown_on_fuse = false;

constexpr long kFuseMagic = 0x65735546;

// The flags of a call made while links are followed: without the one that keeps them.
int Followed(int flags, int no_follow) { return links_followed ? flags & ~no_follow : flags; }

// True when the hook lets the call run; otherwise errno holds the failure it chose.
bool MayRun(Call call, const char* name) {
  if (installed_hook == nullptr) return true;
  const int error = installed_hook(call, name);
  if (error == 0) return true;
  // Set after the hook has returned, so that calls the hook itself made cannot leave their own
  // errno behind.
  errno = error;
  return false;
}

// The status a call returned, with the inode number moved by the offset.
int WithInodeOffset(int result, struct stat* status) {
  if (result != 0 || inode_offset == 0) return result;
  // The sum is made in 64 bits, then compared with what the field kept. With a 32-bit ino_t, inode
  // 5 and an offset of 4294967296 give 4294967301, which is stored as 5, so the call fails with
  // EOVERFLOW.
  const std::uint64_t number = std::uint64_t{status->st_ino} + inode_offset;
  status->st_ino = static_cast<ino_t>(number);
  if (status->st_ino == number) return 0;
  errno = EOVERFLOW;
  return -1;
}

void Adjust(Call call, const char* name, struct stat& status) {
  if (installed_status_hook == nullptr) return;
  // The hook works on a copy with the same fields for stat and statx, and what it leaves there is
  // written back. It sees the inode number before the offset is added.
  Status seen{status.st_dev, status.st_ino, status.st_mode, status.st_nlink, status.st_size};
  installed_status_hook(call, name, seen);
  status.st_dev = seen.device;
  status.st_ino = seen.inode;
  status.st_mode = seen.mode;
  status.st_nlink = seen.links;
  status.st_size = seen.size;
}

void Adjust(Call call, const char* name, struct statx& status) {
  if (installed_status_hook == nullptr) return;
  // statx gives the device as two numbers, so they are joined for the hook and split again
  // afterwards.
  Status seen{makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino, status.stx_mode,
              status.stx_nlink, static_cast<off_t>(status.stx_size)};
  installed_status_hook(call, name, seen);
  status.stx_dev_major = major(seen.device);
  status.stx_dev_minor = minor(seen.device);
  status.stx_ino = seen.inode;
  status.stx_mode = static_cast<decltype(status.stx_mode)>(seen.mode);
  status.stx_nlink = static_cast<decltype(status.stx_nlink)>(seen.links);
  status.stx_size = static_cast<decltype(status.stx_size)>(seen.size);
}

}  // namespace

void SetHook(Hook hook) { installed_hook = hook; }

void SetInodeOffset(std::uint64_t offset) { inode_offset = offset; }

void SetMountTable(const char* path) { mount_table = path; }

void SetShownOnFuse(bool shown) { shown_on_fuse = shown; }

void SetStatusHook(StatusHook hook) { installed_status_hook = hook; }

int OpenFlags() { return open_flags; }

void SetLinksFollowed(bool followed) { links_followed = followed; }

void SetListedKindsUnknown(bool unknown) { listed_kinds_unknown = unknown; }

ssize_t getdents64(int fd, void* buffer, std::size_t length) {
  if (!MayRun(Call::kList, ".")) return -1;
  // The leading :: picks the C library's function; the bare name would call this one again without
  // end.
  const ssize_t got = ::getdents64(fd, buffer, length);
  if (got <= 0 || !listed_kinds_unknown) return got;
  auto* const bytes = static_cast<char*>(buffer);
  // The result counts bytes, not entries, and entries differ in length, so each step moves on by
  // the entry's own d_reclen.
  for (ssize_t offset = 0; offset < got;) {
    auto* const entry = reinterpret_cast<struct dirent64*>(bytes + offset);  // NOLINT: the kernel's
    entry->d_type = DT_UNKNOWN;
    offset += entry->d_reclen;
  }
  return got;
}

int renameat2(int old_fd, const char* old_name, int new_fd, const char* new_name,
              unsigned int flags) {
  // Chosen by the flag alone: a renameat2 without RENAME_NOREPLACE reaches the hook as kRename,
  // like renameat.
  const Call call = (flags & RENAME_NOREPLACE) != 0 ? Call::kRenameNoReplace : Call::kRename;
  return MayRun(call, new_name) ? ::renameat2(old_fd, old_name, new_fd, new_name, flags) : -1;
}

int linkat(int old_fd, const char* old_name, int new_fd, const char* new_name, int flags) {
  return MayRun(Call::kLink, new_name) ? ::linkat(old_fd, old_name, new_fd, new_name, flags) : -1;
}

int unlinkat(int fd, const char* name, int flags) {
  return MayRun(Call::kUnlink, name) ? ::unlinkat(fd, name, flags) : -1;
}

int openat(int fd, const char* name, int flags, mode_t mode) {
  // Answered before the hook is asked and before open_flags is set, so a hook never sees this
  // open. AT_FDCWD makes a relative table path start from the working directory, not from fd.
  if (mount_table != nullptr && std::string_view(name) == "/proc/self/mountinfo") {
    return ::openat(AT_FDCWD, mount_table, flags, mode);
  }
  flags = Followed(flags, O_NOFOLLOW);
  // Both flags are needed: O_CREAT alone may open an existing file, so it counts as kOpen.
  const bool exclusive = (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0;
  // Stored before the hook runs, since the hook reads it through OpenFlags, and after Followed, so
  // it shows the flags the real call gets.
  open_flags = flags;
  if (!MayRun(exclusive ? Call::kCreateExclusive : Call::kOpen, name)) return -1;
  return ::openat(fd, name, flags, mode);
}

int mkdirat(int fd, const char* name, mode_t mode) {
  return MayRun(Call::kMakeFolder, name) ? ::mkdirat(fd, name, mode) : -1;
}

int mknodat(int fd, const char* name, mode_t mode, dev_t device) {
  return MayRun(Call::kMakeNode, name) ? ::mknodat(fd, name, mode, device) : -1;
}

int renameat(int old_fd, const char* old_name, int new_fd, const char* new_name) {
  // Asks the hook directly because MayRun would take kMadeByHook, which is -1, for an errno value
  // and fail the call.
  const int answer = installed_hook == nullptr ? 0 : installed_hook(Call::kRename, new_name);
  if (answer == kMadeByHook) return 0;
  if (answer != 0) {
    errno = answer;
    return -1;
  }
  return ::renameat(old_fd, old_name, new_fd, new_name);
}

int fstatat(int fd, const char* name, struct stat* status, int flags) {
  // An empty name means the descriptor itself only together with AT_EMPTY_PATH; any other call
  // counts as kStat.
  const Call call = (flags & AT_EMPTY_PATH) != 0 && *name == '\0' ? Call::kStatHeld : Call::kStat;
  flags = Followed(flags, AT_SYMLINK_NOFOLLOW);
  // The order matters: a call the hook refuses never touches the folder, and a failed one leaves
  // nothing to adjust.
  if (!MayRun(call, name) || ::fstatat(fd, name, status, flags) != 0) return -1;
  Adjust(call, name, *status);
  return WithInodeOffset(0, status);
}

int fstat(int fd, struct stat* status) {
  if (!MayRun(Call::kStatHeld, "") || ::fstat(fd, status) != 0) return -1;
  Adjust(Call::kStatHeld, "", *status);
  return WithInodeOffset(0, status);
}

int statx(int fd, const char* name, int flags, unsigned int mask, struct statx* status) {
  const Call call = (flags & AT_EMPTY_PATH) != 0 && *name == '\0' ? Call::kStatHeld : Call::kStat;
  flags = Followed(flags, AT_SYMLINK_NOFOLLOW);
  if (!MayRun(call, name) || ::statx(fd, name, flags, mask, status) != 0) return -1;
  Adjust(call, name, *status);
  // stx_ino has 64 bits on every platform, so the narrowing check of WithInodeOffset is not needed
  // here.
  status->stx_ino += inode_offset;
  return 0;
}

int fchmodat(int fd, const char* name, mode_t mode, int flags) {
  return MayRun(Call::kChangeMode, name) ? ::fchmodat(fd, name, mode, flags) : -1;
}

int fchmod(int fd, mode_t mode) { return MayRun(Call::kChangeMode, "") ? ::fchmod(fd, mode) : -1; }

int fstatfs(int fd, struct statfs* status) {
  // Only the type is replaced below; sizes and counts stay those of the real file system.
  if (::fstatfs(fd, status) != 0) return -1;
  // A table of mounts played shows the test's folder on a FUSE file system, as it names it.
  if (mount_table != nullptr || shown_on_fuse) status->f_type = kFuseMagic;
  return 0;
}

}  // namespace seam
