// Runs the built program over a folder of 100,000 entries while another process keeps taking some
// of the Latin names, then checks every entry and every file's content.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::File;
using testing_support::TempFolder;
using testing_support::Tree;

constexpr int kRussianSongs = 50'000;
constexpr int kRussianCovers = 10'000;  // not .mp3: must stay as they are
constexpr int kLatinSongs = 40'000;
constexpr int kTakenEvery = 50;     // of the Russian songs, this share's Latin name exists already
constexpr int kIntrudedEvery = 10;  // and the other process tries to take this share's

std::string RussianSong(int i) { return "Песня номер " + std::to_string(i) + ".mp3"; }
std::string LatinSong(int i) { return "Pesnya nomer " + std::to_string(i) + ".mp3"; }

// The other process: once the program has begun renaming, it takes the names in `latin_names`
// with exclusive creates, from the last one back, so that it meets the program's renames, which go
// forward, somewhere in the middle. Each name it got is written, a line each, to `taken_log`.
// Only system calls after the fork.
pid_t StartIntruder(const std::vector<std::string>& latin_paths,
                    const std::vector<std::string>& contents, const std::string& first_renamed,
                    int taken_log) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (int waited_ms = 0; ::access(first_renamed.c_str(), F_OK) != 0 && waited_ms < 60'000;
       ++waited_ms) {
    ::usleep(1000);
  }
  for (std::size_t k = latin_paths.size(); k-- > 0;) {
    const int fd = ::open(latin_paths[k].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    const bool written = ::write(fd, contents[k].data(), contents[k].size()) ==
                         static_cast<ssize_t>(contents[k].size());
    ::close(fd);
    const std::string& line = contents[k];  // the content is the name's own line
    if (!written || ::write(taken_log, line.data(), line.size()) < 0) ::_exit(1);
  }
  ::_exit(0);
}

int WaitFor(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The differences between two trees, at most `limit` of them, for a readable failure.
std::string Differences(const Tree& actual, const Tree& expected, std::size_t limit) {
  Tree only_actual;
  Tree only_expected;
  for (const auto& [name, entry] : actual) {
    const auto found = expected.find(name);
    if (found == expected.end() || !(found->second == entry)) only_actual[name] = entry;
  }
  for (const auto& [name, entry] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end() || !(found->second == entry)) only_expected[name] = entry;
  }
  const auto first = [limit](const Tree& tree) {
    Tree part;
    for (const auto& item : tree) {
      if (part.size() == limit) break;
      part.insert(item);
    }
    return testing_support::Describe(part);
  };
  return std::to_string(only_actual.size()) + " entries differ on disk, first:\n" +
         first(only_actual) + std::to_string(only_expected.size()) +
         " expected entries differ, first:\n" + first(only_expected);
}

TEST(LoadTest, EveryEntryAndEveryIntruderSurviveAHundredThousandEntries) {
  TempFolder folder;
  TempFolder scratch;
  Tree expected;
  const auto add = [&](const std::string& name, const std::string& content) {
    folder.AddFile(name, content);
    expected[name] = File(content);
  };
  std::map<std::string, std::string> latin_of_russian;
  for (int i = 0; i < kRussianSongs; ++i) {
    add(RussianSong(i), RussianSong(i));
    if (i % kTakenEvery == 0) {
      add(LatinSong(i), "taken before the run: " + LatinSong(i));
    } else {
      latin_of_russian[RussianSong(i)] = LatinSong(i);
    }
  }
  for (int i = 0; i < kRussianCovers; ++i) {
    const std::string name = "Обложка " + std::to_string(i) + ".jpg";
    add(name, name);
  }
  for (int i = 0; i < kLatinSongs; ++i) {
    const std::string name = "Song " + std::to_string(i) + ".mp3";
    add(name, name);
  }
  ASSERT_EQ(expected.size(), std::size_t{kRussianSongs + kRussianCovers + kLatinSongs +
                                         kRussianSongs / kTakenEvery});

  // The names the other process goes for, in the order the program will rename them.
  std::vector<std::string> intruder_paths;
  std::vector<std::string> intruder_contents;
  std::string first_renamed;
  int seen = 0;
  for (const std::string& name : folder.ListingOrder()) {
    const auto latin = latin_of_russian.find(name);
    if (latin == latin_of_russian.end()) continue;
    if (first_renamed.empty()) first_renamed = (folder.path() / latin->second).string();
    if (seen++ % kIntrudedEvery != 0) continue;
    intruder_paths.push_back((folder.path() / latin->second).string());
    intruder_contents.push_back(latin->second + "\n");
  }

  const fs::path taken_log_path = scratch.path() / "taken";
  const int taken_log = ::open(taken_log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(taken_log, 0);
  const pid_t intruder = StartIntruder(intruder_paths, intruder_contents, first_renamed, taken_log);
  ASSERT_GT(intruder, 0);

  const auto started = std::chrono::steady_clock::now();
  const testing_support::ProgramRun run =
      testing_support::RunProgram(MP3TRANSLIT_PROGRAM, folder.path());
  const auto run_time = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(run.SucceededSilently()) << Describe(run);
  EXPECT_EQ(WaitFor(intruder), 0);
  ::close(taken_log);

  // What the other process took keeps the other process's content; the Russian entry whose
  // name it took keeps its own name. Every other Russian song is renamed, content and all.
  std::set<std::string> taken_by_intruder;
  {
    std::ifstream log(taken_log_path);
    for (std::string line; std::getline(log, line);) taken_by_intruder.insert(line);
  }
  for (const auto& [russian, latin] : latin_of_russian) {
    if (taken_by_intruder.contains(latin)) {
      expected[latin] = File(latin + "\n");
      continue;
    }
    expected[latin] = expected[russian];
    expected.erase(russian);
  }

  const Tree actual = folder.Read();
  std::cout << "program ran " << std::chrono::duration<double>(run_time).count() << " s; "
            << "the other process took " << taken_by_intruder.size() << " of "
            << intruder_paths.size() << " names it went for; " << actual.size()
            << " entries afterwards\n";
  EXPECT_EQ(actual.size(), expected.size());
  EXPECT_TRUE(actual == expected) << Differences(actual, expected, 20);
  // The first name it went for is the one whose rename it waited for.
  EXPECT_LT(taken_by_intruder.size(), intruder_paths.size());
}

}  // namespace
