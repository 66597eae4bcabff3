// Ends runs of the built program with a signal (Ctrl-C, kill, a closed terminal): sent while
// strace holds the call that claims the new name, the first of a rename's two steps, on every
// path that takes two; and at random moments across whole runs. On every rename path, the entries
// must afterwards be under their old or their new name, never both, with their contents, and no
// placeholder may be left: a rename of two steps is completed or undone before a signal acts.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_system_probe.h"
#include "tests/support/programs.h"
#include "tests/support/run_program.h"
#include "tests/support/skip_or_fail.h"
#include "tests/support/strace_run.h"
#include "tests/support/temp_folder.h"

namespace {

using testing_support::Entry;
using testing_support::File;
using testing_support::Folder;
using testing_support::kPrograms;
using testing_support::Link;
using testing_support::Program;
using testing_support::ProgramOptions;
using testing_support::ProgramRun;
using testing_support::RenamePath;
using testing_support::RunProgram;
using testing_support::TempFolder;
using testing_support::Tree;

constexpr int kRounds = 40;
constexpr auto kSignals = std::to_array<int>({SIGTERM, SIGINT, SIGHUP, SIGQUIT});

// The folder the runs work in: what it holds, and the new name of each of its own entries.
struct Renamed {
  Tree before;
  std::map<std::string, std::string> new_names;  // by old name
};

Renamed Album(bool with_links) {
  Renamed album;
  const auto add = [&album](const std::string& old_name, const std::string& new_name,
                            const Entry& entry) {
    album.before[old_name] = entry;
    album.new_names[old_name] = new_name;
  };
  for (int i = 0; i < 60; ++i) {
    const std::string number = std::to_string(i);
    add("Песня " + number + ".mp3", "Pesnya " + number + ".mp3", File("song " + number));
  }
  for (int i = 0; i < 20; ++i) {
    const std::string number = std::to_string(i);
    add("Альбом " + number + ".mp3", "Al'bom " + number + ".mp3", Folder());
    album.before["Альбом " + number + ".mp3/Трек.mp3"] = File("track " + number);
    if (with_links) {
      add("Ссылка " + number + ".mp3", "Ssylka " + number + ".mp3",
          Link("Песня " + number + ".mp3"));
    }
  }
  return album;
}

// What the folder must hold: each entry, with what is inside it, under the one of its names that
// it has now.
Tree Expected(const Tree& actual, const Renamed& album) {
  Tree expected;
  for (const auto& [path, entry] : album.before) {
    const std::size_t slash = path.find('/');
    const std::string old_name = path.substr(0, slash);
    const std::string& new_name = album.new_names.at(old_name);
    const std::string inside = slash == std::string::npos ? "" : path.substr(slash);
    expected[(actual.contains(new_name) ? new_name : old_name) + inside] = entry;
  }
  return expected;
}

class InterruptTest : public testing::TestWithParam<Program> {
 protected:
  // SIGQUIT would leave a core file in the folder.
  void SetUp() override {
    const rlimit no_core{0, 0};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
  }
};

TEST_P(InterruptTest, EveryEntryKeepsOneOfItsNamesAndItsContentAfterASignalAtARandomMoment) {
  const TempFolder whole;
  const Renamed album = Album(testing_support::HoldsSymbolicLinks(whole.path()));
  ASSERT_EQ(whole.Make(album.before), "");
  // A whole run, timed, so that the signals fall across one.
  const auto started = std::chrono::steady_clock::now();
  const ProgramRun finished = RunProgram(GetParam().path, whole.path());
  const auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(finished.SucceededSilently()) << testing_support::Describe(finished);
  ASSERT_EQ(Expected(whole.Read(), album), whole.Read());
  ASSERT_FALSE(whole.Read().contains(album.new_names.begin()->first));

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<std::chrono::microseconds::rep> moment(0, whole_run.count());
  int interrupted = 0;
  for (int round = 0; round < kRounds; ++round) {
    const TempFolder folder;
    ASSERT_EQ(folder.Make(album.before), "");
    const int signal = kSignals[static_cast<std::size_t>(round) % std::size(kSignals)];
    const std::chrono::microseconds after(moment(random));
    SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(after.count()) +
                 " us of a " + std::to_string(whole_run.count()) + " us run");
    testing_support::StartedProgram started_run =
        testing_support::StartProgram(GetParam().path, folder.path());
    std::this_thread::sleep_for(after);
    started_run.Signal(signal);
    const ProgramRun run = started_run.Wait();
    EXPECT_TRUE(run.signal == signal || run.SucceededSilently()) << testing_support::Describe(run);
    if (run.signal != 0) ++interrupted;
    const Tree actual = folder.Read();
    const Tree expected = Expected(actual, album);
    EXPECT_EQ(actual, expected) << "folder holds:\n"
                                << testing_support::Describe(actual) << "expected:\n"
                                << testing_support::Describe(expected);
  }
  EXPECT_GT(interrupted, 0) << "no run was interrupted";
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, InterruptTest, testing::ValuesIn(kPrograms),
                         testing::PrintToStringParamName());

// The signal sent while renames are under way side by side, on a share whose every change waits
// on its server (the OnShare variant, each claim and step 10 ms): a pool that let the signal act
// in one of its threads, or in the thread that hands out the renames while a batch is under way,
// would end with entries under both names or beside a placeholder. Every entry must keep one of
// its names and its content, and the run end between two batches, each batch whole.
class InFlightTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const rlimit no_core{0, 0};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
  }
};

// How many entries of `folder` bear a name of `new_names`, from the names alone: read quickly
// enough, on a FUSE file system too, to catch the run early.
std::size_t RenamedIn(const TempFolder& folder, const std::set<std::string>& new_names) {
  std::size_t renamed = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path(), error)) {
    if (new_names.contains(entry.path().filename().string())) ++renamed;
  }
  return renamed;
}

TEST_P(InFlightTest, SignalActsOnlyBetweenWholeBatches) {
  if (testing_support::IsOnRcloneMount(TempFolder().path())) {
    GTEST_SKIP() << "on rclone the renames go one after another, each one step with nothing to "
                    "hold: no batch is under way";
  }
  constexpr std::size_t kSongs = 640;  // ten batches
  constexpr std::size_t kBatch = 64;   // Folder::kRenamesPerBatch
  Renamed album;
  std::set<std::string> new_names;
  for (std::size_t i = 0; i < kSongs; ++i) {
    const std::string number = std::to_string(i);
    album.before["Песня " + number + ".mp3"] = File("song " + number);
    album.new_names["Песня " + number + ".mp3"] = "Pesnya " + number + ".mp3";
    new_names.insert("Pesnya " + number + ".mp3");
  }
  const TempFolder folder;
  ASSERT_EQ(folder.Make(album.before), "");
  ProgramOptions slow_server;
  slow_server.environment = {"MP3TRANSLIT_TEST_SERVER_DELAY_US=10000"};
  testing_support::StartedProgram started =
      testing_support::StartProgram(MP3TRANSLIT_PROGRAM_ON_SHARE, folder.path(), slow_server);
  // Sent once the first new name is there: the first batch is under way.
  std::size_t renamed_before = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (renamed_before == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    renamed_before = RenamedIn(folder, new_names);
  }
  ASSERT_GT(renamed_before, 0U) << "no entry was renamed";
  started.Signal(GetParam());
  const ProgramRun run = started.Wait();

  EXPECT_EQ(run.signal, GetParam()) << testing_support::Describe(run);
  const Tree actual = folder.Read();
  const Tree expected = Expected(actual, album);
  EXPECT_EQ(actual, expected) << "folder holds:\n"
                              << testing_support::Describe(actual) << "expected:\n"
                              << testing_support::Describe(expected);
  const std::size_t renamed = RenamedIn(folder, new_names);
  EXPECT_LT(renamed, kSongs) << "the signal did not end the run";
  EXPECT_GE(renamed, renamed_before);
  EXPECT_EQ(renamed % kBatch, 0U) << "the run ended with a batch of renames partly made";
}

INSTANTIATE_TEST_SUITE_P(EverySignal, InFlightTest, testing::ValuesIn(kSignals),
                         [](const testing::TestParamInfo<int>& signal) {
                           return std::string(::sigabbrev_np(signal.param));
                         });

// The signal sent while the first step of a two-step rename is held: a program that let the
// signal act at once would end right after the claim, its entry under both names (the link path)
// or beside an empty placeholder file or folder under the new name. Every time, the run must end
// by the signal only once the rename is whole.
struct HeldCase {
  Program program;
  bool is_folder;  // the entry renamed: a folder, or a file
  int signal;
};

// How long strace holds each claim: long enough that this process, woken by strace's report of
// the call, always sends the signal within the hold, even on a busy machine.
constexpr const char* kHoldMicroseconds = "500000";
constexpr int kRunTimeoutMilliseconds = 30000;

// The calls that claim a name on the paths of two steps; renameat2 is traced too, to see the
// flag's path, but not held.
constexpr const char* kClaimCalls = "linkat,mknodat,openat,mkdirat";

// strace with -f prefixes each line with the process's id: the program's, not strace's own, is
// the one the signal must reach (strace holds back signals sent to itself while it traces).
struct HeldCall {
  pid_t program = 0;
  std::string line;
};

// Adds what strace reports next to `printed`; false once it has ended (or says nothing for the
// run's whole time limit).
bool ReadMore(int trace, std::string& printed) {
  pollfd ready{trace, POLLIN, 0};
  if (::poll(&ready, 1, kRunTimeoutMilliseconds) != 1) return false;
  std::array<char, 4096> buffer{};
  const ssize_t got = ::read(trace, buffer.data(), buffer.size());
  if (got <= 0) return false;
  printed.append(buffer.data(), static_cast<std::size_t>(got));
  return true;
}

// The first call entered that claims `latin`, as strace reports it while it holds the call (the
// line's end comes once the call returns); `printed` gets everything strace printed until then.
HeldCall FirstClaimHeld(int trace, const std::string& latin, std::string& printed) {
  while (ReadMore(trace, printed)) {
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      pid_t program = 0;
      std::string call;
      fields >> program >> call;
      const bool claims = call.starts_with("linkat(") || call.starts_with("mknodat(") ||
                          call.starts_with("mkdirat(") ||
                          (call.starts_with("openat(") && line.find("O_EXCL") != std::string::npos);
      if (claims && line.find('"' + latin + '"') != std::string::npos) return {program, line};
    }
  }
  return {};
}

// True when strace reports a `claim` of `latin` that succeeded.
bool Claimed(const std::string& printed, const std::string& claim, const std::string& latin) {
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" " + claim + "(") != std::string::npos &&
        line.find('"' + latin + '"') != std::string::npos &&
        (claim != "openat" || line.find("O_EXCL") != std::string::npos) &&
        line.find("= -1") == std::string::npos) {
      return true;
    }
  }
  return false;
}

class HeldClaimTest : public testing::TestWithParam<HeldCase> {
 protected:
  void SetUp() override {
    const rlimit no_core{0, 0};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
    if (const std::string cannot =
            testing_support::WhyStraceCannotTrace(MP3TRANSLIT_STRACE, folder_.path());
        !cannot.empty()) {
      MP3TRANSLIT_SKIP_OR_FAIL << cannot;
    }
  }

  TempFolder folder_;
};

TEST_P(HeldClaimTest, SignalDuringTheClaimActsOnlyOnceTheRenameIsWhole) {
  const HeldCase& c = GetParam();
  const RenamePath path = testing_support::PathOfFileSystem(folder_.path(), c.program.own_path);
  if (path == RenamePath::kNoReplaceFlag) {
    GTEST_SKIP() << "this file system renames without replacing in one step: nothing to hold";
  }
  if (path == RenamePath::kCheckThenRename) {
    GTEST_SKIP() << "on rclone nothing is claimed: the rename is one step, with nothing to hold";
  }
  const std::string russian = c.is_folder ? "Альбом.mp3" : "Звезда.mp3";
  const std::string latin = c.is_folder ? "Al'bom.mp3" : "Zvezda.mp3";
  const Renamed album = {c.is_folder
                             ? Tree{{russian, Folder()}, {russian + "/Трек.mp3", File("track")}}
                             : Tree{{russian, File("star")}},
                         {{russian, latin}}};
  ASSERT_EQ(folder_.Make(album.before), "");

  testing_support::TracePipe trace;
  ASSERT_TRUE(trace.IsOpen()) << std::strerror(errno);
  ProgramOptions under_strace;
  under_strace.arguments = {
      "-f", "-qq",
      "-o", "/dev/fd/3",
      "-P", latin,
      "-e", std::string("trace=renameat2,") + kClaimCalls,
      "-e", std::string("inject=") + kClaimCalls + ":delay_enter=" + kHoldMicroseconds};
  // A cross build's program runs under its emulator, which then makes the calls traced.
  const std::vector<std::string> command = testing_support::CommandStarting(c.program.path);
  under_strace.arguments.insert(under_strace.arguments.end(), command.begin(), command.end());
  under_strace.descriptor_3 = trace.write_end();
  under_strace.environment = {testing_support::AsanOptionsWithoutLeakDetection()};
  testing_support::StartedProgram started =
      testing_support::StartProgram(MP3TRANSLIT_STRACE, folder_.path(), under_strace);
  trace.CloseWriteEnd();

  std::string printed;
  const HeldCall held = FirstClaimHeld(trace.read_end(), latin, printed);
  ASSERT_NE(held.program, 0) << "no claim of " << latin << " was held; strace printed:\n"
                             << printed;
  ASSERT_EQ(::kill(held.program, c.signal), 0) << std::strerror(errno);
  while (ReadMore(trace.read_end(), printed)) {
  }
  const ProgramRun run = started.Wait();

  // strace ends by the signal that ended the program.
  EXPECT_EQ(run.signal, c.signal) << testing_support::Describe(run) << "strace printed:\n"
                                  << printed;
  const std::string claim = testing_support::ClaimCall(path, c.is_folder, folder_.path());
  EXPECT_TRUE(Claimed(printed, claim, latin))
      << "expected the rename to claim its name with " << claim << "; strace printed:\n"
      << printed;
  const Tree actual = folder_.Read();
  const Tree expected = Expected(actual, album);
  EXPECT_EQ(actual, expected) << "after the signal sent during\n  " << held.line
                              << "\nthe folder holds:\n"
                              << testing_support::Describe(actual) << "expected:\n"
                              << testing_support::Describe(expected) << "strace printed:\n"
                              << printed;
}

std::vector<HeldCase> HeldCases() {
  std::vector<HeldCase> cases;
  for (const Program& program : kPrograms) {
    for (const bool is_folder : {false, true}) {
      for (const int signal : kSignals) cases.push_back({program, is_folder, signal});
    }
  }
  return cases;
}

void PrintTo(const HeldCase& c, std::ostream* out) {
  *out << c.program.name << (c.is_folder ? "_Folder_" : "_File_") << ::sigabbrev_np(c.signal);
}

INSTANTIATE_TEST_SUITE_P(EveryTwoStepPath, HeldClaimTest, testing::ValuesIn(HeldCases()),
                         testing::PrintToStringParamName());

}  // namespace
