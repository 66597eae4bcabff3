#pragma once

// Test-only stand-ins for the system calls through which the platform layer reads and changes the
// folder. Each forwards to the real call unless the installed hook fails it first. The seam build
// of the platform layer is compiled with this header forced in front (-include), so that its
// MP3TRANSLIT_SYSCALL calls land here; the program's own sources never include it.

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>

#include <cstddef>
#include <cstdint>

namespace seam {

enum class Call {
  kList,             // getdents64
  kRenameNoReplace,  // renameat2 with RENAME_NOREPLACE
  kLink,             // linkat
  kUnlink,           // unlinkat, files and folders
  kCreateExclusive,  // openat with O_CREAT | O_EXCL
  kMakeNode,         // mknodat
  kMakeFolder,       // mkdirat
  kRename,           // renameat, which replaces
  kOpen,             // openat of an existing entry
  kStat,             // fstatat of a name
  kStatHeld,         // fstat, or statx with AT_EMPTY_PATH, of a descriptor held open (name "")
  kChangeMode,       // fchmodat, or fchmod of a descriptor held open (name "")
};

// What a status call answers, as far as the platform layer compares it; a status hook may
// change it before the caller sees it.
struct Status {
  dev_t device;
  ino_t inode;
  mode_t mode;
  nlink_t links;
  off_t size;
};

// Runs before every call with the name the call would create, remove, open or look at (for kList
// "."; for kStatHeld ""). Returning an errno value makes the call fail with it without running; 0
// lets it run. The hook may change the folder first, to play another process acting in that very
// moment.
using Hook = int (*)(Call call, const char* name);

// What a hook returns for kRename when it has made the rename itself, its own way: the call then
// reports success without running.
constexpr int kMadeByHook = -1;

// Installs `hook` for the calls that follow; nullptr removes it.
void SetHook(Hook hook);

// Makes the status calls that follow report every inode number `offset` higher, as a file system
// with 64-bit inode numbers would (XFS, btrfs, NFS); 0 ends it. Where struct stat cannot hold such
// a number, fstatat and fstat fail with EOVERFLOW, as the C library's do.
void SetInodeOffset(std::uint64_t offset);

// Makes the platform layer read the table of mounts from the file at `path` in place of
// /proc/self/mountinfo, to play a folder on another file system (fuse.rclone, say); nullptr ends
// it. The path is kept, not copied.
void SetMountTable(const char* path);

// Makes the listings that follow give every entry's kind as DT_UNKNOWN, as XFS without its file
// type feature and some older file systems do, so that only a status call tells a folder.
void SetListedKindsUnknown(bool unknown);

// Makes fstatfs answer that every folder is on a FUSE file system (as a played table of mounts
// does), while the real table of mounts is read; false ends it.
void SetShownOnFuse(bool shown);

// The flags of the openat call the hook is running for (on the hook's own thread), so that it
// can refuse by them.
int OpenFlags();

// Runs after every status call that succeeded (kStat, kStatHeld) with its name ("" for a held
// descriptor) and what it answers, which it may change: to play a file system whose answers come
// from a cache, or that shows entries under made-up numbers.
using StatusHook = void (*)(Call call, const char* name, Status& status);

// Installs `hook` for the status calls that follow; nullptr removes it.
void SetStatusHook(StatusHook hook);

// Makes the status calls and opens that follow go through a symbolic link where asked not to, as
// an SMB client shows a link that its server follows: as the folder or file it leads to.
void SetLinksFollowed(bool followed);

ssize_t getdents64(int fd, void* buffer, std::size_t length);
int renameat2(int old_fd, const char* old_name, int new_fd, const char* new_name,
              unsigned int flags);
int linkat(int old_fd, const char* old_name, int new_fd, const char* new_name, int flags);
int unlinkat(int fd, const char* name, int flags);
int openat(int fd, const char* name, int flags, mode_t mode);
int mkdirat(int fd, const char* name, mode_t mode);
int mknodat(int fd, const char* name, mode_t mode, dev_t device);
int renameat(int old_fd, const char* old_name, int new_fd, const char* new_name);
int fstatat(int fd, const char* name, struct stat* status, int flags);
int fstat(int fd, struct stat* status);
int statx(int fd, const char* name, int flags, unsigned int mask, struct statx* status);
int fchmodat(int fd, const char* name, mode_t mode, int flags);
int fchmod(int fd, mode_t mode);
int fstatfs(int fd, struct statfs* status);

}  // namespace seam

// The platform layer calls MP3TRANSLIT_SYSCALL(name) and falls back to ::name where this is not
// defined.
#define MP3TRANSLIT_SYSCALL(name) ::seam::name  // NOLINT(cppcoreguidelines-macro-usage)
