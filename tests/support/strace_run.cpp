/*
 * Prepares and judges runs under strace: a pipe for its reports, a trial run that shows whether
 * tracing works, and the names and settings a traced run needs. The trial goes through RunProgram,
 * so a failed start, an abnormal end and a nonzero status all yield a reason.
 */
#include "strace_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "run_program.h"

namespace testing_support {

TracePipe::TracePipe() {
  // The array starts as zeros, so without -1 a failed pipe would look open and the destructor
  // would close descriptor 0.
  if (::pipe2(ends_.data(), O_CLOEXEC) != 0) ends_ = {-1, -1};
}

TracePipe::~TracePipe() {
  for (const int end : ends_) {
    if (end >= 0) ::close(end);
  }
}

void TracePipe::CloseWriteEnd() {
  ::close(ends_[1]);
  // Keeps the destructor from closing this number again, which may by then belong to another file.
  ends_[1] = -1;
}

std::string WhyStraceCannotTrace(const std::string& strace, const std::filesystem::path& folder) {
  if (strace.empty()) return "strace is not installed";
  ProgramOptions probe;
  probe.arguments = {"-o", "/dev/null", "true"};
  const ProgramRun probed = RunProgram(strace, folder, probe);
  if (!probed.start_failure.empty() || !probed.exited || probed.exit_status != 0) {
    return "strace cannot trace here: " + Describe(probed);
  }
  return "";
}

std::string ClaimCall(RenamePath path, bool is_folder, const std::filesystem::path& folder) {
  if (path == RenamePath::kNoReplaceFlag) return "renameat2";
  if (path == RenamePath::kCheckThenRename) return "renameat";
  // On smbnetfs a file's placeholder is a folder too.
  if (is_folder || (path == RenamePath::kPlaceholder && IsOnSmbnetfs(folder))) return "mkdirat";
  return path == RenamePath::kLink ? "linkat" : "mknodat";
}

std::string AsanOptionsWithoutLeakDetection() {
  const char* options = std::getenv("ASAN_OPTIONS");
  if (options == nullptr) return "ASAN_OPTIONS=detect_leaks=0";
  // Later options win, so the appended setting overrides a detect_leaks=1 already there.
  return std::string("ASAN_OPTIONS=") + options + ":detect_leaks=0";
}

}  // namespace testing_support
