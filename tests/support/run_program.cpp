#include "run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

// unistd.h declares it only with _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace testing_support {
namespace {

// Owns one descriptor of the parent.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  void Close() { Reset(-1); }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Moved to 10 or above, so that it cannot be the descriptor 3 the program is to get.
int Checked(int fd, const char* what) {
  if (fd < 0) throw std::system_error(errno, std::generic_category(), what);
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  const int error = errno;
  ::close(fd);
  if (high < 0) throw std::system_error(error, std::generic_category(), what);
  return high;
}

// The steps the child takes between fork and exec, named for the report of a failed start.
enum class Step : int { kRedirect, kChangeFolder, kLimit, kDropPrivileges, kExec };

// The environment passed on, with `settings` ("NAME=value") in place of the same names.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& settings) {
  std::vector<std::string> environment(settings);
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view setting(*variable);
    const std::string_view name = setting.substr(0, setting.find('=') + 1);
    const bool replaced = std::any_of(settings.begin(), settings.end(), [name](const auto& mine) {
      return std::string_view(mine).starts_with(name);
    });
    if (!replaced) environment.emplace_back(setting);
  }
  return environment;
}

const char* StepName(Step step) {
  switch (step) {
    case Step::kRedirect:
      return "redirecting standard input and output";
    case Step::kChangeFolder:
      return "changing to the working folder";
    case Step::kLimit:
      return "limiting the address space";
    case Step::kDropPrivileges:
      return "becoming user nobody";
    case Step::kExec:
      return "executing the program";
  }
  return "?";
}

struct StartFailure {
  Step step;
  int error;
};

// In the child, between fork and exec, only async-signal-safe calls are allowed: everything the
// child needs is prepared before the fork.
[[noreturn]] void FailInChild(int report_fd, Step step) {
  const StartFailure failure{step, errno};
  if (::write(report_fd, &failure, sizeof failure) < 0) {
    // Nothing more can be done; the parent sees the exit status 127 without a reason.
  }
  ::_exit(127);
}

// dup2 onto itself would keep close-on-exec set, and the program would find the stream closed.
bool MoveTo(int fd, int target) {
  if (fd != target) return ::dup2(fd, target) == target;
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
}

std::string ReadAll(int fd) {
  std::string all;
  std::array<char, 4096> buffer{};
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category(), "reading output");
    if (got == 0) return all;
    all.append(buffer.data(), static_cast<std::size_t>(got));
    offset += got;
  }
}

// The emulator that runs this project's programs, with its arguments (cmake/linux-cross.cmake):
// CMake's CMAKE_CROSSCOMPILING_EMULATOR, which runs the tests themselves too.
#ifdef MP3TRANSLIT_EMULATOR
constexpr auto kEmulator = std::to_array<const char*>({MP3TRANSLIT_EMULATOR});

// The bytes of an ELF header that name the machine it is for: its magic number, class and byte
// order, and e_machine; empty when `file` cannot be read.
std::string MachineOf(const char* file) {
  std::array<char, 20> header{};
  std::ifstream in(file, std::ios::binary);
  if (!in.read(header.data(), header.size())) return {};
  return std::string(header.data(), 6) + std::string(header.data() + 18, 2);
}
#endif

// True when `program` is built for the machine the emulator plays, as the tests themselves are
// (under qemu-user, /proc/self/exe is the test program, not qemu); tools of the host (/bin/sh,
// strace) run as they are.
bool NeedsEmulator([[maybe_unused]] const std::filesystem::path& program) {
#ifdef MP3TRANSLIT_EMULATOR
  static const std::string kOwnMachine = MachineOf("/proc/self/exe");
  return !kOwnMachine.empty() && MachineOf(program.c_str()) == kOwnMachine;
#else
  return false;
#endif
}

// Converts a limit, which must fit: a limit cut short would be no limit of the size asked for.
rlim_t AsLimit(std::uint64_t bytes) {
  const auto limit = static_cast<rlim_t>(bytes);
  if (limit != bytes || limit == RLIM_INFINITY) {
    throw std::invalid_argument("an address-space limit that rlim_t cannot hold");
  }
  return limit;
}

}  // namespace

bool RunningAsRoot() { return ::geteuid() == 0; }

std::vector<std::string> CommandStarting(const std::filesystem::path& program) {
  std::vector<std::string> command;
#ifdef MP3TRANSLIT_EMULATOR
  if (NeedsEmulator(program)) command.assign(kEmulator.begin(), kEmulator.end());
#endif
  command.push_back(program.string());
  return command;
}

bool UnderEmulator() {
#ifdef MP3TRANSLIT_EMULATOR
  return true;
#else
  return false;
#endif
}

bool AddressSpaceLimitsHold() {
  // A child asks for 64 MiB under a limit of 16 MiB: refused where the limit binds.
  const pid_t child = ::fork();
  if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (child == 0) {
    constexpr std::size_t kLimit = std::size_t{16} << 20;
    const rlimit limit{kLimit, kLimit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    void* mapped =
        ::mmap(nullptr, 4 * kLimit, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ::_exit(mapped == MAP_FAILED ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct StartedProgram::State {
  pid_t child = -1;
  std::chrono::steady_clock::time_point deadline;
  Descriptor out{-1};
  Descriptor err{-1};
  ProgramRun run;
};

StartedProgram::StartedProgram(std::unique_ptr<State> state) : state_(std::move(state)) {}

StartedProgram::StartedProgram(StartedProgram&&) noexcept = default;

StartedProgram::~StartedProgram() {
  if (state_ == nullptr || state_->child < 0) return;
  ::kill(state_->child, SIGKILL);
  int status = 0;
  while (::waitpid(state_->child, &status, 0) < 0 && errno == EINTR) {
  }
}

StartedProgram StartProgram(const std::filesystem::path& program,
                            const std::filesystem::path& folder, const ProgramOptions& options) {
  auto state = std::make_unique<StartedProgram::State>();
  state->deadline = std::chrono::steady_clock::now() + options.timeout;
  // Opened by us, executed by descriptor: the program's path need not be reachable by nobody.
  const Descriptor executable(
      Checked(::open(program.c_str(), O_RDONLY | O_CLOEXEC), program.c_str()));
  // Under an emulator, the emulator is executed, and it opens the program by the descriptor,
  // which the child keeps open across the exec for it.
  const bool emulated = NeedsEmulator(program);
  const Descriptor emulator(
      emulated ? Checked(::open(CommandStarting(program).front().c_str(), O_RDONLY | O_CLOEXEC),
                         "the emulator")
               : -1);
  const Descriptor input(Checked(::open("/dev/null", O_RDONLY | O_CLOEXEC), "/dev/null"));
  state->out.Reset(Checked(::memfd_create("stdout", MFD_CLOEXEC), "memfd_create"));
  state->err.Reset(Checked(::memfd_create("stderr", MFD_CLOEXEC), "memfd_create"));
  std::array<int, 2> report_pipe{};
  if (::pipe2(report_pipe.data(), O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  const Descriptor report_read(Checked(report_pipe[0], "pipe2"));
  Descriptor report_write(Checked(report_pipe[1], "pipe2"));

  std::vector<std::string> argument_strings{program.string()};
  if (emulated) {
    // qemu-user: -0 gives the program its own name as argv[0].
    argument_strings = CommandStarting(program);
    argument_strings.back() = "/proc/self/fd/" + std::to_string(executable.get());
    argument_strings.insert(argument_strings.end() - 1, {"-0", program.string()});
  }
  argument_strings.insert(argument_strings.end(), options.arguments.begin(),
                          options.arguments.end());
  std::vector<char*> argv;
  argv.reserve(argument_strings.size() + 1);
  for (std::string& argument : argument_strings) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = EnvironmentWith(options.environment);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& setting : environment) envp.push_back(setting.data());
  envp.push_back(nullptr);
  const std::string folder_name = folder.string();
  const bool drop_privileges = options.as_nobody_when_root && RunningAsRoot();
  const rlim_t limit_bytes =
      options.address_space_limit == 0 ? RLIM_INFINITY : AsLimit(options.address_space_limit);
  const rlimit limit{limit_bytes, limit_bytes};

  const pid_t child = ::fork();
  if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (child == 0) {
    const int report = report_write.get();
    if (!MoveTo(input.get(), STDIN_FILENO) || !MoveTo(state->out.get(), STDOUT_FILENO) ||
        !MoveTo(state->err.get(), STDERR_FILENO) ||
        (options.descriptor_3 >= 0 && !MoveTo(options.descriptor_3, 3))) {
      FailInChild(report, Step::kRedirect);
    }
    // Entered before privileges are dropped, so the folders above it need not be open to nobody:
    // only the working folder's own permissions count, as for a user started in it.
    if (::chdir(folder_name.c_str()) != 0) FailInChild(report, Step::kChangeFolder);
    if (options.address_space_limit != 0 && ::setrlimit(RLIMIT_AS, &limit) != 0) {
      FailInChild(report, Step::kLimit);
    }
    if (drop_privileges &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      FailInChild(report, Step::kDropPrivileges);
    }
    if (emulated && !MoveTo(executable.get(), executable.get())) FailInChild(report, Step::kExec);
    ::fexecve(emulated ? emulator.get() : executable.get(), argv.data(), envp.data());
    FailInChild(report, Step::kExec);
  }
  state->child = child;

  // The report pipe closes on a successful exec, or brings the step that failed.
  report_write.Close();
  StartFailure failure{};
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == sizeof failure) {
    state->run.start_failure =
        std::string(StepName(failure.step)) + ": " + std::strerror(failure.error);
  }
  return StartedProgram(std::move(state));
}

void StartedProgram::Signal(int signal) {
  if (state_->child > 0) ::kill(state_->child, signal);
}

ProgramRun StartedProgram::Wait() {
  State& state = *state_;
  auto pause = std::chrono::microseconds(50);
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(state.child, &status, WNOHANG);
    if (ended == state.child) break;
    if (ended < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    if (std::chrono::steady_clock::now() > state.deadline) {
      state.run.timed_out = true;
      ::kill(state.child, SIGKILL);
      while (::waitpid(state.child, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
  state.child = -1;
  if (WIFEXITED(status)) {
    state.run.exited = true;
    state.run.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    state.run.signal = WTERMSIG(status);
  }
  state.run.out = ReadAll(state.out.get());
  state.run.err = ReadAll(state.err.get());
  return std::move(state.run);
}

ProgramRun RunProgram(const std::filesystem::path& program, const std::filesystem::path& folder,
                      const ProgramOptions& options) {
  return StartProgram(program, folder, options).Wait();
}

}  // namespace testing_support
