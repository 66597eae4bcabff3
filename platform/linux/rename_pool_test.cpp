// The renames of a batch (Folder::RenameAll): side by side where every call waits on a server,
// with the outcomes of one after another, and on a local disk on the calling thread alone. The
// seam plays the share: FUSE's file system type, no RENAME_NOREPLACE and no links (the
// placeholder path, as on sshfs), and a wait in every call that changes a name.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform.h"
#include "tests/support/file_system_probe.h"
#include "tests/support/syscall_seam.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::RenameOutcome;
using seam::Call;
using testing_support::File;
using testing_support::TempFolder;
using testing_support::Tree;
using testing_support::WorkingFolderScope;

// The entries whose old names start so are slow to open: the first step of their renames waits,
// so that a later rename that does not wait for theirs overtakes them.
constexpr std::string_view kSlow = "slow ";

// Calls in the order they were made, from every thread: "rename NAME" for the step of a rename
// to NAME, "other NAME" for any other call naming NAME.
std::mutex calls_mutex;
std::vector<std::string> calls;

// Plays a share reached through FUSE that knows neither the flag nor links, whose every change
// waits on its server. Runs on every thread that renames.
int Share(Call call, const char* name) {
  if (call == Call::kRenameNoReplace) return EINVAL;
  if (call == Call::kLink) return EPERM;
  const std::string_view named(name);
  if (call == Call::kOpen && named.starts_with(kSlow)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  if (call == Call::kCreateExclusive || call == Call::kMakeNode || call == Call::kRename ||
      call == Call::kUnlink) {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  const std::lock_guard<std::mutex> lock(calls_mutex);
  calls.emplace_back(std::string(call == Call::kRename ? "rename " : "other ") + name);
  return 0;
}

// Whether the file system takes names that differ in letter case for one name, asked in a folder
// of its own: a share may keep the probe a while after its removal (rclone).
bool IgnoresLetterCase() {
  const TempFolder probed;
  probed.AddFile("case probe", "");
  struct stat status {};
  return ::stat((probed.path() / "CASE PROBE").c_str(), &status) == 0;
}

// The threads of this process.
std::size_t ThreadCount() {
  std::size_t threads = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] != '.') ++threads;
  }
  ::closedir(tasks);
  return threads;
}

// Whether the folder is on a share or FUSE file system, as the kernel tells (the tests run on
// them too: tests/scripts/test-net.sh).
bool IsOnAShare(const std::string& path) {
  struct statfs status {};
  if (::statfs(path.c_str(), &status) != 0) return false;
  const auto magic = static_cast<unsigned long>(status.f_type) & 0xFFFFFFFFUL;
  return magic == 0x65735546UL || magic == 0xFF534D42UL || magic == 0xFE534D42UL ||
         magic == 0x6969UL;
}

// One pair of a batch: the entry's old name and content, its new name, and what must become of it.
struct Pair {
  std::string from;
  std::string to;
  RenameOutcome expected = RenameOutcome::kRenamed;
};

struct BatchCase {
  const char* name;
  std::vector<Pair> pairs;  // given in this order, after `fillers` of their own
  std::size_t fillers = 0;  // pairs without a contest before them, to place them in the batch
  // A step (see `calls`), and a name that no call may name before that step has been made.
  std::vector<std::string> in_order = {};
  // The last pair finds its name taken where the file system ignores letter case (Samba).
  bool last_taken_where_case_is_ignored = false;
};

void PrintTo(const BatchCase& c, std::ostream* out) { *out << c.name; }

class RenameAllTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::lock_guard<std::mutex> lock(calls_mutex);
    calls.clear();
  }
  void TearDown() override {
    seam::SetHook(nullptr);
    seam::SetShownOnFuse(false);
    seam::SetMountTable(nullptr);
  }

  // Renames `pairs` in batches of the most RenameAll takes, as the rename pass hands them over;
  // `threads` is set to the most threads seen while the folder was open.
  std::vector<RenameOutcome> RenameAll(const std::vector<Pair>& pairs, std::size_t& threads) {
    const WorkingFolderScope in_folder(folder_.path());
    std::vector<RenameOutcome> outcomes(pairs.size(), RenameOutcome::kFailed);
    std::vector<std::string> from;
    std::vector<std::string> to;
    for (const Pair& pair : pairs) {
      from.push_back(pair.from);
      to.push_back(pair.to);
    }
    threads = 0;
    {
      platform::Folder working;
      EXPECT_TRUE(working.IsOpen());
      for (std::size_t first = 0; first < pairs.size();
           first += platform::Folder::kRenamesPerBatch) {
        const std::size_t size = std::min(platform::Folder::kRenamesPerBatch, pairs.size() - first);
        working.RenameAll(std::span(from).subspan(first, size), std::span(to).subspan(first, size),
                          std::span(outcomes).subspan(first, size));
        threads = std::max(threads, ThreadCount());
      }
    }
    return outcomes;
  }

  TempFolder folder_;
};

std::vector<Pair> Fillers(std::size_t count) {
  std::vector<Pair> fillers;
  for (std::size_t i = 0; i < count; ++i) {
    fillers.push_back(
        {"Песня " + std::to_string(i) + ".mp3", "Pesnya " + std::to_string(i) + ".mp3"});
  }
  return fillers;
}

// Each entry holds its own old name, so that the tree shows which entry bears which name.
Tree Before(const std::vector<Pair>& pairs) {
  Tree before;
  for (const Pair& pair : pairs) before[pair.from] = File(pair.from);
  return before;
}

Tree After(const std::vector<Pair>& pairs) {
  Tree after;
  for (const Pair& pair : pairs) after[pair.from] = File(pair.from);
  for (const Pair& pair : pairs) {
    if (pair.expected != RenameOutcome::kRenamed) continue;
    after.erase(pair.from);
    after[pair.to] = File(pair.from);
  }
  return after;
}

class ContestTest : public RenameAllTest, public testing::WithParamInterface<BatchCase> {};

const auto kContests = std::to_array<BatchCase>({
    // Two entries want one name: the first listed gets it, though it is slow, and the later one
    // finds it taken by it.
    {"SameNewName",
     {{"slow Звезда.mp3", "Zvezda.mp3"}, {"Звезда!.mp3", "Zvezda.mp3", RenameOutcome::kNameTaken}},
     10},
    // The same across two batches: the first batch ends before the second begins.
    {"SameNewNameAcrossBatches",
     {{"slow Звезда.mp3", "Zvezda.mp3"}, {"Звезда!.mp3", "Zvezda.mp3", RenameOutcome::kNameTaken}},
     platform::Folder::kRenamesPerBatch - 1},
    // One entry's new name is another's old one, listed after it: the first finds its name taken
    // by the second, which is still there, as one rename after another would.
    {"NewNameIsALaterEntrysOldName",
     {{"slow Звезда.mp3", "Zvezda.mp3", RenameOutcome::kNameTaken}, {"Zvezda.mp3", "Zvezda 2.mp3"}},
     10},
    // A case-insensitive share takes these for one name: the later claim must come after the
    // first rename, whatever this file system makes of them.
    {"NamesThatDifferInLetterCase",
     {{"slow Звезда.mp3", "Zvezda.mp3"}, {"ЗВЕЗДА.mp3", "ZVEZDA.mp3"}},
     10,
     {"rename Zvezda.mp3", "ZVEZDA.mp3"},
     true},
    // sshfs -o workaround=rename moves a taken name aside under it and eight digits, which the
    // first rename's clean-up looks for: the later one must not be under way meanwhile.
    {"NameAndItsMovedAsideForm",
     {{"slow Звезда.mp3", "Zvezda.mp3"}, {"Звезда 12345678.mp3", "Zvezda.mp312345678"}},
     10,
     {"rename Zvezda.mp3", "Zvezda.mp312345678"}},
});

TEST_P(ContestTest, OutcomesAreThoseOfOneRenameAfterAnother) {
  const BatchCase& c = GetParam();
  std::vector<Pair> pairs = Fillers(c.fillers);
  pairs.insert(pairs.end(), c.pairs.begin(), c.pairs.end());
  if (c.last_taken_where_case_is_ignored && IgnoresLetterCase()) {
    pairs.back().expected = RenameOutcome::kNameTaken;
  }
  // More behind them, so that free threads are there to overtake the slow one.
  const std::vector<Pair> more = Fillers(c.fillers + 40);
  pairs.insert(pairs.end(), more.begin() + static_cast<std::ptrdiff_t>(c.fillers), more.end());
  ASSERT_EQ(folder_.Make(Before(pairs)), "");
  seam::SetShownOnFuse(true);
  seam::SetHook(Share);

  std::size_t threads = 0;
  const std::vector<RenameOutcome> outcomes = RenameAll(pairs, threads);

  // rclone's renames go one after another (a look and the rename, which side by side only slows).
  if (!testing_support::IsOnRcloneMount(folder_.path())) {
    EXPECT_GT(threads, 1U) << "the renames on a share did not go side by side";
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(outcomes[i], pairs[i].expected) << pairs[i].from << " -> " << pairs[i].to;
  }
  const Tree actual = folder_.Read();
  const Tree expected = After(pairs);
  EXPECT_EQ(actual, expected) << "folder holds:\n"
                              << testing_support::Describe(actual) << "expected:\n"
                              << testing_support::Describe(expected);
  if (c.in_order.empty()) return;
  const std::lock_guard<std::mutex> lock(calls_mutex);
  const auto step = std::find(calls.begin(), calls.end(), c.in_order[0]);
  const auto named = std::find_if(calls.begin(), calls.end(), [&](const std::string& call) {
    return call.substr(call.find(' ') + 1) == c.in_order[1];
  });
  ASSERT_NE(step, calls.end()) << c.in_order[0];
  ASSERT_NE(named, calls.end()) << c.in_order[1];
  EXPECT_LT(step, named) << *named << " came before " << c.in_order[0];
}

INSTANTIATE_TEST_SUITE_P(Contests, ContestTest, testing::ValuesIn(kContests),
                         testing::PrintToStringParamName());

// A local disk answers at once: its renames stay on the calling thread, the flag's and the
// placeholder's alike; on a share (a real one, where the tests run on one, or one the seam
// plays) they go side by side.
struct WhereCase {
  const char* name;
  bool shown_on_fuse;
  bool refuses_flag;
  const char* mount_type = nullptr;  // the folder's type in a table of mounts played, if any
};

class ThreadTest : public RenameAllTest, public testing::WithParamInterface<WhereCase> {};

const auto kWheres = std::to_array<WhereCase>({
    {"LocalWithTheFlag", false, false},
    {"LocalWithoutTheFlag", false, true},
    {"Share", true, true},
    // rclone's renames (a look, then the rename) only slow down side by side.
    {"Rclone", true, true, "fuse.rclone"},
});

void PrintTo(const WhereCase& c, std::ostream* out) { *out << c.name; }

int RefuseTheFlag(Call call, const char* /*name*/) {
  return call == Call::kRenameNoReplace ? EINVAL : 0;
}

TEST_P(ThreadTest, ThreadsStartOnlyWhereEveryCallWaitsOnAServer) {
  const WhereCase& c = GetParam();
  const std::vector<Pair> pairs = Fillers(100);
  ASSERT_EQ(folder_.Make(Before(pairs)), "");
  seam::SetShownOnFuse(c.shown_on_fuse);
  if (c.refuses_flag) seam::SetHook(RefuseTheFlag);
  const TempFolder table_folder;
  std::string table;
  if (c.mount_type != nullptr) {
    struct stat status {};
    ASSERT_EQ(::stat(folder_.path().c_str(), &status), 0);
    table_folder.AddFile("mountinfo", "40 20 " + std::to_string(major(status.st_dev)) + ":" +
                                          std::to_string(minor(status.st_dev)) + " / " +
                                          folder_.path().string() + " rw - " + c.mount_type +
                                          " remote: rw\n");
    table = (table_folder.path() / "mountinfo").string();
    seam::SetMountTable(table.c_str());
  }
  const std::size_t before = ThreadCount();
  ASSERT_GT(before, 0U) << "/proc/self/task cannot be read";

  std::size_t threads = 0;
  const std::vector<RenameOutcome> outcomes = RenameAll(pairs, threads);

  if ((c.shown_on_fuse || IsOnAShare(folder_.path())) && c.mount_type == nullptr &&
      !testing_support::IsOnRcloneMount(folder_.path())) {
    EXPECT_GT(threads, before);
  } else {
    EXPECT_EQ(threads, before) << "a thread was started for renames on a local disk";
  }
#ifndef __SANITIZE_THREAD__  // ThreadSanitizer starts a thread of its own beside the first
  EXPECT_EQ(ThreadCount(), before) << "the threads outlived the folder";
#endif
  EXPECT_EQ(outcomes, std::vector<RenameOutcome>(pairs.size(), RenameOutcome::kRenamed));
  EXPECT_EQ(folder_.Read(), After(pairs));
}

INSTANTIATE_TEST_SUITE_P(Wheres, ThreadTest, testing::ValuesIn(kWheres),
                         testing::PrintToStringParamName());

}  // namespace
