#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <memory>

#include "platform.h"

// The tests build this file a second time with MP3TRANSLIT_SYSCALL defined from outside, routing
// every call that reads or changes the folder through stand-ins that can refuse a call or change
// the folder just before one.
#ifndef MP3TRANSLIT_SYSCALL
#define MP3TRANSLIT_SYSCALL(name) ::name  // NOLINT(cppcoreguidelines-macro-usage): the seam's hook
#endif

namespace platform {
namespace {

constexpr std::size_t kListingBufferSize = std::size_t{64} * 1024;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Holds back every signal that would end the run from outside (Ctrl-C, kill, a closed terminal,
// a timer) while a rename of two steps is under way, so that it is completed or undone first.
// The old mask comes back at the end of the scope, and a signal that came meanwhile then acts as
// it asks. Faults the program itself raises stay open: blocking them would not stop them.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld() {
    sigset_t held;
    (void)::sigfillset(&held);
    for (const int fault : {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP}) {
      (void)::sigdelset(&held, fault);
    }
    is_held_ = ::sigprocmask(SIG_BLOCK, &held, &previous_) == 0;
  }
  ~TerminationSignalsHeld() {
    if (is_held_) (void)::sigprocmask(SIG_SETMASK, &previous_, nullptr);
  }
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld(TerminationSignalsHeld&&) = delete;
  TerminationSignalsHeld& operator=(TerminationSignalsHeld&&) = delete;

 private:
  sigset_t previous_{};
  bool is_held_ = false;
};

// How this run's renames go. Every entry is in the one folder, on one file system, so what the
// first rename finds out holds for the run.
enum class Strategy {
  kNoReplaceFlag,  // renameat2 with RENAME_NOREPLACE: the kernel refuses a taken name
  kLinkFirst,      // the flag is refused: claim the new name with a hard link where one may be
  kPlaceholder,    // links cannot be confirmed either: claim it with an exclusive create
};

bool IsSameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

RenameOutcome OutcomeOfError(int error) {
  switch (error) {
    case EEXIST:
    case ENOTEMPTY:  // a folder renamed onto a folder that holds something
      return RenameOutcome::kNameTaken;
    case ENAMETOOLONG:
      return RenameOutcome::kNameTooLong;
    case EACCES:
    case EPERM:
    case EROFS:
      return RenameOutcome::kNotPermitted;
    case ENOENT:
      return RenameOutcome::kGone;
    default:
      return RenameOutcome::kFailed;
  }
}

OpenFailure FailureOfOpen(int error) {
  switch (error) {
    case ENOENT:
      return OpenFailure::kMissing;
    case ENOTDIR:
    case ELOOP:  // O_NOFOLLOW met a symbolic link
      return OpenFailure::kNotAFolder;
    case EACCES:
    case EPERM:
      return OpenFailure::kNotPermitted;
    case EMFILE:
    case ENFILE:
      return OpenFailure::kTooManyOpen;
    default:
      return OpenFailure::kOther;
  }
}

// O_RDONLY and not O_PATH: the folder must be listable, which only a real open finds out.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// NFS, most FUSE file systems and some older ones do not know RENAME_NOREPLACE. (ENOTSUP is
// EOPNOTSUPP on Linux.)
bool MeansFlagRefused(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// FAT and similar file systems have no hard links; some refuse them only for files of other
// users (protected_hardlinks) or past a link count.
bool MeansLinksRefused(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK ||
         error == EXDEV || error == EINVAL;
}

// In a folder with the sticky bit (/tmp, a shared music folder) only the owner of an entry or of
// the folder may drop the entry's name. A link to another user's file made there could be undone
// by neither name, and the file would be left with two.
bool MayDropName(const struct stat& folder, const struct stat& entry) {
  if ((folder.st_mode & S_ISVTX) == 0) return true;
  const uid_t user = ::geteuid();
  return entry.st_uid == user || folder.st_uid == user;
}

// O_PATH opens the entry itself without reading it, so a named pipe does not block and a
// symbolic link is held, not followed. While it is held, its inode number cannot pass to another
// entry, so comparing numbers with it is meaningful.
int OpenEntry(int folder, const std::string& name) {
  return MP3TRANSLIT_SYSCALL(openat)(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
}

// The checks compare statx's 64-bit inode numbers, sizes and times, and fall back to fstatat,
// which fails with EOVERFLOW where struct stat cannot hold them: 32-bit Linux must be built with
// _FILE_OFFSET_BITS=64 and _TIME_BITS=64 (CMakeLists.txt), or an entry dated after 2038 or over
// 2 GiB could be neither checked nor undone.
static_assert(sizeof(ino_t) == 8 && sizeof(off_t) == 8 && sizeof(time_t) == 8,
              "struct stat must hold 64-bit inode numbers, sizes and times");

// AT_STATX_FORCE_SYNC: a FUSE file system is asked afresh, where fstat could answer from a cache
// that misses a change made meanwhile under another name of the entry.
bool StatusOf(const Descriptor& held, struct stat& status) {
  struct statx fresh {};
  if (!held.IsOpen() ||
      MP3TRANSLIT_SYSCALL(statx)(
          held.get(), "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC,
          STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_INO | STATX_SIZE | STATX_MTIME,
          &fresh) != 0) {
    // Kernels before 4.11 and some container filters refuse statx: fstat then, without the
    // refresh.
    if (errno != ENOSYS && errno != EPERM) return false;
    return MP3TRANSLIT_SYSCALL(fstat)(held.get(), &status) == 0;
  }
  status = {};
  status.st_dev = makedev(fresh.stx_dev_major, fresh.stx_dev_minor);
  status.st_ino = fresh.stx_ino;
  status.st_mode = fresh.stx_mode;
  status.st_nlink = fresh.stx_nlink;
  status.st_uid = fresh.stx_uid;
  status.st_size = static_cast<off_t>(fresh.stx_size);
  status.st_mtim.tv_sec = fresh.stx_mtime.tv_sec;
  // Below 10^9: fits the long of a 32-bit system.
  status.st_mtim.tv_nsec = static_cast<long>(fresh.stx_mtime.tv_nsec);
  return true;
}

// True when `name` still refers to the entry `held` is open on; `status` gets the entry's status
// as the last call of the check. A name taken from the entry after the look-up (unlinked, or
// replaced by a rename) lowers its link count, which that last look through the descriptor sees.
bool StillNamed(int folder, const std::string& name, const Descriptor& held, struct stat& status) {
  struct stat before {};
  struct stat named {};
  return StatusOf(held, before) &&
         MP3TRANSLIT_SYSCALL(fstatat)(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         IsSameEntry(before, named) && StatusOf(held, status) && IsSameEntry(status, before) &&
         status.st_nlink == before.st_nlink;
}

// A link a FUSE file system shows under an inode number of its own (unionfs-fuse) still shows
// its entry's kind, size and modification time; another program's file practically never does.
bool LooksLikeSource(const struct stat& link, const struct stat& source) {
  return IsSameEntry(link, source) ||
         ((link.st_mode & S_IFMT) == (source.st_mode & S_IFMT) && link.st_size == source.st_size &&
          link.st_mtim.tv_sec == source.st_mtim.tv_sec &&
          link.st_mtim.tv_nsec == source.st_mtim.tv_nsec);
}

// Removes the link we made at `to`, once `to` is checked to still name it. Another program
// replacing `to` in the few system calls between that check and the unlink would lose its entry:
// without RENAME_NOREPLACE there is no call that removes a name only if it refers to one entry.
bool DropOurLink(int folder, const std::string& to, const Descriptor& link,
                 const struct stat& source) {
  struct stat status {};
  if (!StillNamed(folder, to, link, status) || !LooksLikeSource(status, source)) return false;
  return MP3TRANSLIT_SYSCALL(unlinkat)(folder, to.c_str(), 0) == 0;
}

// What the link path did: a rename's outcome, or that this entry goes the placeholder way.
enum class LinkResult { kRenamed, kNameTaken, kFailed, kLinksRefused, kLinkUnconfirmed };

// Claims `to` with a hard link, which fails rather than replace, then drops the old name: there
// is never a moment without either name. `source` is held open on the entry since before the
// link, and `source_status` is its status then.
LinkResult RenameByLink(int folder, const std::string& from, const std::string& to,
                        const Descriptor& source, const struct stat& source_status) {
  // Flags 0: a symbolic link is linked itself, not the entry it points to.
  if (MP3TRANSLIT_SYSCALL(linkat)(folder, from.c_str(), folder, to.c_str(), 0) != 0) {
    if (errno == EEXIST) return LinkResult::kNameTaken;
    return MeansLinksRefused(errno) ? LinkResult::kLinksRefused : LinkResult::kFailed;
  }
  const Descriptor link(OpenEntry(folder, to));
  const nlink_t linked_count = source_status.st_nlink + 1;
  struct stat link_status {};
  // Some FUSE file systems accept the link but show it as another inode (unionfs-fuse -o cow), or
  // with one link only (bindfs --hide-hard-links): then nothing tells whether dropping the old
  // name would leave the entry its new one. The link is undone and the placeholder path taken.
  // (The link's own status is asked, not the source's: FUSE may answer for the source from a
  // cache that predates the link.)
  if (!StatusOf(link, link_status) || !IsSameEntry(link_status, source_status) ||
      link_status.st_nlink != linked_count) {
    return DropOurLink(folder, to, link, source_status) ? LinkResult::kLinkUnconfirmed
                                                        : LinkResult::kFailed;
  }
  // Checked last thing before the old name goes: both names still refer to the entry, and it has
  // no fewer names than with our link, so neither was replaced meanwhile (a tag editor saving
  // by renaming a new version over the old name, another program over the new one). A program
  // that replaces the old name within the few system calls from this check to the unlink still
  // has its new version removed.
  struct stat named_old {};
  if (StillNamed(folder, from, source, named_old) && StillNamed(folder, to, link, link_status) &&
      IsSameEntry(named_old, link_status) && link_status.st_nlink == linked_count &&
      MP3TRANSLIT_SYSCALL(unlinkat)(folder, from.c_str(), 0) == 0) {
    return LinkResult::kRenamed;
  }
  (void)DropOurLink(folder, to, link, source_status);
  return LinkResult::kFailed;
}

// True while `to` names our placeholder and it is as we made it: a file still empty with one
// link (a folder is replaced only while empty, which the rename itself ensures).
bool PlaceholderIsOurs(int folder, const std::string& to, const Descriptor& placeholder,
                       bool is_folder) {
  struct stat status {};
  return StillNamed(folder, to, placeholder, status) &&
         (is_folder || (status.st_size == 0 && status.st_nlink == 1));
}

// Creates the placeholder `to` and opens it; sets `error` where that fails.
int ClaimPlaceholder(int folder, const std::string& to, bool is_folder, int& error) {
  if (!is_folder) {
    const int created = MP3TRANSLIT_SYSCALL(openat)(
        folder, to.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    error = errno;
    return created;
  }
  if (MP3TRANSLIT_SYSCALL(mkdirat)(folder, to.c_str(), 0700) != 0) {
    error = errno;
    return -1;
  }
  // No call creates a folder and opens it in one: a folder put in place of ours in between is
  // taken for ours, which costs nothing, since a folder is renamed onto only while empty.
  const int opened = OpenEntry(folder, to);
  error = errno;
  // Only an empty folder can be removed this way.
  if (opened < 0) (void)MP3TRANSLIT_SYSCALL(unlinkat)(folder, to.c_str(), AT_REMOVEDIR);
  return opened;
}

// The last resort (folders, no hard links, links that cannot be confirmed): claims `to` with an
// exclusively created, empty placeholder, then renames onto it. The rename replaces the
// placeholder only after the check that it is still ours and untouched; a program that writes
// into it or replaces it within the few system calls from that check to the rename loses its
// entry to ours.
RenameOutcome RenameOntoPlaceholder(int folder, const std::string& from, const std::string& to,
                                    bool is_folder) {
  int error = 0;
  const Descriptor placeholder(ClaimPlaceholder(folder, to, is_folder, error));
  if (!placeholder.IsOpen()) return OutcomeOfError(error);
  // Another program has written into it or put its own entry there: the name is its now.
  if (!PlaceholderIsOurs(folder, to, placeholder, is_folder)) return RenameOutcome::kNameTaken;
  if (MP3TRANSLIT_SYSCALL(renameat)(folder, from.c_str(), folder, to.c_str()) == 0) {
    return RenameOutcome::kRenamed;
  }
  if (PlaceholderIsOurs(folder, to, placeholder, is_folder)) {
    (void)MP3TRANSLIT_SYSCALL(unlinkat)(folder, to.c_str(), is_folder ? AT_REMOVEDIR : 0);
  }
  return RenameOutcome::kFailed;
}

// Both fallbacks: the entry is held open from here on, so that every check compares with it.
// `folder_status` is the folder's, or null where it could not be read.
RenameOutcome RenameClaimingFirst(int folder, const struct stat* folder_status, Strategy& strategy,
                                  const std::string& from, const std::string& to) {
  const Descriptor source(OpenEntry(folder, from));
  struct stat source_status {};
  if (!StatusOf(source, source_status)) return RenameOutcome::kFailed;
  const bool is_folder = S_ISDIR(source_status.st_mode);
  // Where the old name may not be dropped, the placeholder's rename is refused as a whole instead.
  if (!is_folder && strategy == Strategy::kLinkFirst && folder_status != nullptr &&
      MayDropName(*folder_status, source_status)) {
    switch (RenameByLink(folder, from, to, source, source_status)) {
      case LinkResult::kRenamed:
        return RenameOutcome::kRenamed;
      case LinkResult::kNameTaken:
        return RenameOutcome::kNameTaken;
      case LinkResult::kFailed:
        return RenameOutcome::kFailed;
      case LinkResult::kLinksRefused:
        break;
      case LinkResult::kLinkUnconfirmed:
        strategy = Strategy::kPlaceholder;
        break;
    }
  }
  return RenameOntoPlaceholder(folder, from, to, is_folder);
}

}  // namespace

struct WorkingFolder::State {
  State() = default;
  State(int fd, int error) : folder(fd), open_error(error) {}

  Descriptor folder{::open(".", kFolderFlags)};
  // Read right after the open above, before anything else can change errno.
  int open_error = folder.IsOpen() ? 0 : errno;
  // Left uninitialised: zeroing it touched all 16 of its pages, a tenth of an album-sized run;
  // getdents64 touches only the bytes it fills.
  std::unique_ptr<std::array<char, kListingBufferSize>> listing =
      std::make_unique_for_overwrite<std::array<char, kListingBufferSize>>();
  std::size_t listing_filled = 0;
  std::size_t listing_offset = 0;
  bool listing_over = false;
  bool listing_out_of_memory = false;
  Strategy strategy = Strategy::kNoReplaceFlag;
  // Read once the fallbacks are needed; the sticky bit and owner decide which one may be used.
  bool folder_status_known = false;
  struct stat folder_status {};
};

WorkingFolder::WorkingFolder() : state_(std::make_unique<State>()) {}

WorkingFolder::WorkingFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), kFolderFlags);
  state_ = std::make_unique<State>(fd, fd < 0 ? errno : 0);
}

// Relative to the parent's descriptor, so that a folder renamed or replaced above it meanwhile
// cannot lead elsewhere; O_NOFOLLOW, so that a symbolic link put in the subfolder's place cannot
// lead out of the tree.
WorkingFolder::WorkingFolder(const WorkingFolder& parent, const std::string& name) {
  const int fd = MP3TRANSLIT_SYSCALL(openat)(parent.state_->folder.get(), name.c_str(),
                                             kFolderFlags | O_NOFOLLOW, 0);
  state_ = std::make_unique<State>(fd, fd < 0 ? errno : 0);
}

WorkingFolder::~WorkingFolder() = default;

bool WorkingFolder::IsOpen() const { return state_->folder.IsOpen(); }

OpenFailure WorkingFolder::Failure() const {
  return IsOpen() ? OpenFailure::kNone : FailureOfOpen(state_->open_error);
}

bool WorkingFolder::IsSubfolder(const std::string& name) const {
  struct stat status {};
  return MP3TRANSLIT_SYSCALL(fstatat)(state_->folder.get(), name.c_str(), &status,
                                      AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(status.st_mode);
}

void WorkingFolder::EndListing() {
  State& state = *state_;
  state.listing.reset();
  state.listing_over = true;
  state.listing_filled = 0;
  state.listing_offset = 0;
}

// Asks the same questions the rename's own calls answer, in the order they meet them: the new
// name (taken, or too long), the old one, then whether the folder may be changed by this user.
RenameOutcome WorkingFolder::PreviewRename(const std::string& from, const std::string& to) const {
  const int folder = state_->folder.get();
  // Asked first: a FUSE file system may answer a look-up of an overlong name with ENOENT, and
  // refuse only the rename.
  const long longest_name = ::fpathconf(folder, _PC_NAME_MAX);
  if (longest_name > 0 && to.size() > static_cast<std::size_t>(longest_name)) {
    return RenameOutcome::kNameTooLong;
  }
  struct stat status {};
  if (MP3TRANSLIT_SYSCALL(fstatat)(folder, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    return RenameOutcome::kNameTaken;
  }
  if (errno != ENOENT) return OutcomeOfError(errno);
  struct stat entry {};
  if (MP3TRANSLIT_SYSCALL(fstatat)(folder, from.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return OutcomeOfError(errno);
  }
  if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) return OutcomeOfError(errno);
  struct stat folder_status {};
  const uid_t user = ::geteuid();
  // In a folder with the sticky bit only the owner of an entry or of the folder may rename it.
  if (user != 0 && MP3TRANSLIT_SYSCALL(fstat)(folder, &folder_status) == 0 &&
      (folder_status.st_mode & S_ISVTX) != 0 && entry.st_uid != user &&
      folder_status.st_uid != user) {
    return RenameOutcome::kNotPermitted;
  }
  return RenameOutcome::kRenamed;
}

// getdents64 rather than readdir: the listing reads through the one descriptor the renames use,
// into one buffer allocated with the folder, so memory can run out only before the first rename,
// and a failed read is told apart from the end (readdir returns NULL for both).
bool WorkingFolder::NextName(std::string_view& name) {
  State& state = *state_;
  for (;;) {
    if (state.listing_offset == state.listing_filled) {
      if (state.listing_over || !IsOpen()) return false;
      const ssize_t got = MP3TRANSLIT_SYSCALL(getdents64)(state.folder.get(), state.listing->data(),
                                                          kListingBufferSize);
      // A failed read ends the listing like its end does, and what was read is still used;
      // only a kernel without the memory for the read is told apart, since the run then ends as
      // memory running out does.
      if (got <= 0) {
        state.listing_over = true;
        state.listing_out_of_memory = got < 0 && errno == ENOMEM;
        return false;
      }
      state.listing_filled = static_cast<std::size_t>(got);
      state.listing_offset = 0;
    }
    const auto* entry = reinterpret_cast<const struct dirent64*>(  // NOLINT: kernel record layout
        state.listing->data() + state.listing_offset);
    state.listing_offset += entry->d_reclen;
    const std::string_view entry_name(static_cast<const char*>(entry->d_name));
    if (entry_name == "." || entry_name == "..") continue;
    name = entry_name;
    return true;
  }
}

bool WorkingFolder::ListingRanOutOfMemory() const { return state_->listing_out_of_memory; }

RenameOutcome WorkingFolder::RenameWithoutReplacing(const std::string& from,
                                                    const std::string& to) {
  State& state = *state_;
  const int folder = state.folder.get();
  // A plain rename(2) would silently replace an entry that took the name after any check we
  // made, so every path either refuses a taken name in the kernel or claims the name first.
  if (state.strategy == Strategy::kNoReplaceFlag) {
    if (MP3TRANSLIT_SYSCALL(renameat2)(folder, from.c_str(), folder, to.c_str(),
                                       RENAME_NOREPLACE) == 0) {
      return RenameOutcome::kRenamed;
    }
    if (!MeansFlagRefused(errno)) return OutcomeOfError(errno);
    state.strategy = Strategy::kLinkFirst;
    state.folder_status_known = MP3TRANSLIT_SYSCALL(fstat)(folder, &state.folder_status) == 0;
  }
  const TerminationSignalsHeld held;
  return RenameClaimingFirst(folder, state.folder_status_known ? &state.folder_status : nullptr,
                             state.strategy, from, to);
}

// Linux file systems tell names apart byte for byte (exFAT and FAT under Linux do not, and are
// not told apart here: there a preview can foresee a rename that the real run finds taken).
void NameKey(std::string_view name, std::string& key) { key.assign(name); }

void Write(Stream stream, std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), stream == Stream::kOutput ? stdout : stderr);
}

void ShowGathered() { (void)std::fflush(stdout); }

void ReportFatalError(std::string_view failure) {
  // No allocation here: the failure to report may be that memory ran out.
  constexpr std::string_view kProgram = "mp3translit: ";
  (void)std::fwrite(kProgram.data(), 1, kProgram.size(), stderr);
  (void)std::fwrite(failure.data(), 1, failure.size(), stderr);
  (void)std::fputc('\n', stderr);
}

}  // namespace platform
