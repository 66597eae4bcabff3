// Ends runs of the built program with a signal at random moments (Ctrl-C, kill, a closed
// terminal). On every rename path, the entries must afterwards be under their old or their new
// name, never both, with their contents, and no placeholder may be left: a rename of two steps is
// completed or undone before a signal acts.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <csignal>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/file_system_probe.h"
#include "testing/run_program.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::Entry;
using testing_support::ProgramRun;
using testing_support::RunProgram;
using testing_support::TempFolder;
using testing_support::Tree;

struct Program {
  const char* name;
  const char* path;
};

const auto kPrograms = std::to_array<Program>({
    {"Real", MP3TRANSLIT_PROGRAM},
    {"WithoutNoReplace", MP3TRANSLIT_PROGRAM_WITHOUT_NOREPLACE},
    {"WithoutLinks", MP3TRANSLIT_PROGRAM_WITHOUT_LINKS},
});

void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

constexpr int kRounds = 40;
constexpr auto kSignals = std::to_array<int>({SIGTERM, SIGINT, SIGHUP, SIGQUIT});

// One entry under either of its names.
struct Named {
  std::string old_name;
  std::string new_name;
  Entry entry;
  Tree inside;  // a folder's contents, by name relative to it
};

std::vector<Named> Entries(bool with_links) {
  std::vector<Named> entries;
  for (int i = 0; i < 60; ++i) {
    const std::string number = std::to_string(i);
    entries.push_back({"Песня " + number + ".mp3",
                       "Pesnya " + number + ".mp3",
                       {Entry::Kind::kFile, "song " + number},
                       {}});
  }
  for (int i = 0; i < 20; ++i) {
    const std::string number = std::to_string(i);
    entries.push_back({"Альбом " + number + ".mp3",
                       "Al'bom " + number + ".mp3",
                       {Entry::Kind::kFolder, ""},
                       {{"Трек.mp3", {Entry::Kind::kFile, "track " + number}}}});
    if (with_links) {
      entries.push_back({"Ссылка " + number + ".mp3",
                         "Ssylka " + number + ".mp3",
                         {Entry::Kind::kLink, "Песня " + number + ".mp3"},
                         {}});
    }
  }
  return entries;
}

void Make(const TempFolder& folder, const std::vector<Named>& entries) {
  for (const Named& named : entries) {
    switch (named.entry.kind) {
      case Entry::Kind::kFile:
        folder.AddFile(named.old_name, named.entry.data);
        break;
      case Entry::Kind::kFolder:
        folder.AddFolder(named.old_name);
        for (const auto& [name, inner] : named.inside) {
          folder.AddFile(named.old_name + "/" + name, inner.data);
        }
        break;
      default:
        folder.AddLink(named.old_name, named.entry.data);
        break;
    }
  }
}

// What the folder must hold: each entry under the one of its names that it has now, as it was.
Tree Expected(const Tree& actual, const std::vector<Named>& entries) {
  Tree expected;
  for (const Named& named : entries) {
    const std::string& name = actual.contains(named.new_name) ? named.new_name : named.old_name;
    expected[name] = named.entry;
    for (const auto& [inner, entry] : named.inside) expected[name + "/" + inner] = entry;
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
  const std::vector<Named> entries = Entries(testing_support::HoldsSymbolicLinks(whole.path()));
  Make(whole, entries);
  // A whole run, timed, so that the signals fall across one.
  const auto started = std::chrono::steady_clock::now();
  const ProgramRun finished = RunProgram(GetParam().path, whole.path());
  const auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(finished.SucceededSilently()) << testing_support::Describe(finished);
  ASSERT_EQ(Expected(whole.Read(), entries), whole.Read());
  ASSERT_FALSE(whole.Read().contains(entries.front().old_name));

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> moment(0, whole_run.count());
  int interrupted = 0;
  for (int round = 0; round < kRounds; ++round) {
    const TempFolder folder;
    Make(folder, entries);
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
    const Tree expected = Expected(actual, entries);
    EXPECT_EQ(actual, expected) << "folder holds:\n"
                                << testing_support::Describe(actual) << "expected:\n"
                                << testing_support::Describe(expected);
  }
  EXPECT_GT(interrupted, 0) << "no run was interrupted";
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, InterruptTest, testing::ValuesIn(kPrograms),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
