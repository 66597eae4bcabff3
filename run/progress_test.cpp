/*
 * Checks when Progress shows its text, what the text says, and that showing it allocates nothing.
 * Time is a variable of this file that the progress reads through FakeClock, so a test moves the
 * clock by assigning to it. ProgressAtZero sets it back to 0, so a test sets its own times after
 * that call. The pace tests look at what their views were shown, while the text cases add no view
 * and call Describe with a time of their own.
 */
#include "progress.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/allocation_count.h"

namespace {

// The time the progress reads, set by each test.
std::int64_t now = 0;
// ProgressClock is a plain function pointer and can carry no state, which is why the time lives
// outside the tests.
std::int64_t FakeClock() { return now; }

// Every text a view was given, in order.
class RecordingView final : public ProgressView {
 public:
  // The text is copied because the view is handed the progress's own buffer, which the next
  // showing overwrites.
  void Show(std::string_view text) override { shown.emplace_back(text); }
  std::vector<std::string> shown;
};

// A progress begun at time 0 over `folders` folders named.
Progress ProgressAtZero(std::size_t folders, bool dry_run = false) {
  // Set before the constructor runs, as that reads the clock for the start of the run.
  now = 0;
  return {&FakeClock, folders, dry_run};
}

TEST(ProgressPaceTest, NothingBeforeTheDelayThenAtMostOnceAnInterval) {
  Progress progress = ProgressAtZero(1);
  RecordingView view;
  progress.AddView(view, {1000, 250});
  progress.BeginFolder();
  progress.FolderListed(10);
  now = 999;
  progress.EntryDone(true);
  EXPECT_TRUE(view.shown.empty());
  EXPECT_FALSE(progress.Shown());
  now = 1000;
  progress.EntryDone(true);
  ASSERT_EQ(view.shown.size(), 1U);
  EXPECT_TRUE(progress.Shown());
  now = 1249;
  progress.EntryDone(true);
  progress.EntryDone(true);
  EXPECT_EQ(view.shown.size(), 1U);
  // The first showing at 1000 made the next one due at 1000 + 250, so 1249 was still too early.
  now = 1250;
  progress.EntryDone(false);
  ASSERT_EQ(view.shown.size(), 2U);
  // Five entries in 1250 ms are 4 a second; the 5 left would take 1.25 s, which is rounded up to
  // 2.
  EXPECT_EQ(view.shown[1], "folder 1/1: 5 done, 4 renamed, 4/s, 5 left here (~2 s)");
}

TEST(ProgressPaceTest, EachViewKeepsItsOwnPace) {
  Progress progress = ProgressAtZero(0);
  RecordingView line;
  RecordingView notification;
  progress.AddView(line, {1000, 250});
  progress.AddView(notification, {4000, 2000});
  // The loop counts in the clock's own variable, and BeginFolder serves only as a call that checks
  // whether a view is due.
  for (now = 0; now <= 8000; now += 50) progress.BeginFolder();
  // The line at 1000, 1250, ... 8000; the notification at 4000, 6000 and 8000.
  EXPECT_EQ(line.shown.size(), 29U);
  EXPECT_EQ(notification.shown.size(), 3U);
}

TEST(ProgressPaceTest, WithoutAViewNothingIsShown) {
  Progress progress = ProgressAtZero(1);
  now = 100000;
  progress.BeginFolder();
  progress.FolderListed(1);
  progress.EntryDone(true);
  progress.EndFolder();
  EXPECT_FALSE(progress.Shown());
}

// A run's steps, and what the text says after them.
struct TextCase {
  const char* name;
  std::size_t named_folders;  // 0: not known (-r)
  bool dry_run;
  std::size_t folders_done;  // whole folders of 10 entries, 5 of them renamed, before
  std::size_t listed;        // the folder at hand: how many it holds (0: none at hand)
  // Each of these counts as renamed, on top of the 5 from every whole folder before.
  std::size_t done_in_folder;
  std::int64_t at;  // when the text is made
  std::string_view text;
};

// GoogleTest prints a case through this, and the suite below names its tests by the result, so the
// names must be unique and hold only letters, digits and underscores.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

// The time left is the entries left times the time per entry so far. TimeLeftInMinutes: 100
// entries in 1000 ms leave 20000 at 10 ms each, or 200 s; that is at least 100, so it is told in
// minutes, rounded up from 3.3 to 4.
const auto kTextCases = std::to_array<TextCase>({
    {"FirstFolderJustBegun", 3, false, 0, 0, 0, 0, "folder 1/3: 0 done, 0 renamed"},
    {"SecondFolderListed", 3, false, 1, 40, 0, 2000,
     "folder 2/3: 10 done, 5 renamed, 5/s, 40 left here (~8 s)"},
    {"TimeLeftRoundedUp", 1, false, 0, 7, 3, 1000,
     "folder 1/1: 3 done, 3 renamed, 3/s, 4 left here (~2 s)"},
    {"TimeLeftInMinutes", 1, false, 0, 20100, 100, 1000,
     "folder 1/1: 100 done, 100 renamed, 100/s, 20000 left here (~4 min)"},
    {"EveryFolderDoneShowsTheLast", 2, false, 2, 0, 0, 4000,
     "folder 2/2: 20 done, 10 renamed, 5/s"},
    {"NumberOfFoldersUnknown", 0, false, 12, 5, 1, 1000,
     "folder 13: 121 done, 61 renamed, 121/s, 4 left here (~1 s)"},
    {"Preview", 1, true, 0, 4, 2, 1000, "folder 1/1: 2 done, 2 to rename, 2/s, 2 left here (~1 s)"},
    {"PreviewNumberOfFoldersUnknown", 0, true, 0, 0, 0, 0, "folder 1: 0 done, 0 to rename"},
    {"NoTimeYetNoRate", 1, false, 0, 6, 2, 0, "folder 1/1: 2 done, 2 renamed, 4 left here"},
});

class ProgressTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(ProgressTextTest, SaysWhereTheRunIs) {
  const TextCase& c = GetParam();
  Progress progress = ProgressAtZero(c.named_folders, c.dry_run);
  for (std::size_t f = 0; f < c.folders_done; ++f) {
    progress.BeginFolder();
    progress.FolderListed(10);
    // Even numbers count as renamed, 5 of the 10.
    for (int e = 0; e < 10; ++e) progress.EntryDone(e % 2 == 0);
    progress.EndFolder();
  }
  // A run over the folders named begins no more than those.
  if (c.named_folders == 0 || c.folders_done < c.named_folders) progress.BeginFolder();
  // Without a listing the progress is not inside a folder, and the text ends before the part about
  // entries left.
  if (c.listed != 0) progress.FolderListed(c.listed);
  const std::size_t calls = c.done_in_folder;
  for (std::size_t e = 0; e < calls; ++e) progress.EntryDone(true);
  std::string text;
  progress.Describe(c.at, text);
  EXPECT_EQ(text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Texts, ProgressTextTest, testing::ValuesIn(kTextCases),
                         testing::PrintToStringParamName());

TEST(ProgressMemoryTest, TellingOfEntriesAndShowingAllocatesNothing) {
  Progress progress = ProgressAtZero(0);
  class CountingView final : public ProgressView {
   public:
    void Show(std::string_view text) override {
      ++shown;
      size = text.size();
    }
    std::size_t shown = 0;
    std::size_t size = 0;
  } view;
  // With no delay and no interval the view is due at every call, so each step below makes a text.
  progress.AddView(view, {0, 0});
  // Counting starts after the constructor has reserved its buffers and looked up the translations,
  // which may allocate.
  testing_support::StartCountingAllocations();
  for (std::size_t f = 0; f < 100; ++f) {
    progress.BeginFolder();
    // At 7 ms an entry, a million left take about 7000 s, so the part in minutes is made too.
    progress.FolderListed(1000000);
    for (std::size_t e = 0; e < 100; ++e) {
      now += 7;
      progress.EntryDone(e % 3 == 0);
    }
    progress.EndFolder();
  }
  EXPECT_EQ(testing_support::StopCountingAllocations(), 0U);
  // Each folder gives 103 calls: its begin, its listing, 100 entries and its end.
  EXPECT_EQ(view.shown, 100U * 103U);
  EXPECT_GT(view.size, 0U);
}

}  // namespace
