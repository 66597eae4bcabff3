// The program tests trust RunProgram to tell them how a run ended and what it printed, and to
// end a run that hangs; these check that it does, with ordinary tools as the programs.

#include "run_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "skip_or_fail.h"
#include "temp_folder.h"

namespace {

using testing_support::ProgramOptions;
using testing_support::ProgramRun;
using testing_support::RunProgram;
using testing_support::StartProgram;
using testing_support::TempFolder;

constexpr const char* kShell = "/bin/sh";

// The script goes to the shell after -c. Whatever a test appends to the arguments after that
// becomes the script's $0, then $1 and so on.
ProgramOptions Script(const std::string& script) {
  ProgramOptions options;
  options.arguments = {"-c", script};
  return options;
}

TEST(RunProgram, KeepsStandardOutputAndErrorApartWithTheExitStatus) {
  const TempFolder folder;
  const ProgramRun run =
      RunProgram(kShell, folder.path(), Script("printf 'out\\n'; printf 'err' >&2; exit 3"));
  EXPECT_TRUE(run.start_failure.empty()) << run.start_failure;
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.exit_status, 3);
  EXPECT_EQ(run.out, "out\n");
  EXPECT_EQ(run.err, "err");
  // Status 3, the text on standard output and the text on standard error would each be enough to
  // make this false.
  EXPECT_FALSE(run.SucceededSilently());
}

TEST(RunProgram, RunsInTheFolderWithArgumentsAsGivenAndNothingOnInput) {
  const TempFolder folder;
  // printf reuses its format for each argument, hence one pair of brackets per argument. cat ends
  // at once because standard input is /dev/null; inherited input could add text or hang.
  ProgramOptions options = Script(R"(pwd; printf '[%s]' "$1" "$2"; cat)");
  // "sh" only fills $0, so that "two words" and "*" land in $1 and $2.
  options.arguments.insert(options.arguments.end(), {"sh", "two words", "*"});
  const ProgramRun run = RunProgram(kShell, folder.path(), options);
  EXPECT_EQ(run.out, folder.path().string() + "\n[two words][*]") << Describe(run);
  EXPECT_TRUE(run.exited && run.exit_status == 0) << Describe(run);
}

TEST(RunProgram, KillsARunThatOutlastsItsTimeout) {
  const TempFolder folder;
  // exec puts sleep in the shell's own process, so the SIGKILL sent to the child hits it; a
  // separate sleep could live on after the shell.
  ProgramOptions options = Script("exec sleep 60");
  options.timeout = std::chrono::milliseconds(200);
  const auto start = std::chrono::steady_clock::now();
  const ProgramRun run = RunProgram(kShell, folder.path(), options);
  // Far above the 200 ms timeout to allow for a slow machine, yet below the 60 seconds sleep would
  // take to end by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(run.timed_out);
  EXPECT_FALSE(run.exited);
  EXPECT_EQ(run.signal, SIGKILL);
}

// The limit a share's runs get from tests/scripts/test-net.sh; anything but a positive number of
// seconds leaves the 2 minutes.
TEST(RunProgram, TakesItsDefaultTimeoutFromTheEnvironment) {
  const char* kName = "MP3TRANSLIT_TEST_RUN_TIMEOUT";
  const char* const outer = std::getenv(kName);
  // Copied because setenv below may invalidate the pointer from getenv; after that, `outer` is
  // only compared with null.
  const std::string kept = outer == nullptr ? "" : outer;
  // The timeout's default is worked out whenever a ProgramOptions is constructed, so a new one
  // sees the value just set.
  const auto timeout_with = [&](const char* value) {
    EXPECT_EQ(::setenv(kName, value, 1), 0);
    return ProgramOptions().timeout;
  };
  EXPECT_EQ(timeout_with("1"), std::chrono::seconds(1));
  EXPECT_EQ(timeout_with("900"), std::chrono::seconds(900));
  // "" and "ten" have no digits to parse, "10s" leaves the s over, and "0" and "-5" parse but are
  // not above zero.
  for (const char* unusable : {"", "0", "-5", "10s", "ten"}) {
    EXPECT_EQ(timeout_with(unusable), std::chrono::minutes(2)) << "given \"" << unusable << '"';
  }

  // And a run under it is killed once it has passed.
  const TempFolder folder;
  // Must come before Script below, whose options fix their timeout when constructed.
  timeout_with("1");
  const ProgramOptions options = Script("exec sleep 60");
  const auto start = std::chrono::steady_clock::now();
  const ProgramRun run = RunProgram(kShell, folder.path(), options);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(run.timed_out) << Describe(run);
  // Put back so that later tests in this process don't inherit the last value; a variable that was
  // unset is removed, not left empty.
  if (outer == nullptr) {
    ::unsetenv(kName);
  } else {
    ::setenv(kName, kept.c_str(), 1);
  }
}

TEST(RunProgram, RunsAsNobodyWhenRootAndAsked) {
  const TempFolder folder;
  ProgramOptions options = Script("id -u; id -G");
  options.as_nobody_when_root = true;
  const ProgramRun run = RunProgram(kShell, folder.path(), options);
  // The word comes from the name of the step that drops privileges; no other step's name has it.
  if (run.start_failure.find("nobody") != std::string::npos) {
    MP3TRANSLIT_SKIP_OR_FAIL
        << "root may not change its user here (a container without CAP_SETUID?): "
        << run.start_failure;
  }
  const std::string user =
      std::to_string(testing_support::RunningAsRoot() ? testing_support::kNobody : ::geteuid());
  // Only the first line, from id -u, is compared here: without root, the groups depend on the
  // account.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), user) << Describe(run);
  if (testing_support::RunningAsRoot()) {
    EXPECT_EQ(run.out, user + "\n" + user + "\n") << "root's groups must go too";
  }
}

TEST(RunProgram, ReportsAStartThatFails) {
  const TempFolder folder;
  // The shell is opened before the fork, so only the child's chdir fails; it reports that step
  // through the pipe.
  const ProgramRun run = RunProgram(kShell, folder.path() / "missing", Script("exit 0"));
  EXPECT_NE(run.start_failure.find("working folder"), std::string::npos) << Describe(run);
  EXPECT_FALSE(run.SucceededSilently());
}

TEST(RunProgram, GivesDescriptor3AndTheSettingsAsked) {
  const TempFolder folder;
  std::array<int, 2> channel{};
  ASSERT_EQ(::pipe(channel.data()), 0);
  ProgramOptions options = Script(R"(printf 'through 3' >&3; printf '%s|%s' "$MP3T_NEW" "$HOME")");
  options.descriptor_3 = channel[1];
  options.environment = {"MP3T_NEW=new", "HOME=/replaced"};
  const ProgramRun run = RunProgram(kShell, folder.path(), options);
  ::close(channel[1]);
  std::array<char, 64> buffer{};
  // The few bytes waited in the pipe's buffer. With the write end closed, a script that wrote
  // nothing gives 0 here instead of blocking.
  const ssize_t got = ::read(channel[0], buffer.data(), buffer.size());
  ::close(channel[0]);
  EXPECT_EQ(std::string(buffer.data(), got > 0 ? static_cast<std::size_t>(got) : 0), "through 3");
  EXPECT_EQ(run.out, "new|/replaced") << Describe(run);
}

TEST(StartProgram, ReturnsWhileItRunsAndKillsWhatIsDroppedUnwaited) {
  const TempFolder folder;
  pid_t pid = 0;
  {
    // $$ is the shell's process number, and exec keeps it, so the file names the very child that
    // `started` owns.
    const auto started = StartProgram(kShell, folder.path(), Script("echo $$ >pid; exec sleep 60"));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The redirection creates the file before echo writes to it, so it may still be empty when
    // first seen.
    while (!std::filesystem::exists(folder.path() / "pid") &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the line written out
    std::ifstream(folder.path() / "pid") >> pid;
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "the program is not running";
  }
  // A killed child not yet waited for would still be found, so this also shows that the destructor
  // reaped it.
  EXPECT_NE(::kill(pid, 0), 0) << "the dropped program still runs";
  EXPECT_EQ(errno, ESRCH);
}

TEST(RunProgram, TooSmallAnAddressSpaceIsNoSuccess) {
  if (testing_support::UnderEmulator() && !testing_support::AddressSpaceLimitsHold()) {
    GTEST_SKIP() << "the tests run under qemu-user, which does not apply RLIMIT_AS";
  }
  const TempFolder folder;
  ProgramOptions options = Script("exit 0");
  // 64 KiB is too little for a shell; whether the exec fails or the program dies while loading,
  // the run is no success.
  options.address_space_limit = std::uint64_t{64} * 1024;
  EXPECT_FALSE(RunProgram(kShell, folder.path(), options).SucceededSilently());
  // 0 sets no limit: the same script now succeeds, which pins the failure above on the limit.
  options.address_space_limit = 0;
  EXPECT_TRUE(RunProgram(kShell, folder.path(), options).SucceededSilently());
}

}  // namespace
