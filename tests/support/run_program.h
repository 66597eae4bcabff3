#pragma once

// Test support: runs a built program as a separate process, the way a user starts it, and
// captures everything it says.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// How long a run may take before it is killed: MP3TRANSLIT_TEST_RUN_TIMEOUT seconds where that is
// set to a positive number (tests/scripts/test-net.sh sets it for shares, which are slower by far),
// otherwise 2 minutes.
std::chrono::milliseconds DefaultRunTimeout();

// How the program is started.
struct ProgramOptions {
  // Passed after the program's own name.
  std::vector<std::string> arguments;
  // When the tests run as root, the program runs as user and group nobody (65534), so that
  // permissions apply to it; otherwise it runs as the tests' own user.
  bool as_nobody_when_root = false;
  // When not 0, the program's address space is limited to this many bytes (RLIMIT_AS).
  std::uint64_t address_space_limit = 0;
  // The program is killed after this long; a run that hangs is a failure, not a stuck test.
  std::chrono::milliseconds timeout = DefaultRunTimeout();
  // Settings ("NAME=value") that replace or join the environment passed on.
  std::vector<std::string> environment;
  // When not negative, this descriptor of ours becomes the program's descriptor 3, for a tool
  // such as strace to report through while the program runs (not on Windows).
  int descriptor_3 = -1;
};

// What one run did.
struct ProgramRun {
  // Empty when the program was started; otherwise the step that failed and why.
  std::string start_failure;
  bool exited = false;   // ended by exit, with exit_status
  int exit_status = -1;  // 0-255 when exited
  int signal = 0;        // the signal that ended it, if one did
  bool timed_out = false;
  std::string out;  // all of standard output
  std::string err;  // all of standard error
  // Windows: standard output's bytes as written into the file that takes it (`out` is them as
  // UTF-8 with "\n" line ends); elsewhere empty.
  std::string out_bytes;

  // True when the program exited 0 and printed nothing.
  [[nodiscard]] bool SucceededSilently() const;
};

// Prints a run so that a failed expectation shows how it ended and what it printed.
std::string Describe(const ProgramRun& run);

// Runs `program` in the working folder `folder` (no shell: the arguments reach it as given), with
// standard input empty, and waits for it to end. The environment is passed on unchanged.
ProgramRun RunProgram(const std::filesystem::path& program, const std::filesystem::path& folder,
                      const ProgramOptions& options = {});

#ifndef _WIN32
// A program started by StartProgram that has not yet been waited for. Dropped before Wait, it is
// killed and waited for, so no test leaves a process behind.
class StartedProgram {
 public:
  ~StartedProgram();
  StartedProgram(StartedProgram&&) noexcept;
  StartedProgram& operator=(StartedProgram&&) = delete;
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  // Sends `signal` to the program, as a user's Ctrl-C or kill would. Call before Wait.
  void Signal(int signal);

  // Waits for the program to end, or kills it once its timeout (counted from the start) has
  // passed, and tells how the run went. Call once.
  ProgramRun Wait();

 private:
  struct State;
  explicit StartedProgram(std::unique_ptr<State> state);
  friend StartedProgram StartProgram(const std::filesystem::path&, const std::filesystem::path&,
                                     const ProgramOptions&);
  std::unique_ptr<State> state_;
};

// Starts `program` as RunProgram does and returns at once, for a test that acts while it runs.
StartedProgram StartProgram(const std::filesystem::path& program,
                            const std::filesystem::path& folder,
                            const ProgramOptions& options = {});
#endif

#ifndef _WIN32
// The command that starts `program`: the program itself, or, where this project's programs run
// under an emulator (a cross build tested under qemu-user) and `program` is one of them, the
// emulator before it. For a tool that starts the program itself (strace); RunProgram and
// StartProgram take care of this on their own.
std::vector<std::string> CommandStarting(const std::filesystem::path& program);

// True when this project's programs, the tests among them, run under an emulator (qemu-user).
bool UnderEmulator();

// True when an address-space limit (RLIMIT_AS) set for a started program binds it. qemu-user
// ignores it: the program under the emulator never runs out.
bool AddressSpaceLimitsHold();
#endif

// True when the tests run as root, for whom file permissions do not apply.
bool RunningAsRoot();

// The user and group that as_nobody_when_root runs the program as.
constexpr unsigned kNobody = 65534;

}  // namespace testing_support
