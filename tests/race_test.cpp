// Races the built program for real: strace holds each call that claims a new name at its entry for
// a moment, and this process, another process to the program, creates that very name in the
// moment. Whatever path the rename takes (the no-replace flag, a link, a placeholder), the
// stranger's entry and the program's own must both survive.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/file_system_probe.h"
#include "tests/support/programs.h"
#include "tests/support/run_program.h"
#include "tests/support/skip_or_fail.h"
#include "tests/support/strace_run.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Entry;
using testing_support::File;
using testing_support::Folder;
using testing_support::kPrograms;
using testing_support::Link;
using testing_support::Program;
using testing_support::ProgramOptions;
using testing_support::ProgramRun;
using testing_support::RenamePath;
using testing_support::TempFolder;
using testing_support::Tree;

// How long each claim is held: long enough that this process, woken by strace's output, always
// gets there first, even on a busy machine.
constexpr const char* kHoldMicroseconds = "500000";
constexpr int kRunTimeoutMilliseconds = 30000;

// Every call that could give an entry a name, the ones that replace included, so that a program
// that checked for a free name and then renamed would lose the race here. strace is told to watch
// only the raced names, so the loader's openat calls are neither held nor shown.
constexpr const char* kClaimCalls =
    "rename,renameat,renameat2,link,linkat,symlink,symlinkat,open,openat,creat,mknod,mknodat,mkdir,"
    "mkdirat";

// One entry of the folder and its Latin name, and what became of the name during the run.
struct Race {
  std::string russian;
  std::string latin;
  Entry entry;
  bool raced = true;  // false: left to the program, to show which path its renames take
  bool intruded = false;
  bool too_late = false;  // the program had the name before this process could create it
  std::vector<std::string> calls = {};  // each traced call that named it, as strace printed it
};

constexpr std::string_view kIntruder = "intruder";

// The entries: a file, a folder, a link where the file system has them, each raced; and a file
// that is not, to show the path the renames take.
std::vector<Race> Races(bool with_link) {
  std::vector<Race> races = {{"Звезда.mp3", "Zvezda.mp3", File("star")},
                             {"Альбом.mp3", "Al'bom.mp3", Folder()}};
  if (with_link) races.push_back({"Ссылка.mp3", "Ssylka.mp3", Link("Звезда.mp3")});
  races.push_back({"Песня.mp3", "Pesnya.mp3", File("song"), false});
  return races;
}

// The folder raced: the entries, and a file inside the folder, which must stay where it is.
Tree FolderBefore(const std::vector<Race>& races) {
  Tree before = {{"Альбом.mp3/Трек.mp3", File("track")}};
  for (const Race& race : races) before[race.russian] = race.entry;
  return before;
}

// What the folder must hold: every raced entry under its old name beside the intruder under its
// new one, and the entry left to the program renamed.
Tree ExpectedFolder(const std::vector<Race>& races) {
  Tree expected = {{"Альбом.mp3/Трек.mp3", File("track")}};
  for (const Race& race : races) {
    if (!race.raced) {
      expected[race.latin] = race.entry;
      continue;
    }
    expected[race.russian] = race.entry;
    expected[race.latin] = File(std::string(kIntruder));
  }
  return expected;
}

// strace's own arguments: trace and hold at entry every call that names one of the Latin names, in
// every thread (on a share the renames run on threads of their own), each line led by its
// thread's id.
std::vector<std::string> StraceArguments(const std::vector<Race>& races, const char* program) {
  std::vector<std::string> arguments = {"-f", "-qq", "-o", "/dev/fd/3"};
  for (const Race& race : races) arguments.insert(arguments.end(), {"-P", race.latin});
  arguments.insert(arguments.end(),
                   {"-e", std::string("trace=") + kClaimCalls, "-e",
                    std::string("inject=") + kClaimCalls + ":delay_enter=" + kHoldMicroseconds});
  const std::vector<std::string> command = testing_support::CommandStarting(program);
  arguments.insert(arguments.end(), command.begin(), command.end());
  return arguments;
}

// Creates the Latin name of a raced entry, as a stranger would, unless the program has it.
void Intrude(const fs::path& folder, Race& race) {
  const int fd =
      ::open((folder / race.latin).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  race.intruded = true;
  race.too_late = fd < 0;
  if (fd < 0) return;
  EXPECT_EQ(::write(fd, kIntruder.data(), kIntruder.size()),
            static_cast<ssize_t>(kIntruder.size()));
  ::close(fd);
}

// Reads strace's trace until the run ends, and intrudes on each raced name as soon as a call that
// names it is entered: strace writes the start of the call's line then, before holding it.
void IntrudeWhileClaimsAreHeld(int trace, const fs::path& folder, std::vector<Race>& races,
                               std::string& printed) {
  std::size_t line_start = 0;
  for (;;) {
    pollfd ready{trace, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, kRunTimeoutMilliseconds), 1) << "the run does not end";
    std::array<char, 4096> buffer{};
    const ssize_t got = ::read(trace, buffer.data(), buffer.size());
    if (got <= 0) return;
    printed.append(buffer.data(), static_cast<std::size_t>(got));
    for (Race& race : races) {
      if (race.raced && !race.intruded &&
          printed.find('"' + race.latin + '"', line_start) != std::string::npos) {
        Intrude(folder, race);
      }
    }
    const std::size_t last_newline = printed.rfind('\n');
    if (last_newline != std::string::npos && last_newline + 1 > line_start) {
      line_start = last_newline + 1;
    }
  }
}

// Runs `program` under strace in `folder`, intruding on each raced name while its claim is held,
// and keeps what strace printed.
void RunRacing(const char* program, const fs::path& folder, std::vector<Race>& races,
               std::string& printed) {
  testing_support::TracePipe trace;
  ASSERT_TRUE(trace.IsOpen()) << std::strerror(errno);
  ProgramOptions under_strace;
  under_strace.arguments = StraceArguments(races, program);
  under_strace.descriptor_3 = trace.write_end();
  under_strace.environment = {testing_support::AsanOptionsWithoutLeakDetection()};
  testing_support::StartedProgram started =
      testing_support::StartProgram(MP3TRANSLIT_STRACE, folder, under_strace);
  trace.CloseWriteEnd();
  ASSERT_NO_FATAL_FAILURE(IntrudeWhileClaimsAreHeld(trace.read_end(), folder, races, printed));
  const ProgramRun run = started.Wait();
  EXPECT_TRUE(run.SucceededSilently()) << "the program (or strace):\n" << Describe(run);
}

// Gives each race the lines of the trace that name its Latin name, without the thread's id. A call
// that another thread's call interrupted is printed in two lines, "<unfinished ...>" and
// "<... resumed>", put together here.
void SortCallsByName(const std::string& printed, std::vector<Race>& races) {
  constexpr std::string_view kUnfinished = " <unfinished ...>";
  std::map<std::string, std::string> unfinished;  // by thread
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t call = std::min(line.find_first_not_of("0123456789 "), line.size());
    const std::string thread = line.substr(0, call);
    line.erase(0, call);
    if (line.ends_with(kUnfinished)) {
      unfinished[thread] = line.substr(0, line.size() - kUnfinished.size());
      continue;
    }
    if (line.starts_with("<... ")) {
      const std::size_t rest = line.find("resumed>");
      if (rest == std::string::npos || !unfinished.contains(thread)) continue;
      line = unfinished[thread] + line.substr(rest + std::string_view("resumed>").size());
      unfinished.erase(thread);
    }
    for (Race& race : races) {
      if (line.find('"' + race.latin + '"') != std::string::npos) race.calls.push_back(line);
    }
  }
}

// The entry left to the program was renamed by the claim of the path expected.
void ExpectRenamedThrough(const Race& race, const std::string& claim, const std::string& printed) {
  const bool claimed = std::any_of(race.calls.begin(), race.calls.end(), [&](const auto& call) {
    return call.starts_with(claim + "(") && call.find("= -1") == std::string::npos;
  });
  EXPECT_TRUE(claimed) << "expected the rename to go through " << claim << ", saw:\n" << printed;
}

// A raced name was taken in time, and the program's last call that named it was a claim that was
// refused because the name was taken. Which claim depends on the file system: the kernel refuses
// a name it already knows before it asks the file system, so on FUSE the flag or a link can be
// refused that way even where the file system does not know them.
void ExpectLastClaimRefused(const Race& race, const std::string& printed) {
  EXPECT_FALSE(race.too_late) << "the program claimed the name before it could be taken";
  const std::string& last = race.calls.back();
  const bool is_claim = last.starts_with("renameat2(") || last.starts_with("linkat(") ||
                        last.starts_with("mknodat(") || last.starts_with("openat(") ||
                        last.starts_with("mkdirat(");
  EXPECT_TRUE(is_claim) << "the last call was not a claim:\n" << printed;
  EXPECT_NE(last.find("= -1 EEXIST"), std::string::npos) << last;
}

class RaceTest : public testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    if (const std::string cannot =
            testing_support::WhyStraceCannotTrace(MP3TRANSLIT_STRACE, folder_.path());
        !cannot.empty()) {
      MP3TRANSLIT_SKIP_OR_FAIL << cannot;
    }
  }

  TempFolder folder_;
};

TEST_P(RaceTest, NameCreatedWhileTheClaimIsHeldSurvivesBesideTheOriginal) {
  const RenamePath path = testing_support::PathOfFileSystem(folder_.path(), GetParam().own_path);
  if (path == RenamePath::kCheckThenRename) {
    GTEST_SKIP() << "on rclone nothing is claimed: a name taken in the one call from the look to "
                    "the rename is replaced, as the README says";
  }
  if (const int error = testing_support::ErrorCreatingFile(folder_.path(), "Звезда.mp3");
      error != 0) {
    GTEST_SKIP() << "this file system cannot store the name Звезда.mp3: " << std::strerror(error);
  }
  std::vector<Race> races = Races(testing_support::HoldsSymbolicLinks(folder_.path()));
  ASSERT_EQ(folder_.Make(FolderBefore(races)), "");

  std::string printed;
  ASSERT_NO_FATAL_FAILURE(RunRacing(GetParam().path, folder_.path(), races, printed));
  SortCallsByName(printed, races);
  for (const Race& race : races) {
    SCOPED_TRACE(race.latin);
    ASSERT_FALSE(race.calls.empty()) << "the program never claimed the name";
    if (race.raced) {
      ExpectLastClaimRefused(race, printed);
    } else {
      ExpectRenamedThrough(
          race,
          testing_support::ClaimCall(path, race.entry.kind == Entry::Kind::kFolder, folder_.path()),
          printed);
    }
  }
  const Tree actual = folder_.Read();
  const Tree expected = ExpectedFolder(races);
  EXPECT_EQ(actual, expected) << "folder holds:\n"
                              << testing_support::Describe(actual) << "expected:\n"
                              << testing_support::Describe(expected) << "strace printed:\n"
                              << printed;
}

INSTANTIATE_TEST_SUITE_P(EveryRenamePath, RaceTest, testing::ValuesIn(kPrograms),
                         testing::PrintToStringParamName());

}  // namespace
