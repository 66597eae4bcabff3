#include "mount_table.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <string_view>
#include <system_error>

#include "calls.h"

namespace platform::linux_mounts {
namespace {

using linux_calls::Descriptor;

MountType MountTypeNamed(std::string_view type) {
  if (type == "fuse.rclone") return MountType::kRclone;
  if (type == "fuse.sshfs") return MountType::kSshfs;
  if (type == "fuse.smbnetfs") return MountType::kSmbnetfs;
  if (type == "fuse.gvfsd-fuse") return MountType::kGvfs;
  if (type == "cifs" || type == "smb3") return MountType::kKernelSmb;
  return MountType::kOther;
}

// Follows one line of the kernel's table of mounts, a field at a time: the device
// ("major:minor") is field 3, and the file system type is the field after the lone "-" that
// ends the optional fields.
class MountTableLine {
 public:
  explicit MountTableLine(std::string_view device) : device_(device) {}

  // Takes the next field of the line; true when it is the type of the device looked for.
  bool IsTypeOfDevice(std::string_view field) {
    ++number_;
    if (number_ == 3) device_matches_ = field == device_;
    if (after_separator_) return device_matches_;
    after_separator_ = number_ > 6 && field == "-";
    return false;
  }

  void Restart() {
    number_ = 0;
    device_matches_ = false;
    after_separator_ = false;
  }

 private:
  std::string_view device_;
  int number_ = 0;
  bool device_matches_ = false;
  bool after_separator_ = false;
};

// Reads /proc/self/mountinfo a chunk at a time, without allocating (memory may run out only
// before the first rename), for the type of the file system on `device`. A field ends at a space
// (the table writes a space inside a path as \040); one longer than any name looked for is cut,
// which still matches none of them.
MountType MountTypeOfDevice(std::string_view device) {
  Descriptor table(-1);
  if (linux_calls::OpenFile("/proc/self/mountinfo", table) != linux_calls::Answer::kDone) {
    return MountType::kOther;
  }
  MountTableLine line(device);
  std::array<char, 32> field{};
  std::size_t length = 0;
  std::array<char, 4096> chunk{};
  for (;;) {
    std::size_t got = 0;
    if (linux_calls::Read(table.get(), chunk.data(), chunk.size(), got) !=
            linux_calls::Answer::kDone ||
        got == 0) {
      return MountType::kOther;
    }
    for (const char c : std::string_view(chunk.data(), got)) {
      if (c != ' ' && c != '\n') {
        if (length < field.size()) field[length] = c;
        ++length;
        continue;
      }
      const std::string_view text(field.data(), std::min(length, field.size()));
      if (line.IsTypeOfDevice(text)) return MountTypeNamed(text);
      length = 0;
      if (c == '\n') line.Restart();
    }
  }
}

}  // namespace

// Asked where the behaviour at stake would cost an entry to try out.
MountType MountTypeOf(int folder) {
  struct stat status {};
  if (linux_calls::StatusOfHeld(folder, status) != linux_calls::Answer::kDone) {
    return MountType::kOther;
  }
  // "major:minor", as the table writes it. std::to_chars, not snprintf: the program makes no C
  // library call that the release build's fortified headers would check (lintian-overrides).
  std::array<char, 32> device{};
  char* const end = device.data() + device.size();
  // The major number stops one short of the end, so that the colon always has its place.
  const auto [colon, major_error] = std::to_chars(device.data(), end - 1, major(status.st_dev));
  if (major_error != std::errc{}) return MountType::kOther;
  *colon = ':';
  const auto [last, minor_error] = std::to_chars(colon + 1, end, minor(status.st_dev));
  if (minor_error != std::errc{}) return MountType::kOther;
  return MountTypeOfDevice(
      std::string_view(device.data(), static_cast<std::size_t>(last - device.data())));
}

}  // namespace platform::linux_mounts
