#include "calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <initializer_list>

namespace platform::linux_calls {
namespace {

// Signals are let through after this many two-step renames, so that Ctrl-C ends a long run on a
// slow share within a moment, without changing the signal mask twice for every rename.
constexpr int kRenamesPerSignalHold = 64;

// O_RDONLY and not O_PATH: the folder must be listable, which only a real open finds out.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// What a call that returns 0 on success, and -1 with errno set otherwise, answered.
Answer AnswerOfResult(int result) { return result == 0 ? Answer::kDone : AnswerOf(errno); }

// The same for a call that returns a new descriptor, which `fd` then owns.
Answer AnswerOfOpen(int opened, Descriptor& fd) {
  if (opened < 0) return AnswerOf(errno);
  fd.Reset(opened);
  return Answer::kDone;
}

// The same for a call that returns a count of bytes.
Answer AnswerOfCount(ssize_t count, std::size_t& got) {
  if (count < 0) return AnswerOf(errno);
  got = static_cast<std::size_t>(count);
  return Answer::kDone;
}

}  // namespace

Answer AnswerOf(int error) {
  switch (error) {
    case EEXIST:
      return Answer::kTaken;
    case ENOTEMPTY:
      return Answer::kNotEmpty;
    case ENOENT:
      return Answer::kGone;
    case ENAMETOOLONG:
      return Answer::kNameTooLong;
    case EPERM:
      return Answer::kNotPermitted;
    case EACCES:
      return Answer::kAccessDenied;
    case EROFS:
      return Answer::kReadOnly;
    // NFS, FUSE file systems (bindfs, sshfs, smbnetfs, rclone) and some older ones do not know
    // RENAME_NOREPLACE. (ENOTSUP is EOPNOTSUPP on Linux.)
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
      return Answer::kNotSupported;
    case EBUSY:
      return Answer::kBusy;
    case EIO:
      return Answer::kServerAway;
    case ENOSPC:
    case EDQUOT:
      return Answer::kNoRoom;
    case ENOTDIR:
      return Answer::kNotAFolder;
    case ELOOP:
      return Answer::kLinkLoop;
    case EMFILE:
    case ENFILE:
      return Answer::kTooManyOpen;
    case ENOMEM:
      return Answer::kOutOfMemory;
    default:
      return Answer::kFailed;
  }
}

Answer OpenFolder(int at, const char* name, bool follow_links, Descriptor& folder) {
  const int flags = kFolderFlags | (follow_links ? 0 : O_NOFOLLOW);
  return AnswerOfOpen(MP3TRANSLIT_SYSCALL(openat)(at, name, flags, 0), folder);
}

Answer OpenFile(const char* path, Descriptor& file) {
  return AnswerOfOpen(MP3TRANSLIT_SYSCALL(openat)(AT_FDCWD, path, O_RDONLY | O_CLOEXEC, 0), file);
}

// O_PATH opens the entry itself without reading it, so a named pipe does not block, a symbolic
// link is held, not followed, and a network file system opens nothing on the server. While it is
// held, its inode number cannot pass to another entry, so comparing numbers with it is meaningful.
Answer OpenEntry(int folder, const char* name, Descriptor& entry) {
  return AnswerOfOpen(MP3TRANSLIT_SYSCALL(openat)(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0),
                      entry);
}

// Without blocking, so that a named pipe put in the file's place does not hold the run.
Answer OpenForReading(int folder, const char* name, Descriptor& file) {
  return AnswerOfOpen(
      MP3TRANSLIT_SYSCALL(openat)(folder, name,
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0),
      file);
}

Answer Read(int fd, char* buffer, std::size_t size, std::size_t& got) {
  return AnswerOfCount(::read(fd, buffer, size), got);
}

Answer ReadListing(int folder, char* buffer, std::size_t size, std::size_t& got) {
  return AnswerOfCount(MP3TRANSLIT_SYSCALL(getdents64)(folder, buffer, size), got);
}

Answer StatusOfName(int folder, const char* name, struct stat& status) {
  return AnswerOfResult(MP3TRANSLIT_SYSCALL(fstatat)(folder, name, &status, AT_SYMLINK_NOFOLLOW));
}

Answer StatusOfHeld(int fd, struct stat& status) {
  return AnswerOfResult(MP3TRANSLIT_SYSCALL(fstat)(fd, &status));
}

// AT_STATX_FORCE_SYNC: a FUSE file system is asked afresh for the link count and size, where a
// cached answer could miss a name taken from the entry, or data written into it, meanwhile.
Answer FreshStatus(int fd, const char* name, struct stat& status) {
  constexpr unsigned kFields =
      STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_INO | STATX_SIZE | STATX_MTIME;
  const int flags = AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC | (*name == '\0' ? AT_EMPTY_PATH : 0);
  struct statx fresh {};
  if (MP3TRANSLIT_SYSCALL(statx)(fd, name, flags, kFields, &fresh) != 0) {
    // Kernels before 4.11 and some container filters refuse statx: the cached status then.
    const int error = errno;
    if (error != ENOSYS && error != EPERM) return AnswerOf(error);
    return AnswerOfResult(
        MP3TRANSLIT_SYSCALL(fstatat)(fd, name, &status, flags & ~AT_STATX_FORCE_SYNC));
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
  return Answer::kDone;
}

Answer SetMode(int folder, const char* name, mode_t mode) {
  if (MP3TRANSLIT_SYSCALL(fchmodat)(folder, name, mode, 0) == 0) return Answer::kDone;
  const int error = errno;
  if (error == EPERM || error == EOPNOTSUPP) return Answer::kNotSupported;
  const Answer answer = AnswerOf(error);
  return answer == Answer::kNotSupported ? Answer::kFailed : answer;
}

Answer SetModeHeld(int fd, mode_t mode) {
  return AnswerOfResult(MP3TRANSLIT_SYSCALL(fchmod)(fd, mode));
}

Answer MayChangeFolder(int folder) {
  return AnswerOfResult(::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS));
}

Answer FileSystemType(int folder, unsigned long& magic) {
  struct statfs file_system {};
  if (MP3TRANSLIT_SYSCALL(fstatfs)(folder, &file_system) != 0) return AnswerOf(errno);
  magic = static_cast<unsigned long>(file_system.f_type) & 0xFFFFFFFFUL;
  return Answer::kDone;
}

Answer RenameNoReplace(int folder, const char* from, const char* to) {
  return AnswerOfResult(MP3TRANSLIT_SYSCALL(renameat2)(folder, from, folder, to, RENAME_NOREPLACE));
}

Answer Rename(int folder, const char* from, const char* to) {
  return AnswerOfResult(MP3TRANSLIT_SYSCALL(renameat)(folder, from, folder, to));
}

Answer Link(int folder, const char* from, const char* to) {
  // Flags 0: a symbolic link is linked itself, not the entry it points to.
  if (MP3TRANSLIT_SYSCALL(linkat)(folder, from, folder, to, 0) == 0) return Answer::kDone;
  // Every refusal but these (EPERM on FAT and SMB, EIO from rclone, EOPNOTSUPP,
  // protected_hardlinks, EMLINK) says that links cannot serve. EACCES among them: an SFTP server
  // under protected_hardlinks refuses a link to another user's file in the login's own folder
  // with a permission error, which sshfs passes on as EACCES, and the file may still be renamed
  // there; a folder closed to the user refuses the placeholder with EACCES too.
  const Answer answer = AnswerOf(errno);
  switch (answer) {
    case Answer::kTaken:
    case Answer::kGone:
    case Answer::kNameTooLong:
    case Answer::kReadOnly:
    case Answer::kNoRoom:
    case Answer::kNotAFolder:
    case Answer::kLinkLoop:
      return answer;
    default:
      return Answer::kNotSupported;
  }
}

Answer Unlink(int folder, const char* name, bool is_folder) {
  return AnswerOfResult(MP3TRANSLIT_SYSCALL(unlinkat)(folder, name, is_folder ? AT_REMOVEDIR : 0));
}

Answer MakeFolder(int folder, const char* name, mode_t mode) {
  return AnswerOfResult(MP3TRANSLIT_SYSCALL(mkdirat)(folder, name, mode));
}

Answer MakeNode(int folder, const char* name, mode_t mode) {
  if (MP3TRANSLIT_SYSCALL(mknodat)(folder, name, S_IFREG | mode, 0) == 0) return Answer::kDone;
  const int error = errno;
  if (error == EPERM) return Answer::kNotSupported;
  return AnswerOf(error);
}

Answer CreateExclusive(int folder, const char* name, mode_t mode, Descriptor& file) {
  return AnswerOfOpen(MP3TRANSLIT_SYSCALL(openat)(
                          folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode),
                      file);
}

namespace {

void HeldSignals(sigset_t& held) {
  (void)::sigfillset(&held);
  for (const int fault : {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP}) {
    (void)::sigdelset(&held, fault);
  }
}

}  // namespace

void TerminationSignals::HoldForNextRename() {
  if (is_held_ && renames_held_ == kRenamesPerSignalHold) Release();
  if (!is_held_) {
    sigset_t held;
    HeldSignals(held);
    // The mask of the calling thread: where renames run side by side, the thread that hands
    // them out holds the signals, and its helpers hold them for good.
    is_held_ = ::pthread_sigmask(SIG_BLOCK, &held, &previous_) == 0;
    renames_held_ = 0;
  }
  ++renames_held_;
}

void TerminationSignals::Release() {
  if (is_held_) (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  is_held_ = false;
}

void TerminationSignals::HoldForGood() {
  sigset_t held;
  HeldSignals(held);
  (void)::pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

}  // namespace platform::linux_calls
