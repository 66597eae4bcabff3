// Races the built program for real: strace holds each call that claims a new name at its entry for
// a moment, and this process, another process to the program, creates that very name in the
// moment. Whatever path the rename takes (the no-replace flag, a link, a placeholder), the
// stranger's entry and the program's own must both survive.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/file_system_probe.h"
#include "testing/skip_or_fail.h"
#include "testing/temp_folder.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX has no header for it

namespace {

namespace fs = std::filesystem;
using testing_support::Entry;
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
    "rename,renameat,renameat2,link,linkat,symlink,symlinkat,open,openat,creat,mkdir,mkdirat";

enum class RenamePath { kNoReplaceFlag, kLink, kPlaceholder };

struct Variant {
  const char* test_name;
  const char* binary;
  RenamePath own_path;  // its path where the file system has the flag and links
};

const auto kVariants = std::to_array<Variant>({
    {"RealProgram", MP3TRANSLIT_PROGRAM, RenamePath::kNoReplaceFlag},
    {"WithoutNoReplace", MP3TRANSLIT_WITHOUT_NOREPLACE, RenamePath::kLink},
    {"WithoutLinks", MP3TRANSLIT_WITHOUT_LINKS, RenamePath::kPlaceholder},
});

void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.test_name; }

// The path the folder's file system leaves: a file system without the flag or without links
// (a FUSE test root) takes the program further down than its seam does.
RenamePath PathOfFileSystem(const fs::path& folder) {
  if (testing_support::RefusesHardLinks(folder)) return RenamePath::kPlaceholder;
  if (testing_support::RefusesNoReplaceFlag(folder)) return RenamePath::kLink;
  return RenamePath::kNoReplaceFlag;
}

// The call that finally claims a name on each path.
std::string ClaimCall(RenamePath path, bool is_folder) {
  if (path == RenamePath::kNoReplaceFlag) return "renameat2";
  if (is_folder) return "mkdirat";
  return path == RenamePath::kLink ? "linkat" : "openat";
}

struct Race {
  std::string russian;
  std::string latin;
  Entry::Kind kind = Entry::Kind::kFile;
  bool raced = true;  // false: left to the program, to show which path its renames take
  bool intruded = false;
  bool too_late = false;           // the program had the name before this process could create it
  std::vector<std::string> calls;  // each traced call that named it, as strace printed it
};

Race Raced(const std::string& russian, const std::string& latin, Entry::Kind kind) {
  Race race;
  race.russian = russian;
  race.latin = latin;
  race.kind = kind;
  return race;
}

class Spawned {
 public:
  Spawned(std::vector<std::string> args, const fs::path& folder, const fs::path& output,
          int trace_fd) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // LeakSanitizer stops the world with ptrace at exit, which it cannot under strace.
    std::vector<std::string> environment;
    bool asan_options_seen = false;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      std::string setting = *variable;
      if (setting.starts_with("ASAN_OPTIONS=")) {
        setting += ":detect_leaks=0";
        asan_options_seen = true;
      }
      environment.push_back(setting);
    }
    if (!asan_options_seen) environment.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& setting : environment) envp.push_back(setting.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (trace_fd >= 0) posix_spawn_file_actions_adddup2(&actions, trace_fd, 3);
    spawn_error_ = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Spawned() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      (void)Wait();
    }
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  Spawned(Spawned&&) = delete;
  Spawned& operator=(Spawned&&) = delete;

  [[nodiscard]] int spawn_error() const { return spawn_error_; }

  // The exit status, or -1 if it did not exit normally.
  int Wait() {
    int status = 0;
    waited_ = true;
    if (::waitpid(pid_, &status, 0) != pid_ || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = 0;
  int spawn_error_ = 0;
  bool waited_ = false;
};

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class RaceTest : public testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    if (std::string_view(MP3TRANSLIT_STRACE).empty()) {
      MP3TRANSLIT_SKIP_OR_FAIL << "strace is not installed";
    }
    // ptrace may be forbidden (a container without the capability, Yama's ptrace_scope).
    const fs::path output = scratch_.path() / "probe-output";
    Spawned probe({MP3TRANSLIT_STRACE, "-o", "/dev/null", "true"}, scratch_.path(), output, -1);
    if (probe.spawn_error() != 0 || probe.Wait() != 0) {
      MP3TRANSLIT_SKIP_OR_FAIL << "strace cannot trace here: " << ReadAll(output);
    }
  }

  TempFolder folder_;
  TempFolder scratch_;  // outside the raced folder: the program's output, the probe's
};

TEST_P(RaceTest, NameCreatedWhileTheClaimIsHeldSurvivesBesideTheOriginal) {
  const RenamePath fs_path = PathOfFileSystem(folder_.path());
  const RenamePath path = std::max(fs_path, GetParam().own_path);
  if (const int error = testing_support::ErrorCreatingFile(folder_.path(), "Звезда.mp3");
      error != 0) {
    GTEST_SKIP() << "this file system cannot store the name Звезда.mp3: " << std::strerror(error);
  }

  std::vector<Race> races = {Raced("Звезда.mp3", "Zvezda.mp3", Entry::Kind::kFile),
                             Raced("Альбом.mp3", "Al'bom.mp3", Entry::Kind::kFolder)};
  folder_.AddFile("Звезда.mp3", "star");
  folder_.AddFolder("Альбом.mp3");
  folder_.AddFile("Альбом.mp3/Трек.mp3", "track");
  if (testing_support::HoldsSymbolicLinks(folder_.path())) {
    races.push_back(Raced("Ссылка.mp3", "Ssylka.mp3", Entry::Kind::kLink));
    folder_.AddLink("Ссылка.mp3", "Звезда.mp3");
  }
  races.push_back(Raced("Песня.mp3", "Pesnya.mp3", Entry::Kind::kFile));
  races.back().raced = false;
  folder_.AddFile("Песня.mp3", "song");

  std::vector<std::string> args = {MP3TRANSLIT_STRACE, "-qq", "-o", "/dev/fd/3"};
  for (const Race& race : races) {
    args.emplace_back("-P");
    args.push_back(race.latin);
  }
  args.insert(args.end(),
              {"-e", std::string("trace=") + kClaimCalls, "-e",
               std::string("inject=") + kClaimCalls + ":delay_enter=" + kHoldMicroseconds,
               GetParam().binary});

  std::array<int, 2> trace{};
  ASSERT_EQ(::pipe2(trace.data(), O_CLOEXEC), 0);
  const fs::path output = scratch_.path() / "output";
  Spawned run(args, folder_.path(), output, trace[1]);
  ::close(trace[1]);
  ASSERT_EQ(run.spawn_error(), 0);

  // strace writes the start of a call's line as the call is entered, before holding it.
  std::string printed;
  std::size_t line_start = 0;
  for (;;) {
    pollfd ready{trace[0], POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, kRunTimeoutMilliseconds), 1) << "the run does not end";
    std::array<char, 4096> buffer{};
    const ssize_t got = ::read(trace[0], buffer.data(), buffer.size());
    if (got <= 0) break;
    printed.append(buffer.data(), static_cast<std::size_t>(got));
    for (Race& race : races) {
      if (!race.raced || race.intruded ||
          printed.find('"' + race.latin + '"', line_start) == std::string::npos) {
        continue;
      }
      const int fd = ::open((folder_.path() / race.latin).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      race.intruded = true;
      race.too_late = fd < 0;
      if (fd >= 0) {
        constexpr std::string_view kIntruder = "intruder";
        EXPECT_EQ(::write(fd, kIntruder.data(), kIntruder.size()),
                  static_cast<ssize_t>(kIntruder.size()));
        ::close(fd);
      }
    }
    const std::size_t last_newline = printed.rfind('\n');
    if (last_newline != std::string::npos && last_newline + 1 > line_start) {
      line_start = last_newline + 1;
    }
  }
  ::close(trace[0]);
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(ReadAll(output), "") << "the program (or strace) printed something";

  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    for (Race& race : races) {
      if (line.find('"' + race.latin + '"') != std::string::npos) race.calls.push_back(line);
    }
  }

  Tree expected = {{"Pesnya.mp3", {Entry::Kind::kFile, "song"}}};
  for (const Race& race : races) {
    SCOPED_TRACE(race.latin);
    const std::string claim = ClaimCall(path, race.kind == Entry::Kind::kFolder);
    ASSERT_FALSE(race.calls.empty()) << "the program never claimed the name";
    if (!race.raced) {
      const bool claimed = std::any_of(race.calls.begin(), race.calls.end(), [&](const auto& call) {
        return call.starts_with(claim + "(") && call.find("= -1") == std::string::npos;
      });
      EXPECT_TRUE(claimed) << "expected the rename to go through " << claim << ", saw:\n"
                           << printed;
      continue;
    }
    EXPECT_FALSE(race.too_late) << "the program claimed the name before it could be taken";
    // The last call that named it is a claim, refused because the name is taken. Which claim
    // depends on the file system: the kernel refuses a name it already knows before it asks the
    // file system, so on FUSE the flag or a link can be refused that way even where the file
    // system does not know them.
    const std::string& last = race.calls.back();
    const bool is_claim = last.starts_with("renameat2(") || last.starts_with("linkat(") ||
                          last.starts_with("openat(") || last.starts_with("mkdirat(");
    EXPECT_TRUE(is_claim) << "the last call was not a claim:\n" << printed;
    EXPECT_NE(last.find("= -1 EEXIST"), std::string::npos) << last;
    expected[race.latin] = {Entry::Kind::kFile, "intruder"};
  }
  expected["Звезда.mp3"] = {Entry::Kind::kFile, "star"};
  expected["Альбом.mp3"] = {Entry::Kind::kFolder, ""};
  expected["Альбом.mp3/Трек.mp3"] = {Entry::Kind::kFile, "track"};
  if (races.size() == 4) expected["Ссылка.mp3"] = {Entry::Kind::kLink, "Звезда.mp3"};

  const Tree actual = folder_.Read();
  EXPECT_EQ(actual, expected) << "folder holds:\n"
                              << testing_support::Describe(actual) << "expected:\n"
                              << testing_support::Describe(expected) << "strace printed:\n"
                              << printed;
}

INSTANTIATE_TEST_SUITE_P(EveryRenamePath, RaceTest, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<Variant>& param_info) {
                           return std::string(param_info.param.test_name);
                         });

}  // namespace
