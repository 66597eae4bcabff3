#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <vector>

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

 private:
  int fd_;
};

bool IsSameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

RenameOutcome OutcomeOfError(int error) {
  return error == EEXIST ? RenameOutcome::kNameTaken : RenameOutcome::kFailed;
}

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

// Without the no-replace flag, a hard link is the atomic way to claim `to`: linkat fails rather
// than replace. Only then is the old name dropped, so there is never a moment without either.
RenameOutcome FinishLinkedRename(int folder, const std::string& from, const std::string& to,
                                 const struct stat& source) {
  struct stat linked {};
  // Something else may have taken the new name since our link; then neither name is ours to
  // remove. And a file system that folds names could report a link to the very entry we hold:
  // with one link only, `from` and `to` are the same name and unlinking would lose the file.
  if (MP3TRANSLIT_SYSCALL(fstatat)(folder, to.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0 ||
      !IsSameEntry(linked, source) || linked.st_nlink < 2) {
    return RenameOutcome::kFailed;
  }
  if (MP3TRANSLIT_SYSCALL(unlinkat)(folder, from.c_str(), 0) == 0) return RenameOutcome::kRenamed;
  (void)MP3TRANSLIT_SYSCALL(unlinkat)(folder, to.c_str(), 0);
  return RenameOutcome::kFailed;
}

// In a folder with the sticky bit (/tmp, a shared music folder) only the owner of an entry or of
// the folder may drop the entry's name. A link to another user's file made there could be undone
// by neither name, and the file would be left with two.
bool MayDropName(const struct stat& folder, const struct stat& entry) {
  if ((folder.st_mode & S_ISVTX) == 0) return true;
  const uid_t user = ::geteuid();
  return entry.st_uid == user || folder.st_uid == user;
}

// The last resort where links are refused too (FAT, folders): claim `to` with an exclusive
// create, then rename onto that placeholder, which only ever replaces our own empty entry.
RenameOutcome RenameOntoPlaceholder(int folder, const std::string& from, const std::string& to,
                                    bool is_folder) {
  struct stat placeholder {};
  if (is_folder) {
    if (MP3TRANSLIT_SYSCALL(mkdirat)(folder, to.c_str(), 0700) != 0) return OutcomeOfError(errno);
  } else {
    const Descriptor created(MP3TRANSLIT_SYSCALL(openat)(
        folder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (created.get() < 0) return OutcomeOfError(errno);
    if (MP3TRANSLIT_SYSCALL(fstat)(created.get(), &placeholder) != 0) placeholder = {};
  }
  if (MP3TRANSLIT_SYSCALL(renameat)(folder, from.c_str(), folder, to.c_str()) == 0) {
    return RenameOutcome::kRenamed;
  }
  if (is_folder) {
    // Removes the folder only while it is empty, so it can only be our placeholder.
    (void)MP3TRANSLIT_SYSCALL(unlinkat)(folder, to.c_str(), AT_REMOVEDIR);
    return RenameOutcome::kFailed;
  }
  struct stat now {};
  if (MP3TRANSLIT_SYSCALL(fstatat)(folder, to.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      IsSameEntry(now, placeholder) && now.st_size == 0) {
    (void)MP3TRANSLIT_SYSCALL(unlinkat)(folder, to.c_str(), 0);
  }
  return RenameOutcome::kFailed;
}

}  // namespace

struct WorkingFolder::State {
  Descriptor folder{::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  std::vector<char> listing = std::vector<char>(kListingBufferSize);
  std::size_t listing_filled = 0;
  std::size_t listing_offset = 0;
  bool listing_over = false;
  bool noreplace_refused = false;
  // Read once the fallbacks are needed; the sticky bit and owner decide which one may be used.
  bool folder_status_known = false;
  struct stat folder_status {};
};

WorkingFolder::WorkingFolder() : state_(std::make_unique<State>()) {}

WorkingFolder::~WorkingFolder() = default;

bool WorkingFolder::IsOpen() const { return state_->folder.get() >= 0; }

bool WorkingFolder::NextName(std::string_view& name) {
  State& state = *state_;
  for (;;) {
    if (state.listing_offset == state.listing_filled) {
      if (state.listing_over || !IsOpen()) return false;
      const ssize_t got = MP3TRANSLIT_SYSCALL(getdents64)(state.folder.get(), state.listing.data(),
                                                          kListingBufferSize);
      // A failed read ends the listing like its end does; what was read is still used.
      if (got <= 0) {
        state.listing_over = true;
        return false;
      }
      state.listing_filled = static_cast<std::size_t>(got);
      state.listing_offset = 0;
    }
    const auto* entry = reinterpret_cast<const struct dirent64*>(  // NOLINT: kernel record layout
        state.listing.data() + state.listing_offset);
    state.listing_offset += entry->d_reclen;
    const std::string_view entry_name(static_cast<const char*>(entry->d_name));
    if (entry_name == "." || entry_name == "..") continue;
    name = entry_name;
    return true;
  }
}

RenameOutcome WorkingFolder::RenameWithoutReplacing(const std::string& from,
                                                    const std::string& to) {
  State& state = *state_;
  const int folder = state.folder.get();
  // A plain rename(2) would silently replace an entry that took the name after any check we
  // made, so every path below either refuses a taken name in the kernel or claims it first.
  if (!state.noreplace_refused) {
    if (MP3TRANSLIT_SYSCALL(renameat2)(folder, from.c_str(), folder, to.c_str(),
                                       RENAME_NOREPLACE) == 0) {
      return RenameOutcome::kRenamed;
    }
    if (!MeansFlagRefused(errno)) return OutcomeOfError(errno);
    // Every entry is in this one folder, so one refusal speaks for the whole run.
    state.noreplace_refused = true;
    state.folder_status_known = MP3TRANSLIT_SYSCALL(fstat)(folder, &state.folder_status) == 0;
  }

  struct stat source {};
  if (MP3TRANSLIT_SYSCALL(fstatat)(folder, from.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) {
    return RenameOutcome::kFailed;
  }
  const bool is_folder = S_ISDIR(source.st_mode);
  // Where the old name may not be dropped, the placeholder's rename is refused as a whole instead.
  if (!is_folder && state.folder_status_known && MayDropName(state.folder_status, source)) {
    // Flags 0: a symbolic link is linked itself, not the entry it points to.
    if (MP3TRANSLIT_SYSCALL(linkat)(folder, from.c_str(), folder, to.c_str(), 0) == 0) {
      return FinishLinkedRename(folder, from, to, source);
    }
    if (!MeansLinksRefused(errno)) return OutcomeOfError(errno);
  }
  return RenameOntoPlaceholder(folder, from, to, is_folder);
}

void ReportFatalError(std::string_view failure) {
  // No allocation here: the failure to report may be that memory ran out.
  constexpr std::string_view kProgram = "mp3translit: ";
  (void)std::fwrite(kProgram.data(), 1, kProgram.size(), stderr);
  (void)std::fwrite(failure.data(), 1, failure.size(), stderr);
  (void)std::fputc('\n', stderr);
}

}  // namespace platform
