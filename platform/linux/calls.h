#pragma once

// The system calls of the Linux platform layer, one primitive each. Every primitive reads errno
// once, right after its call, and answers what happened as an Answer; errno is never passed on.
// The tests build these files a second time with MP3TRANSLIT_SYSCALL defined from outside,
// routing every call that reads or changes the folder through stand-ins that can refuse a call,
// change what a status call answers, or change the folder just before a call.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>

#ifndef MP3TRANSLIT_SYSCALL
#define MP3TRANSLIT_SYSCALL(name) ::name  // NOLINT(cppcoreguidelines-macro-usage): the seam's hook
#endif

namespace platform::linux_calls {

// What a call answered, in the terms the rename strategy and the listing decide by. Each
// primitive answers kDone or one of the others; which errno values fall into which is decided in
// AnswerOf alone, but where a primitive says otherwise on its declaration.
enum class Answer {
  kDone,          // the call did what it was asked
  kTaken,         // EEXIST: an entry bears the name
  kNotEmpty,      // ENOTEMPTY: the name is a folder that holds something
  kGone,          // ENOENT: no entry of that name, or no folder on its way
  kNameTooLong,   // ENAMETOOLONG
  kNotPermitted,  // EPERM: not for this user, this kind of entry or on this file system
  kAccessDenied,  // EACCES: the user may not
  kReadOnly,      // EROFS
  kNotSupported,  // EINVAL, ENOSYS, EOPNOTSUPP: the file system has no such call, or flag
  kBusy,          // EBUSY: the entry is in use (SMB: a file held open)
  kServerAway,    // EIO: the disk or the server does not answer
  kNoRoom,        // ENOSPC, EDQUOT
  kNotAFolder,    // ENOTDIR
  kLinkLoop,      // ELOOP: a symbolic link where none is followed, or too many of them
  kTooManyOpen,   // EMFILE, ENFILE
  kOutOfMemory,   // ENOMEM
  kFailed,        // anything else
};

// The Answer that a call failing with `error` gives.
Answer AnswerOf(int error);

// Owns one open descriptor (or none: -1) and closes it.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  void Close() { Reset(-1); }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Opens the folder `name` in `at` (AT_FDCWD: the working folder) for listing into `folder`,
// following a symbolic link only where `follow_links`; a link met where none is followed is
// kLinkLoop.
Answer OpenFolder(int at, const char* name, bool follow_links, Descriptor& folder);

// Opens the file at `path` for reading into `file`.
Answer OpenFile(const char* path, Descriptor& file);

// Opens the entry `name` itself into `entry` (O_PATH): a symbolic link is held, not followed.
Answer OpenEntry(int folder, const char* name, Descriptor& entry);

// Opens the file `name` for reading only, without blocking and never through a symbolic link.
Answer OpenForReading(int folder, const char* name, Descriptor& file);

// Reads up to `size` bytes of `fd` into `buffer`; `got` is 0 at the end.
Answer Read(int fd, char* buffer, std::size_t size, std::size_t& got);

// Reads the folder's next entries into `buffer` (getdents64); `got` is 0 at the end.
Answer ReadListing(int folder, char* buffer, std::size_t size, std::size_t& got);

// The status of the entry `name` itself, never through a symbolic link, as the kernel has it
// (for a FUSE file system, perhaps from its cache).
Answer StatusOfName(int folder, const char* name, struct stat& status);

// The status of the entry `fd` is held open on.
Answer StatusOfHeld(int fd, struct stat& status);

// The status of `name` (or, for "", of the entry `fd` is held open on) asked afresh of the file
// system, through no cache; where the system has no such call (statx refused: ENOSYS, EPERM),
// the status as StatusOfName or StatusOfHeld gives it.
Answer FreshStatus(int fd, const char* name, struct stat& status);

// Sets the permission bits of `name`, never through a symbolic link, to `mode`: kNotSupported
// where only the entry's owner may (EPERM) or the file system sets none (EOPNOTSUPP, GVFS), and
// kFailed for EINVAL and ENOSYS.
Answer SetMode(int folder, const char* name, mode_t mode);

// Sets the permission bits of the file held open on `fd` to `mode`.
Answer SetModeHeld(int fd, mode_t mode);

// Whether the user may change the folder (add and remove names), as the kernel decides.
Answer MayChangeFolder(int folder);

// The file system's magic number for the folder.
Answer FileSystemType(int folder, unsigned long& magic);

// Renames `from` to `to` with RENAME_NOREPLACE: kTaken (or kNotEmpty) where `to` exists, and
// kNotSupported where the file system does not know the flag.
Answer RenameNoReplace(int folder, const char* from, const char* to);

// Renames `from` to `to`, replacing whatever `to` names, as rename(2) does.
Answer Rename(int folder, const char* from, const char* to);

// Gives the entry `from` (a symbolic link itself, never followed) the second name `to`: kTaken,
// or kGone, kNameTooLong, kReadOnly, kNoRoom, kNotAFolder, kLinkLoop, which a placeholder would
// meet as well; kNotSupported for any other refusal, which says that links cannot serve here.
Answer Link(int folder, const char* from, const char* to);

// Removes the name `name`: a folder's (rmdir) where `is_folder`, a file's otherwise.
Answer Unlink(int folder, const char* name, bool is_folder);

// Makes the folder `name` with the permission bits `mode`; kTaken where the name exists.
Answer MakeFolder(int folder, const char* name, mode_t mode);

// Makes the empty file `name` with mknod (no descriptor left open for writing): kTaken where the
// name exists; kNotSupported where the file system cannot make a plain file so (EPERM: FAT and
// exFAT in the kernel; ENOSYS: a FUSE file system without mknod; EOPNOTSUPP, EINVAL).
Answer MakeNode(int folder, const char* name, mode_t mode);

// Creates the file `name` exclusively (O_EXCL), open for writing in `file`: kTaken where the
// name exists.
Answer CreateExclusive(int folder, const char* name, mode_t mode, Descriptor& file);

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
  void HoldForNextRename();
  // Lets them through, if held.
  void Release();
  // Holds them for good in the calling thread: a thread that renames for another never takes
  // one, so that they act only where that other thread lets them through.
  static void HoldForGood();

 private:
  sigset_t previous_{};
  bool is_held_ = false;
  int renames_held_ = 0;
};

}  // namespace platform::linux_calls
