// Ends runs of the built program with a signal at random moments (Ctrl-C, kill, a closed
// terminal). On every rename path, the entries must afterwards be under their old or their new
// name, never both, with their contents, and no placeholder may be left: a rename of two steps is
// completed or undone before a signal acts.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "testing/file_system_probe.h"
#include "testing/programs.h"
#include "testing/run_program.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::Entry;
using testing_support::File;
using testing_support::Folder;
using testing_support::kPrograms;
using testing_support::Link;
using testing_support::Program;
using testing_support::ProgramRun;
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

TEST_P(InterruptTest, EveryEntryKeepsOneOfItsNamesAndItsContent) {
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

}  // namespace
