// What both platforms' RunProgram share: how a run is judged and shown.

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "run_program.h"

namespace testing_support {

std::chrono::milliseconds DefaultRunTimeout() {
  // Read at each use, not once: a test may set it for the runs it starts.
  const char* seconds = std::getenv("MP3TRANSLIT_TEST_RUN_TIMEOUT");
  if (seconds != nullptr) {
    char* end = nullptr;
    const long parsed = std::strtol(seconds, &end, 10);
    if (end != seconds && *end == '\0' && parsed > 0) return std::chrono::seconds(parsed);
  }
  return std::chrono::minutes(2);
}

bool ProgramRun::SucceededSilently() const {
  return start_failure.empty() && exited && exit_status == 0 && out.empty() && err.empty();
}

std::string Describe(const ProgramRun& run) {
  std::ostringstream text;
  if (!run.start_failure.empty()) return "did not start: " + run.start_failure + "\n";
  if (run.timed_out) text << "timed out and was killed\n";
  if (run.exited) text << "exited with status " << run.exit_status << "\n";
#ifndef _WIN32
  if (run.signal != 0) {
    text << "ended by signal " << run.signal << " (" << strsignal(run.signal) << ")\n";
  }
#endif
  text << "stdout: \"" << run.out << "\"\nstderr: \"" << run.err << "\"\n";
  return text.str();
}

}  // namespace testing_support
