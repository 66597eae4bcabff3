#include "file_system_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Removes `file`, waiting while the file system still holds it open: smbnetfs closes a file on
// the server a moment after its close, and until then SMB refuses its removal (EBUSY). A second
// at most.
void RemoveJustClosed(const fs::path& file, std::error_code& error) {
  for (int tries = 0; tries < 50; ++tries) {
    fs::remove(file, error);
    if (error != std::errc::device_or_resource_busy) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Makes a file that holds something. rclone --vfs-cache-mode off writes a file that was opened
// for writing but never written only once the kernel releases its descriptor, after close has
// returned: such a file removed at once comes back a moment later. One written to is written out
// before close returns.
void MakeFileWithContent(const fs::path& file, int flags) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "probe " + file.string());
  const bool written = ::write(fd, "p", 1) == 1;
  const int error = errno;
  ::close(fd);
  if (!written) throw std::system_error(error, std::generic_category(), "probe " + file.string());
}

// A file of our own to try things on, removed at the end with what was made from it.
class ProbeFile {
 public:
  explicit ProbeFile(const fs::path& folder)
      : path_(folder / ".probe"), other_(folder / ".probe-other") {
    MakeFileWithContent(path_, O_TRUNC);
  }
  ~ProbeFile() {
    std::error_code ignored;
    RemoveJustClosed(path_, ignored);
    RemoveJustClosed(other_, ignored);
  }
  ProbeFile(const ProbeFile&) = delete;
  ProbeFile& operator=(const ProbeFile&) = delete;
  ProbeFile(ProbeFile&&) = delete;
  ProbeFile& operator=(ProbeFile&&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }
  [[nodiscard]] const fs::path& other() const { return other_; }

 private:
  fs::path path_;
  fs::path other_;
};

}  // namespace

bool RefusesNoReplaceFlag(const fs::path& folder) {
  const ProbeFile probe(folder);
  return ::renameat2(AT_FDCWD, probe.path().c_str(), AT_FDCWD, probe.other().c_str(),
                     RENAME_NOREPLACE) != 0;
}

bool RefusesHardLinks(const fs::path& folder) {
  const ProbeFile probe(folder);
  return ::link(probe.path().c_str(), probe.other().c_str()) != 0;
}

bool ShowsHardLinksAsOneEntry(const fs::path& folder) {
  const ProbeFile probe(folder);
  struct stat original {};
  struct stat linked {};
  return ::link(probe.path().c_str(), probe.other().c_str()) == 0 &&
         ::lstat(probe.path().c_str(), &original) == 0 &&
         ::lstat(probe.other().c_str(), &linked) == 0 && original.st_dev == linked.st_dev &&
         original.st_ino == linked.st_ino && linked.st_nlink == 2;
}

bool RefusesRenameOntoFile(const fs::path& folder) {
  const ProbeFile probe(folder);
  MakeFileWithContent(probe.other(), O_TRUNC);
  return ::rename(probe.path().c_str(), probe.other().c_str()) != 0;
}

bool RefusesRenameOntoEmptyFolder(const fs::path& folder) {
  // In a folder of its own, so that whatever the file system leaves beside is removed with it.
  const fs::path probe = folder / ".probe-folders";
  fs::create_directory(probe);
  fs::create_directory(probe / "a");
  fs::create_directory(probe / "b");
  const bool renamed = ::rename((probe / "a").c_str(), (probe / "b").c_str()) == 0;
  const bool alone = std::distance(fs::directory_iterator(probe), fs::directory_iterator()) == 1;
  fs::remove_all(probe);
  return !renamed || !alone;
}

bool LeavesRenamedOntoFolderBeside(const fs::path& folder) {
  const fs::path probe = folder / ".probe-folders";
  fs::create_directory(probe);
  fs::create_directory(probe / "a");
  fs::create_directory(probe / "b");
  (void)::rename((probe / "a").c_str(), (probe / "b").c_str());
  // Asked of the listing: the rename is reported failed, and the kernel may answer for "a"
  // from its cache.
  bool left_beside = false;
  for (const fs::directory_entry& entry : fs::directory_iterator(probe)) {
    left_beside = left_beside || IsNameMovedAsideFrom(entry.path().filename().string(), "b");
  }
  fs::remove_all(probe);
  return left_beside;
}

std::string MountTypeOf(const fs::path& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return "";
  const std::string device =
      std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id;
    std::string parent;
    std::string line_device;
    fields >> id >> parent >> line_device;
    const std::size_t separator = line.find(" - ");
    if (line_device != device || separator == std::string::npos) continue;
    std::istringstream after(line.substr(separator + 3));
    std::string type;
    after >> type;
    return type;
  }
  return "";
}

bool IsNameMovedAsideFrom(std::string_view name, std::string_view original) {
  constexpr std::size_t kDigits = 8;
  if (name.size() != original.size() + kDigits || !name.starts_with(original)) return false;
  const std::string_view added = name.substr(original.size());
  return std::all_of(added.begin(), added.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsOnSmbnetfs(const fs::path& folder) { return MountTypeOf(folder) == "fuse.smbnetfs"; }

bool ShowsServerLinksAsFolders(const fs::path& folder) {
  const std::string type = MountTypeOf(folder);
  return type == "fuse.smbnetfs" || type == "fuse.gvfsd-fuse" || type == "cifs" || type == "smb3";
}

bool HoldsSymbolicLinks(const fs::path& folder) {
  const ProbeFile probe(folder);
  return ::symlink(".probe", probe.other().c_str()) == 0;
}

bool IsOnRcloneMount(const fs::path& folder) { return MountTypeOf(folder) == "fuse.rclone"; }

// In the program's own order: the flag first, since a file system may take it and refuse links
// (GVFS's FUSE folder).
RenamePath PathOfFileSystem(const fs::path& folder, RenamePath first) {
  if (first == RenamePath::kNoReplaceFlag && !RefusesNoReplaceFlag(folder)) {
    return RenamePath::kNoReplaceFlag;
  }
  if (IsOnRcloneMount(folder)) return RenamePath::kCheckThenRename;
  if (first != RenamePath::kPlaceholder && !RefusesHardLinks(folder)) return RenamePath::kLink;
  return RenamePath::kPlaceholder;
}

int ErrorCreatingFile(const fs::path& folder, const std::string& name) {
  const fs::path file = folder / name;
  // Written to, like the probe files, so that rclone cannot bring it back once removed.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const bool written = ::write(fd, "p", 1) == 1;
  const int error = errno;
  ::close(fd);
  std::error_code removal;
  RemoveJustClosed(file, removal);
  if (removal) throw fs::filesystem_error("cannot remove the probe", file, removal);
  return written ? 0 : error;
}

}  // namespace testing_support
