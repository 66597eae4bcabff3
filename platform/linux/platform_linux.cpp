#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "calls.h"
#include "mount_table.h"
#include "platform.h"

namespace platform {
namespace {

using linux_calls::Descriptor;
using linux_mounts::MountType;
using linux_mounts::MountTypeOf;

constexpr std::size_t kListingBufferSize = std::size_t{64} * 1024;

// Signals are let through after this many two-step renames, so that Ctrl-C ends a long run on a
// slow share within a moment, without changing the signal mask twice for every rename.
constexpr int kRenamesPerSignalHold = 64;

// How often a step onto a placeholder just closed is tried while the file system still answers
// that it is open (EBUSY), and the pause before the second try (twice that before the third).
constexpr int kStepsAfterClose = 3;
constexpr std::chrono::milliseconds kPauseBeforeStep{10};

// smbnetfs answers EIO to every call while its server is away (restarted, the network gone) and
// until it is back. Where giving up would leave our placeholder behind, the call is made again,
// up to this many times, this far apart: 15 s, for a server restarted or a link that comes back.
constexpr int kTriesWhileAway = 30;
constexpr std::chrono::milliseconds kPauseWhileAway{500};

// Holds back every signal that would end the run from outside (Ctrl-C, kill, a closed terminal,
// a timer) while renames of two steps are under way, so that each is completed or undone first.
// Release brings the old mask back, and a signal that came meanwhile then acts as it asks, between
// two renames. Faults the program itself raises stay open: blocking them would not stop them.
class TerminationSignals {
 public:
  TerminationSignals() = default;
  ~TerminationSignals() { Release(); }
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;
  TerminationSignals(TerminationSignals&&) = delete;
  TerminationSignals& operator=(TerminationSignals&&) = delete;

  // Holds them for the next rename; every kRenamesPerSignalHold renames, lets them through first.
  void HoldForNextRename() {
    if (is_held_ && renames_held_ == kRenamesPerSignalHold) Release();
    if (!is_held_) {
      sigset_t held;
      (void)::sigfillset(&held);
      for (const int fault : {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP}) {
        (void)::sigdelset(&held, fault);
      }
      is_held_ = ::sigprocmask(SIG_BLOCK, &held, &previous_) == 0;
      renames_held_ = 0;
    }
    ++renames_held_;
  }

  void Release() {
    if (is_held_) (void)::sigprocmask(SIG_SETMASK, &previous_, nullptr);
    is_held_ = false;
  }

 private:
  sigset_t previous_{};
  bool is_held_ = false;
  int renames_held_ = 0;
};

// How this run's renames go. Every entry is in the one folder, on one file system, so what the
// first renames find out holds for the run. Decided in RenameWithoutReplacing alone.
enum class Strategy {
  kNoReplaceFlag,    // renameat2 with RENAME_NOREPLACE: the kernel refuses a taken name
  kLinkFirst,        // the flag is refused: claim the new name with a hard link where one may be
  kPlaceholder,      // links are refused or cannot be confirmed: claim it with an exclusive create
  kCheckThenRename,  // rclone: no claim it would not write out later; look, then rename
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

// `followed`: whether the open followed symbolic links (a path the user gave) or not
// (a subfolder, opened with O_NOFOLLOW, which meets a link with ELOOP).
OpenFailure FailureOfOpen(int error, bool followed) {
  switch (error) {
    case ENOENT:
      return OpenFailure::kMissing;
    case ENOTDIR:
      return OpenFailure::kNotAFolder;
    case ELOOP:
      return followed ? OpenFailure::kLinkLoop : OpenFailure::kNotAFolder;
    case ENAMETOOLONG:
      return OpenFailure::kNameTooLong;
    case EACCES:
    case EPERM:
      return OpenFailure::kNotPermitted;
    case EMFILE:
    case ENFILE:
      return OpenFailure::kTooManyOpen;
    case ENOMEM:
      return OpenFailure::kOutOfMemory;
    default:
      return OpenFailure::kOther;
  }
}

// Why a folder opened for listing could not be read to its end. sshfs opens a folder that its
// server will not list, and only the first read fails (EACCES); a share losing its server fails
// a read with EIO.
OpenFailure FailureOfListing(int error) {
  const OpenFailure failure = FailureOfOpen(error, true);
  return failure == OpenFailure::kOther ? OpenFailure::kReadFailed : failure;
}

// O_RDONLY and not O_PATH: the folder must be listable, which only a real open finds out.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// NFS, FUSE file systems (bindfs, sshfs, smbnetfs, rclone) and some older ones do not know
// RENAME_NOREPLACE. (ENOTSUP is EOPNOTSUPP on Linux.)
bool MeansFlagRefused(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Refusals that have to do with this entry or this folder, which the placeholder would meet as
// well. Every other failure of a link (EPERM on FAT and SMB, EIO from rclone, EOPNOTSUPP,
// protected_hardlinks, EMLINK) says that links cannot serve here. EACCES is not among them: an
// SFTP server under protected_hardlinks refuses a link to another user's file in the login's
// own folder with a permission error, which sshfs passes on as EACCES, and the file may still be
// renamed there; a folder closed to the user refuses the placeholder with EACCES too.
bool MeansEntryRefused(int error) {
  return error == ENOENT || error == ENAMETOOLONG || error == EROFS || error == ENOSPC ||
         error == EDQUOT || error == ENOTDIR || error == ELOOP;
}

// What a rename onto our placeholder answers where the file system will not rename onto an
// existing entry at all (sshfs against a server without posix-rename: EPERM; SMB, for a folder:
// EEXIST).
bool MeansTargetRefused(int error) {
  return error == EPERM || error == EEXIST || error == ENOTEMPTY;
}

// In a folder with the sticky bit (/tmp, a shared music folder) only the owner of an entry or of
// the folder, or root, may rename the entry or drop its name, as the kernel decides. The preview
// asks this as the rename does, so that it cannot foresee a refusal the rename does not meet; and
// the link is made only where it may be undone: a link to another user's file that could be
// undone by neither name would leave the file with two.
bool MayDropName(const struct stat& folder, const struct stat& entry) {
  if ((folder.st_mode & S_ISVTX) == 0) return true;
  const uid_t user = ::geteuid();
  return user == 0 || entry.st_uid == user || folder.st_uid == user;
}

// O_PATH opens the entry itself without reading it, so a named pipe does not block, a symbolic
// link is held, not followed, and a network file system opens nothing on the server. While it is
// held, its inode number cannot pass to another entry, so comparing numbers with it is meaningful.
int OpenEntry(int folder, const std::string& name) {
  return MP3TRANSLIT_SYSCALL(openat)(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
}

// The checks compare statx's 64-bit inode numbers, sizes and times, and fall back to fstatat,
// which fails with EOVERFLOW where struct stat cannot hold them: 32-bit Linux must be built with
// _FILE_OFFSET_BITS=64 and _TIME_BITS=64 (CMakeLists.txt), or an entry dated after 2038 or over
// 2 GiB could be neither checked nor undone.
static_assert(sizeof(ino_t) == 8 && sizeof(off_t) == 8 && sizeof(time_t) == 8,
              "struct stat must hold 64-bit inode numbers, sizes and times");

// The entry's identity, kind and owner as the kernel knows them: enough to compare entries,
// and answered without asking a FUSE file system again while its cached attributes are valid.
bool StatusOfName(int folder, const std::string& name, struct stat& status) {
  return MP3TRANSLIT_SYSCALL(fstatat)(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// AT_STATX_FORCE_SYNC: a FUSE file system is asked afresh for the link count and size, where a
// cached answer could miss a name taken from the entry, or data written into it, meanwhile. `name`
// is "" for the entry `fd` is held open on.
bool FreshStatus(int fd, const char* name, struct stat& status) {
  constexpr unsigned kFields =
      STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_INO | STATX_SIZE | STATX_MTIME;
  const int flags = AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC | (*name == '\0' ? AT_EMPTY_PATH : 0);
  struct statx fresh {};
  if (MP3TRANSLIT_SYSCALL(statx)(fd, name, flags, kFields, &fresh) != 0) {
    // Kernels before 4.11 and some container filters refuse statx: the cached status then.
    if (errno != ENOSYS && errno != EPERM) return false;
    return MP3TRANSLIT_SYSCALL(fstatat)(fd, name, &status, flags & ~AT_STATX_FORCE_SYNC) == 0;
  }
  status = {};
  status.st_dev = makedev(fresh.stx_dev_major, fresh.stx_dev_minor);
  status.st_ino = static_cast<ino_t>(fresh.stx_ino);
  status.st_mode = static_cast<mode_t>(fresh.stx_mode);
  status.st_nlink = static_cast<nlink_t>(fresh.stx_nlink);
  status.st_uid = static_cast<uid_t>(fresh.stx_uid);
  status.st_size = static_cast<off_t>(fresh.stx_size);
  status.st_mtim = {static_cast<time_t>(fresh.stx_mtime.tv_sec),
                    static_cast<long>(fresh.stx_mtime.tv_nsec)};
  return true;
}

// What a look at a name showed.
enum class Seen {
  kOurs,     // shown to be the entry we hold or made, as we left it
  kNotOurs,  // shown to be gone or something else
  kUnknown,  // the look itself failed: nothing is shown either way
};

Seen SeenFromError(int error) { return error == ENOENT ? Seen::kNotOurs : Seen::kUnknown; }

// Whether `from` still names the entry to be renamed, asked so that no cache can answer. The
// name's status may come from a FUSE file system's cache (sshfs keeps one for seconds, which a
// rename it reports failed does not clear), so a file or folder is also given its own permission
// bits again, which every file system passes to its server: sshfs with -o workaround=rename can
// report failed a rename it made, and the server then says that the old name is gone. A symbolic
// link has no mode of its own to set; its status is all there is to ask.
Seen OldNameSeen(int folder, const std::string& from, const struct stat& source) {
  struct stat named {};
  if (!StatusOfName(folder, from, named)) return SeenFromError(errno);
  if (!IsSameEntry(named, source)) return Seen::kNotOurs;
  if (S_ISLNK(source.st_mode)) return Seen::kOurs;
  // Only the owner may set them (EPERM), and GVFS sets none (EOPNOTSUPP): then the status is all
  // there is to ask.
  if (MP3TRANSLIT_SYSCALL(fchmodat)(folder, from.c_str(), source.st_mode & 07777, 0) != 0 &&
      errno != EPERM && errno != EOPNOTSUPP) {
    return SeenFromError(errno);
  }
  return Seen::kOurs;
}

// What a refused rename or claim means. ENOENT says that the old name is gone, unless it is still
// there: Samba refuses a name its share vetoes (`veto files`) as if its folder were missing.
RenameOutcome OutcomeOfRefusal(int folder, const std::string& from, int error) {
  struct stat status {};
  if (error == ENOENT && StatusOfName(folder, from, status)) return RenameOutcome::kFailed;
  return OutcomeOfError(error);
}

RenameOutcome RenameWithFlag(int folder, const std::string& from, const std::string& to,
                             int& error) {
  if (MP3TRANSLIT_SYSCALL(renameat2)(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) ==
      0) {
    return RenameOutcome::kRenamed;
  }
  error = errno;
  return OutcomeOfRefusal(folder, from, error);
}

// A link a FUSE file system shows under an inode number of its own (unionfs-fuse) still shows
// its entry's kind, size and modification time; another program's file practically never does.
bool LooksLikeSource(const struct stat& link, const struct stat& source) {
  return IsSameEntry(link, source) ||
         ((link.st_mode & S_IFMT) == (source.st_mode & S_IFMT) && link.st_size == source.st_size &&
          link.st_mtim.tv_sec == source.st_mtim.tv_sec &&
          link.st_mtim.tv_nsec == source.st_mtim.tv_nsec);
}

// Removes the link we made at `to`, once `from` is seen to name our entry still, so that it
// keeps its old name, and then `to` is seen afresh to look like it. Another program replacing `to`
// in the system calls between that check and the unlink would lose its entry: without
// RENAME_NOREPLACE there is no call that removes a name only if it refers to one entry. A link that
// cannot be checked so is left: the entry then has both names, and nothing is lost.
bool UndoLink(int folder, const std::string& from, const std::string& to,
              const struct stat& source) {
  struct stat linked {};
  return OldNameSeen(folder, from, source) == Seen::kOurs &&
         FreshStatus(folder, to.c_str(), linked) && LooksLikeSource(linked, source) &&
         MP3TRANSLIT_SYSCALL(unlinkat)(folder, to.c_str(), 0) == 0;
}

// Claims `to` with a hard link, which fails rather than replace, then drops the old name: there
// is never a moment without either name. `source` is held open on the entry since before the
// link, and `source_status` is its status then. Returns nothing where links cannot serve on this
// file system, or this link was undone, so that the placeholder is used instead.
std::optional<RenameOutcome> RenameByLink(int folder, const std::string& from,
                                          const std::string& to, const Descriptor& source,
                                          const struct stat& source_status) {
  // Flags 0: a symbolic link is linked itself, not the entry it points to.
  if (MP3TRANSLIT_SYSCALL(linkat)(folder, from.c_str(), folder, to.c_str(), 0) != 0) {
    if (MeansEntryRefused(errno) || errno == EEXIST) return OutcomeOfRefusal(folder, from, errno);
    return std::nullopt;
  }
  // Some FUSE file systems accept the link but show it as another inode (unionfs-fuse -o cow,
  // sshfs), or with one link only (bindfs --hide-hard-links): then nothing tells whether dropping
  // the old name would leave the entry its new one. The link is undone and the placeholder used.
  // The link is asked by its own name, not through the source: FUSE may answer for the source
  // from a cache that predates the link. Its number means something because the source is held.
  const nlink_t linked_count = source_status.st_nlink + 1;
  struct stat linked {};
  if (!FreshStatus(folder, to.c_str(), linked) || !IsSameEntry(linked, source_status) ||
      linked.st_nlink != linked_count) {
    if (UndoLink(folder, from, to, source_status)) return std::nullopt;
    return RenameOutcome::kFailed;
  }
  // Checked last thing before the old name goes: the old name still refers to the entry, and the
  // entry, asked afresh, has as many names as with our link, so neither name was taken or
  // replaced meanwhile (a tag editor saving by renaming a new version over the old name, another
  // program over the new one). A program that replaces the old name within the two system calls
  // from this check to the unlink still has its new version removed.
  struct stat named_old {};
  struct stat now {};
  const bool checked = StatusOfName(folder, from, named_old) &&
                       IsSameEntry(named_old, source_status) &&
                       FreshStatus(source.get(), "", now) && now.st_nlink == linked_count;
  if (checked && MP3TRANSLIT_SYSCALL(unlinkat)(folder, from.c_str(), 0) == 0) {
    return RenameOutcome::kRenamed;
  }
  // A failed step whose old name is gone has been made, or the old name was taken from us: the
  // entry keeps the one name it has left, and another program's entry under the old name stays.
  const Seen old_name = OldNameSeen(folder, from, source_status);
  if (old_name == Seen::kNotOurs) {
    return !StatusOfName(folder, from, named_old) && errno == ENOENT ? RenameOutcome::kRenamed
                                                                     : RenameOutcome::kFailed;
  }
  if (old_name != Seen::kOurs || !UndoLink(folder, from, to, source_status)) {
    return RenameOutcome::kFailed;
  }
  // Undone after a check that failed, the entry is as it was, and the placeholder may still give
  // it its new name: where the entry held open never shows its link count afresh, no link can be
  // confirmed. An unlink that was refused is the rename's own failure.
  if (checked) return RenameOutcome::kFailed;
  return std::nullopt;
}

// Whether `to` is still our placeholder as we made it (`claim` is its status then): the same
// entry and, for a file, still empty with one link, asked afresh. (A folder is replaced or
// removed only while empty, which the call itself ensures.) With `by_time`, a folder is also
// taken for ours where it shows the modification time ours had, to the nanosecond: smbnetfs
// gives a name a new inode number once a rename onto it has failed, and the server changes the
// time as soon as anything is put in the folder.
Seen PlaceholderSeen(int folder, const std::string& to, const struct stat& claim,
                     bool by_time = false) {
  struct stat status {};
  if (S_ISDIR(claim.st_mode) ? !StatusOfName(folder, to, status)
                             : !FreshStatus(folder, to.c_str(), status)) {
    return SeenFromError(errno);
  }
  const bool same_folder = by_time && S_ISDIR(claim.st_mode) && S_ISDIR(status.st_mode) &&
                           status.st_mtim.tv_sec == claim.st_mtim.tv_sec &&
                           status.st_mtim.tv_nsec == claim.st_mtim.tv_nsec;
  if (!IsSameEntry(status, claim) && !same_folder) return Seen::kNotOurs;
  if (!S_ISDIR(claim.st_mode) && (status.st_size != 0 || status.st_nlink != 1)) {
    return Seen::kNotOurs;
  }
  return Seen::kOurs;
}

// What the exclusive create of the placeholder did.
struct Claim {
  bool made = false;   // the name is ours
  bool known = false;  // `status` holds the placeholder's status, read right after it was made
  struct stat status {};
  int error = 0;  // why the name could not be claimed
};

// Where mknod cannot make a plain file: the kernel refuses it where the file system has no mknod
// (EPERM: FAT and exFAT in the kernel), a FUSE file system may have none (ENOSYS), and some
// answer EOPNOTSUPP or EINVAL for the kind of entry.
bool MeansNodeRefused(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL;
}

// Opened for reading only, so that rclone has nothing of ours to write out (ClaimPlaceholder), and
// without blocking, so that a named pipe put in the placeholder's place does not hold the run.
int OpenPlaceholder(int folder, const std::string& to) {
  return MP3TRANSLIT_SYSCALL(openat)(folder, to.c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
}

// The status of the placeholder file through the descriptor `fd` on it. sshfs answers even a
// forced status read from its own attribute cache, which would miss data written into the
// placeholder on the server: setting the file's mode to what it is, through the descriptor (so
// that nothing but our placeholder can be changed; its owner may do so through one open for
// reading), makes it forget the cache, and the check that follows is answered by the server.
bool StatusOfPlaceholderFile(int fd, struct stat& status) {
  if (MP3TRANSLIT_SYSCALL(fstat)(fd, &status) != 0 && !FreshStatus(fd, "", status)) return false;
  (void)MP3TRANSLIT_SYSCALL(fchmod)(fd, status.st_mode & 07777);
  return true;
}

// Creates the placeholder `to` and holds a file open for reading in `created`. A status that
// cannot be read one way is asked once more another way before the claim is given up as
// unchecked. No call creates a folder and tells which it made: a folder put in place of ours in
// between is taken for ours, which costs nothing, since a folder is renamed onto only while empty.
Claim ClaimPlaceholder(int folder, const std::string& to, bool is_folder, Descriptor& created) {
  Claim claim;
  if (is_folder) {
    if (MP3TRANSLIT_SYSCALL(mkdirat)(folder, to.c_str(), 0700) != 0) {
      claim.error = errno;
      return claim;
    }
    claim.made = true;
    claim.known =
        StatusOfName(folder, to, claim.status) || FreshStatus(folder, to.c_str(), claim.status);
    return claim;
  }
  // mknod fails on a taken name as an exclusive create does (the kernel looks the name up under
  // the folder's lock first, and every file system tried refuses a name it knows), but leaves no
  // descriptor open for writing. rclone writes a file out under its name when the kernel releases
  // such a descriptor, after close has returned: an entry another program put in place of ours
  // meanwhile is emptied, and an empty placeholder we removed comes back. rclone's mknod writes
  // the file out before it answers. A file put in place of ours in the one call from the mknod to
  // the open is taken for ours, as a folder is; the check that follows leaves it be unless empty.
  // Where the open fails, the status is read by name, as a folder's is.
  if (MP3TRANSLIT_SYSCALL(mknodat)(folder, to.c_str(), S_IFREG | 0600, 0) == 0) {
    claim.made = true;
    created.Reset(OpenPlaceholder(folder, to));
    claim.known = created.IsOpen() ? StatusOfPlaceholderFile(created.get(), claim.status)
                                   : StatusOfName(folder, to, claim.status) ||
                                         FreshStatus(folder, to.c_str(), claim.status);
    return claim;
  }
  if (!MeansNodeRefused(errno)) {
    claim.error = errno;
    return claim;
  }
  // Opened for writing, since rclone for one cannot create a file opened only for reading (EIO),
  // and closed at once, before any rename.
  Descriptor written(MP3TRANSLIT_SYSCALL(openat)(
      folder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!written.IsOpen()) {
    claim.error = errno;
    return claim;
  }
  claim.made = true;
  claim.known = StatusOfPlaceholderFile(written.get(), claim.status);
  written.Close();
  created.Reset(OpenPlaceholder(folder, to));
  return claim;
}

// Makes `step`, which replaces or removes our placeholder `to`, with the placeholder file still
// open: a FUSE file system on libfuse's path interface moves an open file aside and removes it
// once it is closed, and a descriptor closed just before the step (its release reaches the file
// system later) can race with that and leave the moved-aside file behind. SMB can neither replace
// nor remove an open file (EBUSY): there the file is closed, checked once more, and the step made
// again. Once a step refused so is made after the close, `close_first` is set, and the run's
// later steps close and check first, so that each is made once.
template <typename Step>
bool StepOnPlaceholder(int folder, const std::string& to, Descriptor& created,
                       const struct stat& claim, bool& close_first, const Step& step) {
  if (!close_first || !created.IsOpen()) {
    if (step()) return true;
    if (errno != EBUSY || !created.IsOpen()) return false;
  }
  created.Close();
  // The close reaches smbnetfs's server as a request of its own, sent after it returns, and the
  // step right behind it is now and then refused again, as if it had overtaken the close (one
  // rename in about 2,000): the step is tried a few times, a little later each time, every time
  // after the check.
  for (int attempt = 0; attempt < kStepsAfterClose; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kPauseBeforeStep * attempt);
    if (PlaceholderSeen(folder, to, claim) != Seen::kOurs) {
      errno = EBUSY;
      return false;
    }
    if (step()) {
      // Set only once a step refused while the file was held is made after its close: EBUSY
      // for another reason (a busy mount point) says nothing of the next placeholder, and
      // elsewhere closing first is what leaves libfuse's moved-aside files behind.
      close_first = true;
      return true;
    }
    if (errno != EBUSY) return false;
  }
  return false;
}

// Makes `call` again while its answer is `unsettled` and the file system says EIO (above).
template <typename Call, typename Unsettled>
auto AgainWhileServerAway(const Call& call, const Unsettled& unsettled) {
  auto answer = call();
  for (int tries = 1; tries < kTriesWhileAway && unsettled(answer) && errno == EIO; ++tries) {
    std::this_thread::sleep_for(kPauseWhileAway);
    answer = call();
  }
  return answer;
}

// Removes our placeholder once it is shown to be ours and as we made it (`by_time`: as
// PlaceholderSeen).
bool RemovePlaceholder(int folder, const std::string& to, Descriptor& created,
                       const struct stat& claim, bool& close_first, bool by_time = false) {
  return PlaceholderSeen(folder, to, claim, by_time) == Seen::kOurs &&
         StepOnPlaceholder(folder, to, created, claim, close_first, [&] {
           return MP3TRANSLIT_SYSCALL(unlinkat)(folder, to.c_str(),
                                                S_ISDIR(claim.st_mode) ? AT_REMOVEDIR : 0) == 0;
         });
}

// Removes our placeholder after a rename that did not happen, once the entry to be renamed is
// shown to bear its old name still, and then the placeholder to be ours and as we made it.
bool UndoPlaceholder(int folder, const std::string& from, const std::string& to,
                     Descriptor& created, const struct stat& claim, const struct stat& source,
                     bool& close_first) {
  return OldNameSeen(folder, from, source) == Seen::kOurs &&
         RemovePlaceholder(folder, to, created, claim, close_first);
}

// sshfs -o workaround=rename, against a server that will not rename onto a taken name, renames a
// folder onto our placeholder by moving the placeholder aside first, under the new name and
// eight digits of its own choosing, and then fails to remove it (it removes it as a file) and
// reports the rename failed. Such a name in the folder's listing is removed where it is a folder
// with our placeholder's owner, mode and time (`claim`), and only with rmdir, which removes
// nothing but an empty folder. The listing is read into the stack: a rename allocates nothing.
void RemoveMovedAsidePlaceholder(int folder, const std::string& to, const struct stat& claim) {
  constexpr std::size_t kDigits = 8;
  constexpr std::size_t kBufferSize = 4096;
  const Descriptor listing(MP3TRANSLIT_SYSCALL(openat)(folder, ".", kFolderFlags, 0));
  if (!listing.IsOpen()) return;
  std::array<char, kBufferSize> buffer;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  for (;;) {
    const ssize_t got = MP3TRANSLIT_SYSCALL(getdents64)(listing.get(), buffer.data(), kBufferSize);
    if (got <= 0) return;
    for (std::size_t offset = 0; offset < static_cast<std::size_t>(got);) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(  // NOLINT: kernel record layout
          buffer.data() + offset);
      offset += entry->d_reclen;
      const char* name = static_cast<const char*>(entry->d_name);
      const std::string_view named(name);
      if (named.size() != to.size() + kDigits || !named.starts_with(to) ||
          named.find_first_not_of("0123456789", to.size()) != std::string_view::npos) {
        continue;
      }
      struct stat status {};
      if (MP3TRANSLIT_SYSCALL(fstatat)(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISDIR(status.st_mode) || status.st_uid != claim.st_uid ||
          status.st_mode != claim.st_mode || status.st_mtim.tv_sec != claim.st_mtim.tv_sec) {
        continue;
      }
      (void)MP3TRANSLIT_SYSCALL(unlinkat)(folder, name, AT_REMOVEDIR);
    }
  }
}

// Renames the file `from` to `to` once our placeholder folder `to` is removed (on smbnetfs: see
// RenameOntoPlaceholder). The old name is asked first: an entry another program put in its place
// (a tag editor's save) is that program's, and keeps its name. The folder is removed either way,
// with rmdir, which removes nothing but an empty folder (one put in place of ours is taken for
// ours, as in ClaimPlaceholder). Over libsmbclient the rename then refuses a taken name, but
// removes a file that bears it and renames again: one that another program makes under the name
// in the one call between the removal and the rename.
RenameOutcome RenameBesideFolder(int folder, const std::string& from, const std::string& to,
                                 const struct stat& source) {
  const Seen old_name = AgainWhileServerAway([&] { return OldNameSeen(folder, from, source); },
                                             [](Seen seen) { return seen == Seen::kUnknown; });
  const bool removed = AgainWhileServerAway(
      [&] { return MP3TRANSLIT_SYSCALL(unlinkat)(folder, to.c_str(), AT_REMOVEDIR) == 0; },
      [](bool done) { return !done; });
  if (old_name != Seen::kOurs || !removed) return RenameOutcome::kFailed;
  return MP3TRANSLIT_SYSCALL(renameat)(folder, from.c_str(), folder, to.c_str()) == 0
             ? RenameOutcome::kRenamed
             : RenameOutcome::kFailed;
}

// What became of a rename onto our placeholder that was refused with `error`, though the old
// name no longer shows our entry.
RenameOutcome AfterStepWithOldNameGone(int folder, const std::string& to, Descriptor& created,
                                       const struct stat& claim, const struct stat& source,
                                       bool& close_first, int error) {
  // ENOENT: the file system found nothing to rename, so nothing bears the new name but our
  // placeholder. Samba answers so for a symbolic link whose target was renamed a moment
  // before (a link to a folder of the same run), and hides such a link from then on: its old
  // name only looks gone, and it keeps it on the server.
  if (error == ENOENT) {
    return RemovePlaceholder(folder, to, created, claim, close_first, true)
               ? RenameOutcome::kGone
               : RenameOutcome::kFailed;
  }
  // Reported failed otherwise, yet the old name is gone: the rename was made (sshfs -o
  // workaround=rename moves our placeholder aside, renames, and then fails to remove the
  // placeholder folder), or the entry was taken from us. Either way `to` is not ours to
  // remove; the placeholder moved aside is. It counts as renamed only where `to` holds an
  // entry of our entry's kind.
  if (S_ISDIR(source.st_mode)) RemoveMovedAsidePlaceholder(folder, to, claim);
  struct stat renamed {};
  return StatusOfName(folder, to, renamed) &&
                 (renamed.st_mode & S_IFMT) == (source.st_mode & S_IFMT)
             ? RenameOutcome::kRenamed
             : RenameOutcome::kFailed;
}

// The last resort (folders, no hard links, links that cannot be confirmed): claims `to` with an
// exclusively created, empty placeholder, then renames onto it. The rename replaces the
// placeholder only after the check that it is still ours and untouched; a program that writes
// into it or replaces it within the two system calls from that check to the rename loses its
// entry to ours. `close_first`: the run has found that the file system refuses to rename onto an
// open placeholder (StepOnPlaceholder). `folder_for_file`: a file's placeholder is a folder too
// (SMB through libsmbclient, below).
RenameOutcome RenameOntoPlaceholder(int folder, const std::string& from, const std::string& to,
                                    const struct stat& source, bool& close_first,
                                    bool folder_for_file) {
  const bool is_folder = S_ISDIR(source.st_mode);
  Descriptor created(-1);
  Claim claim = ClaimPlaceholder(folder, to, is_folder || folder_for_file, created);
  if (!claim.made) return OutcomeOfRefusal(folder, from, claim.error);
  const auto not_done = [](bool done) { return !done; };
  const auto undo = [&] {
    return AgainWhileServerAway(
        [&] {
          return UndoPlaceholder(folder, from, to, created, claim.status, source, close_first);
        },
        not_done);
  };
  if (!claim.known) {
    claim.known =
        AgainWhileServerAway([&] { return StatusOfName(folder, to, claim.status); }, not_done);
  }
  // A claim whose status could not be read cannot be told from an entry another program put
  // there, and is left. A file is checked afresh: another program may have written into it or
  // put its own entry there, and the name is its own now. A claim that fails the check is undone
  // where a second look shows it ours after all.
  if (!claim.known) return RenameOutcome::kFailed;
  const Seen placeholder =
      S_ISDIR(claim.status.st_mode) ? Seen::kOurs : PlaceholderSeen(folder, to, claim.status);
  if (placeholder != Seen::kOurs) {
    if (undo()) return RenameOutcome::kFailed;
    return placeholder == Seen::kNotOurs ? RenameOutcome::kNameTaken : RenameOutcome::kFailed;
  }
  // libsmbclient renames onto a taken file name by removing that file first and renaming again,
  // and Samba's recycle module (vfs objects = recycle) keeps every file removed so: a placeholder
  // file renamed onto, or removed, would be left in the share's recycle bin, one for each entry
  // renamed. A placeholder folder goes there never, since the module keeps no folders; a file
  // cannot be renamed onto it (EISDIR), so it only holds the name until the file is renamed.
  if (!is_folder && folder_for_file) return RenameBesideFolder(folder, from, to, source);
  if (StepOnPlaceholder(folder, to, created, claim.status, close_first, [&] {
        return MP3TRANSLIT_SYSCALL(renameat)(folder, from.c_str(), folder, to.c_str()) == 0;
      })) {
    return RenameOutcome::kRenamed;
  }
  const int error = errno;
  const Seen old_name = AgainWhileServerAway([&] { return OldNameSeen(folder, from, source); },
                                             [](Seen seen) { return seen == Seen::kUnknown; });
  if (old_name == Seen::kNotOurs) {
    return AfterStepWithOldNameGone(folder, to, created, claim.status, source, close_first, error);
  }
  if (old_name == Seen::kUnknown || !undo()) return RenameOutcome::kFailed;
  // A file system that would not rename onto our own placeholder refuses a taken name by itself
  // (an OpenSSH server without posix-rename links a file to its new name and looks before it
  // renames anything else; SMB refuses a folder onto a folder), and the name is free again now.
  // Should another program take it in the moment before the plain rename, such a file system
  // refuses that too; elsewhere a folder can be renamed over nothing but an empty folder.
  if (MeansTargetRefused(error) &&
      MP3TRANSLIT_SYSCALL(renameat)(folder, from.c_str(), folder, to.c_str()) == 0) {
    return RenameOutcome::kRenamed;
  }
  return RenameOutcome::kFailed;
}

// rclone's way (any cache mode): nothing is claimed, since rclone has no claim it would not write
// out later. A placeholder made with mknod or an exclusive create is, with --vfs-cache-mode
// writes or full, uploaded a few seconds after its close (5 s by default), over whatever bears
// its name on the remote by then: the file renamed onto it. Nor can a placeholder be removed
// again safely in any mode, since every status rclone gives comes from its own view, not the
// remote: a rename it reports failed may have been made, and the name it shows as our empty
// placeholder may hold the entry itself. Links are refused (EIO). What rclone does refuse itself is
// a folder renamed onto any entry, which the sftp and local remotes check on the remote. So the new
// name is looked up, and the entry renamed only where rclone shows the name free; another program
// that takes the name in the one call between, or on the remote itself while rclone's view of the
// folder is older (--dir-cache-time), has a file of its own replaced.
RenameOutcome RenameIfShownFree(int folder, const std::string& from, const std::string& to) {
  struct stat taken {};
  if (StatusOfName(folder, to, taken)) return RenameOutcome::kNameTaken;
  if (errno != ENOENT) return OutcomeOfError(errno);
  if (MP3TRANSLIT_SYSCALL(renameat)(folder, from.c_str(), folder, to.c_str()) == 0) {
    return RenameOutcome::kRenamed;
  }
  // Nothing is undone after a refusal: nothing was claimed. ENOENT is taken as "failed", not
  // "gone": rclone answers so where the remote made the rename and the entry cannot be read
  // back under its new name (a symbolic link that points nowhere, on an sftp remote).
  const int error = errno;
  return error == ENOENT ? RenameOutcome::kFailed : OutcomeOfError(error);
}

// The longest name, in bytes, that the file system of `folder` holds: what it says, but never
// more than NAME_MAX. smbnetfs says 4096, and a name over 255 bytes ends its mount (see the
// rename); no file system in common use on Linux, nor SMB or NTFS for a Latin name, holds more.
long LongestName(int folder) {
  const long longest = ::fpathconf(folder, _PC_NAME_MAX);
  return longest > 0 && longest < NAME_MAX ? longest : NAME_MAX;
}

// The SMB clients: the server follows a symbolic link itself and answers for what it leads to
// (Samba's default, "follow symlinks = yes", even to a folder outside the share where "unix
// extensions" are off), so that a link to a folder is a folder to the client, O_NOFOLLOW has
// nothing to refuse, and neither smbnetfs nor GVFS shows an attribute, a file ID or an extended
// attribute that would tell it apart. Checked by the file system's magic number first, so that
// local folders never need the mount table read.
bool ShowsLinksAsFolders(int folder) {
  constexpr auto kFuseMagic = 0x65735546UL;
  constexpr auto kCifsMagic = 0xFF534D42UL;
  constexpr auto kSmb2Magic = 0xFE534D42UL;
  struct statfs file_system {};
  if (MP3TRANSLIT_SYSCALL(fstatfs)(folder, &file_system) != 0) return false;
  const auto magic = static_cast<unsigned long>(file_system.f_type) & 0xFFFFFFFFUL;
  if (magic == kCifsMagic || magic == kSmb2Magic) return true;
  if (magic != kFuseMagic) return false;
  const MountType mount = MountTypeOf(folder);
  return mount == MountType::kSmbnetfs || mount == MountType::kGvfs ||
         mount == MountType::kKernelSmb;
}

}  // namespace

struct WorkingFolder::State {
  State() = default;
  State(int fd, int error) : folder(fd), open_error(error) {}

  Descriptor folder{MP3TRANSLIT_SYSCALL(openat)(AT_FDCWD, ".", kFolderFlags, 0)};
  // Read right after the open above, before anything else can change errno.
  int open_error = folder.IsOpen() ? 0 : errno;
  bool open_followed_links = true;
  // Left uninitialised: zeroing it touched all 16 of its pages, a tenth of an album-sized run;
  // getdents64 touches only the bytes it fills.
  std::unique_ptr<std::array<char, kListingBufferSize>> listing =
      std::make_unique_for_overwrite<std::array<char, kListingBufferSize>>();
  std::size_t listing_filled = 0;
  std::size_t listing_offset = 0;
  bool listing_over = false;
  // Why a read of the listing failed (0: none did), so that its failure is not taken for its end.
  int listing_error = 0;
  // A kernel without the memory to open the folder ends the run as one without the memory to
  // read its listing does: neither is a folder that cannot be listed.
  bool listing_out_of_memory = open_error == ENOMEM;
  Strategy strategy = Strategy::kNoReplaceFlag;
  // Whether the placeholder is closed, and checked again, before the step onto it, rather than
  // held open across it: set once the file system has refused the step onto an open one and made
  // it after the close (SMB), so that the run's later renames make their step once.
  bool close_placeholder_first = false;
  // Whether a file's placeholder is a folder: on smbnetfs, whose libsmbclient removes a file
  // renamed onto (RenameOntoPlaceholder). Read once the flag is refused.
  bool placeholder_folders = false;
  // The longest name the folder's file system holds (0: not read yet).
  long longest_name = 0;
  // Read once the fallbacks are needed; the sticky bit and owner decide which one may be used.
  bool folder_status_known = false;
  struct stat folder_status {};
  // Whether the folder's file system may show a symbolic link as a folder; asked when its first
  // subfolder is opened.
  std::optional<bool> shows_links_as_folders;
  // Why a subfolder was not opened, where no call was made that failed.
  OpenFailure refusal = OpenFailure::kNone;
  TerminationSignals signals;
};

WorkingFolder::WorkingFolder() : state_(std::make_unique<State>()) {}

WorkingFolder::WorkingFolder(const std::string& path) {
  const int fd = MP3TRANSLIT_SYSCALL(openat)(AT_FDCWD, path.c_str(), kFolderFlags, 0);
  state_ = std::make_unique<State>(fd, fd < 0 ? errno : 0);
}

// Relative to the parent's descriptor, so that a folder renamed or replaced above it meanwhile
// cannot lead elsewhere; O_NOFOLLOW, so that a symbolic link put in the subfolder's place cannot
// lead out of the tree.
WorkingFolder::WorkingFolder(const WorkingFolder& parent, const std::string& name) {
  State& above = *parent.state_;
  if (!above.shows_links_as_folders) {
    above.shows_links_as_folders = ShowsLinksAsFolders(above.folder.get());
  }
  if (*above.shows_links_as_folders) {
    state_ = std::make_unique<State>(-1, 0);
    state_->refusal = OpenFailure::kMayBeLink;
    return;
  }
  const int fd = MP3TRANSLIT_SYSCALL(openat)(parent.state_->folder.get(), name.c_str(),
                                             kFolderFlags | O_NOFOLLOW, 0);
  state_ = std::make_unique<State>(fd, fd < 0 ? errno : 0);
  state_->open_followed_links = false;
}

WorkingFolder::~WorkingFolder() = default;

bool WorkingFolder::IsOpen() const { return state_->folder.IsOpen(); }

OpenFailure WorkingFolder::Failure() const {
  if (!IsOpen()) {
    if (state_->refusal != OpenFailure::kNone) return state_->refusal;
    return FailureOfOpen(state_->open_error, state_->open_followed_links);
  }
  return state_->listing_error == 0 ? OpenFailure::kNone : FailureOfListing(state_->listing_error);
}

// Samba compares names without letter case for SMB2 clients unless a share says `case sensitive
// = yes`, and its status answers carry made-up inode numbers, so that the swapped form cannot be
// compared with `listed` as an entry: the caller knows it is not listed on its own.
bool WorkingFolder::IgnoresLetterCase(const std::string& listed) const {
  std::string swapped = listed;
  bool has_letters = false;
  for (char& c : swapped) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    else
      continue;
    has_letters = true;
  }
  struct stat status {};
  return has_letters && StatusOfName(state_->folder.get(), swapped, status);
}

bool WorkingFolder::IsSubfolder(const std::string& name) const {
  struct stat status {};
  return MP3TRANSLIT_SYSCALL(fstatat)(state_->folder.get(), name.c_str(), &status,
                                      AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(status.st_mode);
}

bool WorkingFolder::Identify(FolderIdentity& identity) const {
  struct stat status {};
  if (!IsOpen() || MP3TRANSLIT_SYSCALL(fstat)(state_->folder.get(), &status) != 0) return false;
  identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  return true;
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
  // Asked first, as the rename asks it: a FUSE file system may answer a look-up of an overlong
  // name with ENOENT, and refuse only the rename.
  if (to.size() > static_cast<std::size_t>(LongestName(folder))) {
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
  if (MP3TRANSLIT_SYSCALL(fstat)(folder, &folder_status) == 0 &&
      !MayDropName(folder_status, entry)) {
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
      // A failed read ends the listing too, but is kept apart from its end: the names given so
      // far are not the whole folder.
      if (got <= 0) {
        state.listing_over = true;
        state.listing_error = got < 0 ? errno : 0;
        state.listing_out_of_memory = state.listing_error == ENOMEM;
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

// The one place where the way of renaming is chosen: for the run, from what the file system
// answered so far, and for this entry, from its kind and owner.
RenameOutcome WorkingFolder::RenameWithoutReplacing(const std::string& from,
                                                    const std::string& to) {
  State& state = *state_;
  const int folder = state.folder.get();
  // Asked before any call carries the new name: smbnetfs passes a name longer than the share
  // holds on to the server, and after the server's refusal answers EIO to every call on the whole
  // mount, from every program.
  if (state.longest_name == 0) state.longest_name = LongestName(folder);
  if (to.size() > static_cast<std::size_t>(state.longest_name)) {
    return RenameOutcome::kNameTooLong;
  }
  // A plain rename(2) would silently replace an entry that took the name after any check we
  // made, so every path either refuses a taken name in the kernel or claims the name first.
  if (state.strategy == Strategy::kNoReplaceFlag) {
    int error = 0;
    const RenameOutcome outcome = RenameWithFlag(folder, from, to, error);
    if (outcome == RenameOutcome::kRenamed || !MeansFlagRefused(error)) return outcome;
    const MountType mount = MountTypeOf(folder);
    state.strategy =
        mount == MountType::kRclone ? Strategy::kCheckThenRename : Strategy::kLinkFirst;
    state.placeholder_folders = mount == MountType::kSmbnetfs;
    state.folder_status_known = MP3TRANSLIT_SYSCALL(fstat)(folder, &state.folder_status) == 0;
  }
  // One step that changes anything: there is nothing to hold signals back for.
  if (state.strategy == Strategy::kCheckThenRename) return RenameIfShownFree(folder, from, to);
  state.signals.HoldForNextRename();
  // Had before any claim, so that every check after it compares with the entry itself.
  const Descriptor source(OpenEntry(folder, from));
  struct stat source_status {};
  if (!source.IsOpen() || MP3TRANSLIT_SYSCALL(fstat)(source.get(), &source_status) != 0) {
    return RenameOutcome::kFailed;
  }
  // Where the old name may not be dropped, the placeholder's rename is refused as a whole instead.
  const bool may_link = state.strategy == Strategy::kLinkFirst && !S_ISDIR(source_status.st_mode) &&
                        state.folder_status_known &&
                        MayDropName(state.folder_status, source_status);
  if (may_link) {
    const std::optional<RenameOutcome> linked =
        RenameByLink(folder, from, to, source, source_status);
    if (linked) return *linked;
    state.strategy = Strategy::kPlaceholder;
  }
  return RenameOntoPlaceholder(folder, from, to, source_status, state.close_placeholder_first,
                               state.placeholder_folders);
}

// Linux file systems tell names apart byte for byte (exFAT and FAT under Linux do not, and are
// not told apart here: there a preview can foresee a rename that the real run finds taken).
void NameKey(std::string_view name, std::string& key) { key.assign(name); }

namespace {

// The first failure of a write to standard output, as errno gave it then; 0 while none failed.
int output_error = 0;

}  // namespace

void Write(Stream stream, std::string_view text) {
  std::FILE* const file = stream == Stream::kOutput ? stdout : stderr;
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), file);
  if (written != text.size() && stream == Stream::kOutput && output_error == 0) {
    output_error = errno != 0 ? errno : EIO;
  }
}

bool IsGathered(Stream /*stream*/) { return false; }

void ShowGathered(std::string_view /*heading*/) {
  if (std::fflush(stdout) != 0 && output_error == 0) output_error = errno != 0 ? errno : EIO;
}

// As gnulib's close_stdout: a close that fails with EBADF after nothing was written is no error
// (standard output was closed from the start, and nothing was lost).
bool CloseOutput(std::string& reason) {
  ShowGathered();
  const bool written = std::ferror(stdout) == 0 && output_error == 0;
  const int error_before = output_error;
  // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the C library's own stream, closed at the end
  const bool closed = std::fclose(stdout) == 0;
  const int close_error = closed ? 0 : errno;
  int error = error_before;
  if (error == 0 && !written) error = EIO;
  if (error == 0 && !closed && close_error != EBADF) error = close_error;
  if (error == 0) return true;
  reason = std::strerror(error);
  return false;
}

void ReportFatalError(std::string_view failure) {
  // No allocation here: the failure to report may be that memory ran out.
  constexpr std::string_view kProgram = "mp3translit: ";
  (void)std::fwrite(kProgram.data(), 1, kProgram.size(), stderr);
  (void)std::fwrite(failure.data(), 1, failure.size(), stderr);
  (void)std::fputc('\n', stderr);
}

}  // namespace platform
