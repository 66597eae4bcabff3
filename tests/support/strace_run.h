#pragma once

// Test support for running a built program under strace, which can hold a system call at its
// entry for a moment and reports each call as it is entered, through a pipe, while the program
// runs: how a test acts at an exact step of the program's.

#include <array>
#include <filesystem>
#include <string>

#include "file_system_probe.h"

namespace testing_support {

// The pipe strace reports through, closed at the end of the scope.
class TracePipe {
 public:
  TracePipe();
  ~TracePipe();
  TracePipe(const TracePipe&) = delete;
  TracePipe& operator=(const TracePipe&) = delete;
  TracePipe(TracePipe&&) = delete;
  TracePipe& operator=(TracePipe&&) = delete;

  [[nodiscard]] bool IsOpen() const { return ends_[0] >= 0; }
  [[nodiscard]] int read_end() const { return ends_[0]; }
  [[nodiscard]] int write_end() const { return ends_[1]; }
  // Once the program has it: the reader then sees the end when strace ends.
  void CloseWriteEnd();

 private:
  std::array<int, 2> ends_{};
};

// Why `strace` cannot trace a program started in `folder` (not installed, ptrace forbidden in a
// container or by Yama's ptrace_scope), or "" where it can.
std::string WhyStraceCannotTrace(const std::string& strace, const std::filesystem::path& folder);

// The call that finally claims the new name of a file or a folder in `folder` on each path, as
// strace names it.
std::string ClaimCall(RenamePath path, bool is_folder, const std::filesystem::path& folder);

// The environment setting that keeps LeakSanitizer, which stops the world with ptrace at exit,
// from failing a sanitizer build's run under strace.
std::string AsanOptionsWithoutLeakDetection();

}  // namespace testing_support
