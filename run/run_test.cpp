#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "rename_pass.h"
#include "report.h"
#include "tests/support/allocation_count.h"
#include "tests/support/file_system_probe.h"
#include "tests/support/temp_folder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "tests/support/syscall_seam.h"
#endif

namespace {

using testing_support::Describe;
using testing_support::File;
using testing_support::Folder;
using testing_support::Link;
using testing_support::RenamePath;
using testing_support::TempFolder;
using testing_support::Tree;
using testing_support::WorkingFolderScope;

struct NameCase {
  const char* test_name;
  std::string_view name;
  bool taken;
};

const auto kNameCases = std::to_array<NameCase>({
    {"Small", "a.mp3", true},
    {"Capital", "A.MP3", true},
    {"Mixed", "Песня.mP3", true},
    {"OnlyExtension", ".mp3", true},
    {"DoubleExtension", "a.wav.mp3", true},
    {"NoDot", "amp3", false},
    {"BareMp3", "mp3", false},
    {"Empty", "", false},
    {"LongerExtension", "Song.mp3x", false},
    {"ExtensionInMiddle", "Привет.mp3.txt", false},
    {"OtherExtension", "a.mp4", false},
    {"CyrillicErInsteadOfP",
     "a.m\xD1\x80"
     "3",
     false},
    {"TrailingSpace", "a.mp3 ", false},
    {"TrailingDot", "a.mp3.", false},
});

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.test_name; }

class IsMp3NameTest : public testing::TestWithParam<NameCase> {};

TEST_P(IsMp3NameTest, TakesExactlyNamesEndingInDotMp3) {
  EXPECT_EQ(IsMp3Name(GetParam().name), GetParam().taken);
}

INSTANTIATE_TEST_SUITE_P(Names, IsMp3NameTest, testing::ValuesIn(kNameCases),
                         testing::PrintToStringParamName());

class RenamePairsTest : public testing::Test {
 protected:
  void Run(const NameList& found, const NameList& latin) {
    const WorkingFolderScope in_folder(folder_.path());
    platform::Folder working;
    ASSERT_TRUE(working.IsOpen());
    RenamePairs(found, latin, working);
  }

  TempFolder folder_;
};

TEST_F(RenamePairsTest, FirstPairInListOrderGetsASharedName) {
  folder_.AddFile("Мэр.mp3", "mayor");
  folder_.AddFile("Мер.mp3", "measure");
  Run({"Мер.mp3", "Мэр.mp3"}, {"Mer.mp3", "Mer.mp3"});
  EXPECT_EQ(folder_.Read(), (Tree{{"Mer.mp3", File("measure")}, {"Мэр.mp3", File("mayor")}}));
}

TEST_F(RenamePairsTest, TakenNameAndMissingEntryDoNotStopThePass) {
  folder_.AddFile("Zvezda.mp3", "already here");
  folder_.AddFile("Звезда.mp3", "star");
  folder_.AddFile("Луна.mp3", "moon");
  Run({"Звезда.mp3", "Пропал.mp3", "Луна.mp3"}, {"Zvezda.mp3", "Propal.mp3", "Luna.mp3"});
  EXPECT_EQ(folder_.Read(), (Tree{{"Zvezda.mp3", File("already here")},
                                  {"Звезда.mp3", File("star")},
                                  {"Luna.mp3", File("moon")}}));
}

TEST_F(RenamePairsTest, EqualNamesAndEmptyListsChangeNothing) {
  folder_.AddFile("Song.mp3", "song");
  Run({}, {});
  Run({"Song.mp3"}, {"Song.mp3"});
  EXPECT_EQ(folder_.Read(), (Tree{{"Song.mp3", File("song")}}));
}

// The time the progress reads: still, so that its texts hold no rate.
std::int64_t StillClock() { return 0; }

// Each text shown, and whether the Latin name `watched` was on disk when it was shown.
class WatchingView final : public ProgressView {
 public:
  explicit WatchingView(std::filesystem::path watched) : watched_(std::move(watched)) {}
  void Show(std::string_view text) override {
    texts.emplace_back(text);
    on_disk.push_back(std::filesystem::exists(watched_));
  }
  std::vector<std::string> texts;
  std::vector<bool> on_disk;

 private:
  std::filesystem::path watched_;
};

TEST_F(RenamePairsTest, ProgressIsToldOfEachPairOnceItIsDone) {
  folder_.AddFile("Zvezda.mp3", "already here");
  folder_.AddFile("Звезда.mp3", "star");
  folder_.AddFile("Луна.mp3", "moon");
  folder_.AddFile("Song.mp3", "song");
  Progress progress(&StillClock, 1, false);
  WatchingView view(folder_.path() / "Luna.mp3");
  progress.AddView(view, {0, 0});
  const WorkingFolderScope in_folder(folder_.path());
  platform::Folder working;
  ASSERT_TRUE(working.IsOpen());
  RenamePairs({"Звезда.mp3", "Луна.mp3", "Song.mp3"}, {"Zvezda.mp3", "Luna.mp3", "Song.mp3"},
              working, nullptr, false, &progress);
  EXPECT_EQ(view.texts, (std::vector<std::string>{"folder 1/1: 1 done, 0 renamed",
                                                  "folder 1/1: 2 done, 1 renamed",
                                                  "folder 1/1: 3 done, 1 renamed"}));
  // Told once done, never before: Луна only once Luna.mp3 is there. (The renames of a batch all
  // end before any is told, so that Звезда's turn may already see it too.)
  ASSERT_EQ(view.on_disk.size(), 3U);
  EXPECT_TRUE(view.on_disk[1]);
}

TEST_F(RenamePairsTest, ExtraLatinNamesAreIgnored) {
  folder_.AddFile("Да.mp3", "yes");
  Run({"Да.mp3"}, {"Da.mp3", "Net.mp3"});
  EXPECT_EQ(folder_.Read(), (Tree{{"Da.mp3", File("yes")}}));
}

#ifndef _WIN32
int RefuseNoReplace(seam::Call call, const char* /*name*/) {
  return call == seam::Call::kRenameNoReplace ? EINVAL : 0;
}

int RefuseNoReplaceAndLinks(seam::Call call, const char* name) {
  return call == seam::Call::kLink ? EPERM : RefuseNoReplace(call, name);
}
#endif

#ifndef _WIN32
// A rename refused for a reason no look afterwards finds (a disk error, a server that says no) is
// told as refused, never as made because nothing seems to stand in its way.
TEST_F(RenamePairsTest, RenameRefusedForNoVisibleReasonIsToldAsRefused) {
  folder_.AddFile("Звезда.mp3", "star");
  seam::SetHook([](seam::Call call, const char* /*name*/) {
    return call == seam::Call::kRenameNoReplace ? EIO : 0;
  });
  std::vector<platform::RenameOutcome> outcomes;
  {
    const WorkingFolderScope in_folder(folder_.path());
    platform::Folder working;
    RenamePairs({"Звезда.mp3"}, {"Zvezda.mp3"}, working, &outcomes);
  }
  seam::SetHook(nullptr);
  EXPECT_EQ(outcomes, std::vector<platform::RenameOutcome>{platform::RenameOutcome::kFailed});
  EXPECT_EQ(folder_.Read(), (Tree{{"Звезда.mp3", File("star")}}));
}
#endif

// Running out of memory ends the run at once, so the pass must not allocate for a rename: memory
// could then run out with some entries renamed and the rest not. The parameter is the path the
// seam leaves the pass (a file system that refuses more takes it further down).
class RenamePassMemoryTest : public testing::TestWithParam<RenamePath> {
 protected:
  void SetUp() override {
#ifndef _WIN32
    if (GetParam() == RenamePath::kLink) seam::SetHook(RefuseNoReplace);
    if (GetParam() == RenamePath::kPlaceholder) seam::SetHook(RefuseNoReplaceAndLinks);
#endif
  }
#ifndef _WIN32
  void TearDown() override { seam::SetHook(nullptr); }
#endif

  // Renames `count` entries with long names in one pass; returns what the pass allocated. Each
  // name is longer than the one before it, so that a pass that makes room as it meets longer
  // names allocates again and again; every name is too long for a string's own small buffer.
  static std::size_t AllocationsToRename(int count) {
    const TempFolder folder;
    NameList found;
    NameList latin;
    for (int i = 0; i < count; ++i) {
      const std::string number = std::to_string(1000 + i);
      const std::string padding(static_cast<std::size_t>(30 + 4 * i), '_');
      folder.AddFile(number + " Звезда" + padding + ".mp3", number);
      found.Append(number + " Звезда" + padding + ".mp3");
      latin.Append(number + " Zvezda" + padding + ".mp3");
    }
    const WorkingFolderScope in_folder(folder.path());
    platform::Folder working;
    EXPECT_TRUE(working.IsOpen());
    testing_support::StartCountingAllocations();
    RenamePairs(found, latin, working);
    const std::size_t allocations = testing_support::StopCountingAllocations();
    for (const std::string_view name : latin) {
      EXPECT_TRUE(std::filesystem::exists(folder.path() / name)) << name;
    }
    return allocations;
  }
};

TEST_P(RenamePassMemoryTest, AllocatesNoMoreForFiftyRenamesThanForTwo) {
  const std::size_t for_one = AllocationsToRename(1);
  // The pass makes room for the longest names before its first rename: the count sees that.
  EXPECT_GT(for_one, 0U) << "the allocations are not counted";
  // On a share (the tests run on them too) a folder of two renames or more makes the threads
  // that rename side by side, before its first rename: as many for two as for fifty.
  EXPECT_EQ(AllocationsToRename(50), AllocationsToRename(2));
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Paths, RenamePassMemoryTest, testing::Values(RenamePath::kNoReplaceFlag),
                         testing::PrintToStringParamName());
#else
INSTANTIATE_TEST_SUITE_P(Paths, RenamePassMemoryTest,
                         testing::ValuesIn(testing_support::kAllRenamePaths),
                         testing::PrintToStringParamName());
#endif

TEST(BareRun, WorkingFolderThatIsGoneChangesNothingAndReturns) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows does not let a process's working folder be removed";
#endif
  TempFolder parent;
  parent.AddFolder("gone");
  parent.AddFile("Песня.mp3", "song");
  const WorkingFolderScope in_folder(parent.path() / "gone");
  std::filesystem::remove(parent.path() / "gone");
  Report silent(false, false);
  EXPECT_EQ(RunFolders({}, {}, silent), RunEnd::kFinished);
  EXPECT_EQ(parent.Read(), (Tree{{"Песня.mp3", File("song")}}));
}

#ifndef _WIN32
// How many reads of the listing the hook has seen, and which one it fails. One test at a time
// runs, and a hook is a plain function: globals will do.
int listing_reads = 0;
int failing_read = 0;

// A folder of 1000 long names: one read of the listing holds a few hundred, far from all.
class ListingFailureTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string padding(180, '_');
    for (int i = 0; i < 1000; ++i) {
      const std::string number = std::to_string(1000 + i);
      folder_.AddFile(number + " Звезда" + padding + ".mp3", number);
      latin_of_[number + " Звезда" + padding + ".mp3"] = number + " Zvezda" + padding + ".mp3";
    }
    order_ = folder_.ListingOrder();
    before_ = folder_.Read();
  }

  // Runs in the folder with the listing's reads failing as `hook` decides.
  RunEnd RunWithListing(seam::Hook hook) {
    listing_reads = 0;
    seam::SetHook(hook);
    const WorkingFolderScope in_folder(folder_.path());
    Report silent(false, false);
    const RunEnd end = RunFolders({}, {}, silent);
    seam::SetHook(nullptr);
    return end;
  }

  TempFolder folder_;
  std::map<std::string, std::string> latin_of_;
  std::vector<std::string> order_;
  Tree before_;
};

// Fails the read numbered failing_read (from 1) with failing_error, as a disk going bad, a share
// losing its server, or sshfs, whose server refuses to list a folder it has let it open, would.
int failing_error = 0;

int FailOneRead(seam::Call call, const char* /*name*/) {
  if (call != seam::Call::kList) return 0;
  return ++listing_reads == failing_read ? failing_error : 0;
}

struct ReadFailureCase {
  const char* name;
  int read;  // the read that fails, from 1
  int error;
  platform::OpenFailure told;
};

const auto kReadFailureCases = std::to_array<ReadFailureCase>({
    {"FirstReadRefused", 1, EACCES, platform::OpenFailure::kNotPermitted},
    {"LaterReadRefused", 2, EACCES, platform::OpenFailure::kNotPermitted},
    {"LaterReadFails", 2, EIO, platform::OpenFailure::kReadFailed},
});

void PrintTo(const ReadFailureCase& c, std::ostream* out) { *out << c.name; }

class ReadFailureTest : public ListingFailureTest,
                        public testing::WithParamInterface<ReadFailureCase> {
 protected:
  void SetUp() override {
    ListingFailureTest::SetUp();
    failing_read = GetParam().read;
    failing_error = GetParam().error;
  }
};

// The entries a listing gave before it failed are renamed, in listing order, as the names read
// before its end would be; a line says that the folder was not listed to its end. A listing that
// fails at its first read gives nothing: the folder is told as one that cannot be listed.
TEST_P(ReadFailureTest, FolderNamedHasTheNamesReadRenamedAndTheFailureTold) {
  Report report(false, false, true);
  listing_reads = 0;
  seam::SetHook(FailOneRead);
  testing::internal::CaptureStderr();
  const RunEnd end = RunFolders({folder_.path().string()}, {}, report);
  const std::string said = testing::internal::GetCapturedStderr();
  seam::SetHook(nullptr);

  EXPECT_EQ(end, RunEnd::kFinished);
  EXPECT_GE(listing_reads, GetParam().read) << "the listing was not read that far";
  ASSERT_EQ(report.Summaries().size(), 1U);
  if (GetParam().read == 1) {
    EXPECT_TRUE(folder_.Read() == before_) << Describe(folder_.Read());
    EXPECT_EQ(report.Summaries()[0].failure, GetParam().told);
    EXPECT_EQ(report.Summaries()[0].tally[EntryOutcome::kRenamed], 0U);
    return;
  }
  const Tree after = folder_.Read();
  std::size_t renamed = 0;
  while (renamed < order_.size() && after.contains(latin_of_[order_[renamed]])) ++renamed;
  EXPECT_GT(renamed, 0U) << "the names of the first read were not renamed";
  EXPECT_LT(renamed, order_.size()) << "one read held every name: the folder is too small";
  EXPECT_EQ(report.Summaries()[0].tally[EntryOutcome::kRenamed], renamed);
  EXPECT_EQ(report.Summaries()[0].failure, platform::OpenFailure::kNone);
  const std::string line = "mp3translit: cannot list '" + folder_.path().string() +
                           "' to its end: " + std::string(ReasonFor(GetParam().told)) + "\n";
  EXPECT_EQ(said, line);
}

// Every folder named is checked before the first rename anywhere; a listing that fails at once
// fails the check, as a folder that cannot be opened does. One that fails later cannot be seen
// without reading it all, and is told during the run.
TEST_P(ReadFailureTest, CheckOfAFolderNamedReadsTheStartOfItsListing) {
  listing_reads = 0;
  seam::SetHook(FailOneRead);
  const platform::OpenFailure checked = CheckFolder(folder_.path().string());
  seam::SetHook(nullptr);
  EXPECT_EQ(checked, GetParam().read == 1 ? GetParam().told : platform::OpenFailure::kNone);
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadFailureTest, testing::ValuesIn(kReadFailureCases),
                         testing::PrintToStringParamName());

// With -r, a subfolder whose listing is refused (sshfs opens it, then its server will not list
// it) is told and left as it is, with what is below it; the rest of the tree is done.
TEST(SubfolderListingFailureTest, RefusedSubfolderIsToldAndTheRestOfTheTreeIsDone) {
  TempFolder top;
  if (testing_support::ShowsServerLinksAsFolders(top.path())) {
    GTEST_SKIP() << "on SMB -r enters no subfolder (ShareTreeTest plays that)";
  }
  top.AddFile("Звезда.mp3", "star");
  top.AddFolder("Первая");
  top.AddFile("Первая/Песня.mp3", "first");
  top.AddFolder("Первая/Глубже");
  top.AddFile("Первая/Глубже/Кино.mp3", "deep");
  top.AddFolder("Вторая");
  top.AddFile("Вторая/Песня.mp3", "second");
  const std::vector<std::string> order = top.ListingOrder();
  const bool refused_listed_first = std::find(order.begin(), order.end(), "Первая") <
                                    std::find(order.begin(), order.end(), "Вторая");

  // "Первая" is refused. Each listing takes two reads (its entries, then the end): its first
  // read follows the top folder's two, and, when it is listed second, the other folder's two.
  failing_read = refused_listed_first ? 3 : 5;
  failing_error = EACCES;
  listing_reads = 0;
  Report report(false, false, true);
  seam::SetHook(FailOneRead);
  const RunEnd end = RunFolders({top.path().string()}, {false, true}, report);
  seam::SetHook(nullptr);

  EXPECT_EQ(end, RunEnd::kFinished);
  const Tree expected = {{"Zvezda.mp3", File("star")},
                         {"Первая", testing_support::Folder()},
                         {"Первая/Песня.mp3", File("first")},
                         {"Первая/Глубже", testing_support::Folder()},
                         {"Первая/Глубже/Кино.mp3", File("deep")},
                         {"Вторая", testing_support::Folder()},
                         {"Вторая/Pesnya.mp3", File("second")}};
  EXPECT_TRUE(top.Read() == expected) << Describe(top.Read());
  ASSERT_EQ(report.Summaries().size(), 1U);
  EXPECT_EQ(report.Summaries()[0].failure, platform::OpenFailure::kNone);
  EXPECT_EQ(report.Summaries()[0].tally.folders_not_listed, 1U);
}

// The progress counts each folder of a tree as it is begun, and tells how many of its entries are
// left once it is listed.
TEST(RunProgressTest, TreeHasEachFolderCountedAndItsEntriesLeftTold) {
  TempFolder top;
  if (testing_support::ShowsServerLinksAsFolders(top.path())) {
    GTEST_SKIP() << "on SMB -r enters no subfolder (ShareTreeTest plays that)";
  }
  top.AddFile("Звезда.mp3", "star");
  top.AddFolder("Первая");
  top.AddFile("Первая/Песня.mp3", "first");
  top.AddFile("Первая/Кино.mp3", "film");
  top.AddFolder("Первая/Пустая");
  Progress progress(&StillClock, 0, false);
  WatchingView view(top.path());
  progress.AddView(view, {0, 0});
  Report report(false, false);
  RunSettings settings{false, true};
  settings.progress = &progress;
  ASSERT_EQ(RunFolders({top.path().string()}, settings, report), RunEnd::kFinished);
  const std::vector<std::string>& texts = view.texts;
  EXPECT_NE(std::find(texts.begin(), texts.end(), "folder 1: 0 done, 0 renamed, 1 left here"),
            texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "folder 2: 1 done, 1 renamed, 2 left here"),
            texts.end());
  EXPECT_EQ(texts.back(), "folder 3: 3 done, 3 renamed");
}

// A folder named twice, or one that cannot be opened, is passed over, but counted: the last
// folder named is the last of the count.
TEST(RunProgressTest, FoldersNamedThatArePassedOverAreCounted) {
  TempFolder top;
  top.AddFolder("Альбом");
  top.AddFile("Альбом/Песня.mp3", "song");
  const std::string album = (top.path() / "Альбом").string();
  Progress progress(&StillClock, 3, false);
  WatchingView view(top.path());
  progress.AddView(view, {0, 0});
  Report report(false, false);
  RunSettings settings;
  settings.progress = &progress;
  ASSERT_EQ(RunFolders({album, (top.path() / "Нет").string(), album + "/"}, settings, report),
            RunEnd::kFinished);
  ASSERT_FALSE(view.texts.empty());
  // A file system that cannot tell a folder's identity does the folder named twice twice; the
  // count is the same either way.
  EXPECT_TRUE(view.texts.back().starts_with("folder 3/3: ")) << view.texts.back();
}

// The working folder, run without arguments, as a folder named: what was read before the failure
// is renamed, and no entry after it.
TEST_F(ListingFailureTest, ListingThatFailsPartwayStillRenamesTheNamesReadBeforeIt) {
  failing_read = 2;
  failing_error = EIO;
  EXPECT_EQ(RunWithListing(FailOneRead), RunEnd::kFinished);

  // The first entries in listing order have their Latin names, and no entry after them.
  const Tree after = folder_.Read();
  std::size_t renamed = 0;
  while (renamed < order_.size() && after.contains(latin_of_[order_[renamed]])) ++renamed;
  EXPECT_GT(renamed, 0U) << "the names of the first read were not renamed";
  EXPECT_LT(renamed, order_.size()) << "one read held every name: the folder is too small";
  Tree expected;
  for (std::size_t i = 0; i < order_.size(); ++i) {
    const std::string& name = i < renamed ? latin_of_[order_[i]] : order_[i];
    expected[name] = File(order_[i].substr(0, 4));
  }
  EXPECT_TRUE(after == expected) << renamed << " entries renamed, then:\n" << Describe(after);
}

// Fails the read numbered failing_read (from 1) for want of kernel memory.
int RunOutOfMemoryAtOneRead(seam::Call call, const char* /*name*/) {
  if (call != seam::Call::kList) return 0;
  return ++listing_reads == failing_read ? ENOMEM : 0;
}

// Unlike any other failure of the listing, memory running out ends the run as memory running out
// anywhere before the first rename does: with nothing renamed, whether names were read or not.
TEST_F(ListingFailureTest, ListingThatRunsOutOfMemoryRenamesNothingAndSaysSo) {
  for (const int read : {1, 2}) {
    SCOPED_TRACE("read " + std::to_string(read) + " of the listing fails");
    failing_read = read;
    EXPECT_EQ(RunWithListing(RunOutOfMemoryAtOneRead), RunEnd::kOutOfMemory);
    EXPECT_GE(listing_reads, read) << "the listing was not read that far";
    EXPECT_TRUE(folder_.Read() == before_) << Describe(folder_.Read());
  }
}

// The folder that the hook below puts a symbolic link to in place of a subfolder, just before the
// run opens that subfolder, as another program could at that moment.
std::filesystem::path link_target;

int SwapSubfolderForALink(seam::Call call, const char* name) {
  if (call != seam::Call::kOpen || (seam::OpenFlags() & O_DIRECTORY) == 0 ||
      std::string_view(name) != "Диск") {
    return 0;
  }
  std::filesystem::rename("Диск", "Диск, moved away");
  std::filesystem::create_directory_symlink(link_target, "Диск");
  return 0;
}

// With --recursive the run never leaves the tree: a subfolder swapped for a symbolic link to a
// folder outside between the listing and its turn is told as not listed, and what the link leads
// to keeps its names.
TEST(RecursiveRun, SubfolderSwappedForALinkMidRunIsNotFollowed) {
  const TempFolder root;
  if (!testing_support::HoldsSymbolicLinks(root.path())) {
    GTEST_SKIP() << "this file system has no symbolic links";
  }
  root.AddFolder("tree");
  root.AddFolder("tree/Диск");
  root.AddFile("tree/Диск/Песня.mp3", "song");
  root.AddFolder("outside");
  root.AddFile("outside/Тайна.mp3", "secret");
  link_target = root.path() / "outside";
  Report report(false, false, true);
  seam::SetHook(SwapSubfolderForALink);
  RunEnd end{};
  {
    const WorkingFolderScope in_folder(root.path() / "tree");
    end = RunFolders({}, {false, true}, report);
  }
  seam::SetHook(nullptr);
  EXPECT_EQ(end, RunEnd::kFinished);
  // The link is there, not followed; its target is not read back, which sshfs refuses.
  EXPECT_TRUE(std::filesystem::is_symlink(root.path() / "tree/Диск"));
  EXPECT_TRUE(std::filesystem::exists(root.path() / "outside/Тайна.mp3")) << Describe(root.Read());
  EXPECT_TRUE(std::filesystem::exists(root.path() / "tree/Диск, moved away/Песня.mp3"));
  ASSERT_EQ(report.Summaries().size(), 1U);
  EXPECT_EQ(report.Summaries()[0].tally.folders_not_listed, 1U);
}
// A tree on a share whose server holds a symbolic link to a folder beside the folder named, and
// a real subfolder, run with --recursive from the folder above both.
struct ShareTreeCase {
  const char* name;
  const char* type;        // the file system type the mount table gives the folders
  bool links_followed;     // the client shows the server's links as what they lead to
  bool enters_subfolders;  // whether a subfolder is still entered there
};

void PrintTo(const ShareTreeCase& c, std::ostream* out) { *out << c.name; }

const auto kShareTrees = std::to_array<ShareTreeCase>({
    {"Smbnetfs", "fuse.smbnetfs", true, false},
    {"Gvfs", "fuse.gvfsd-fuse", true, false},
    {"KernelSmb", "smb3", true, false},
    // Elsewhere a link shows as a link, and only the link is left alone.
    {"Sshfs", "fuse.sshfs", false, true},
});

class ShareTreeTest : public testing::TestWithParam<ShareTreeCase> {
 protected:
  void SetUp() override {
    // It plays the share's client over a folder of the local disk; a FUSE file system of its own
    // would answer for the links itself (sshfs refuses to read one back as the test runs).
    if (testing_support::MountTypeOf(folder_.path()).starts_with("fuse.")) {
      GTEST_SKIP() << "plays an SMB client over a local folder; this one is on "
                   << testing_support::MountTypeOf(folder_.path());
    }
    if (!testing_support::HoldsSymbolicLinks(folder_.path())) {
      GTEST_SKIP() << "this file system has no symbolic links";
    }
    folder_.AddFolder("T");
    folder_.AddFolder("T/Кино");
    folder_.AddFolder("T/Кино/Настоящая");
    folder_.AddFile("T/Кино/Настоящая/Звезда.mp3", "star");
    folder_.AddLink("T/Кино/Ссылка", "../Другое");
    folder_.AddFolder("T/Другое");
    folder_.AddFile("T/Другое/Песня.mp3", "song");
    WriteMountInfo(GetParam().type);
  }
  void TearDown() override {
    seam::SetMountTable(nullptr);
    seam::SetLinksFollowed(false);
  }

  // A mount table in which the test's folders are on a file system of type `type`, behind a
  // line of another mount, written where the seam reads it in place of the system's.
  void WriteMountInfo(const std::string& type) {
    struct stat status {};
    ASSERT_EQ(::stat((folder_.path() / "T").c_str(), &status), 0);
    mount_info_ = (table_.path() / "mountinfo").string();
    std::ofstream(mount_info_) << "22 1 0:999 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                               << "51 22 " << major(status.st_dev) << ':' << minor(status.st_dev)
                               << " / /mnt/share rw,nosuid,nodev,relatime shared:7 - " << type
                               << " server rw,user_id=0,group_id=0,allow_other\n";
  }

  RunEnd RunRecursively() {
    const WorkingFolderScope in_folder(folder_.path() / "T");
    seam::SetMountTable(mount_info_.c_str());
    seam::SetLinksFollowed(GetParam().links_followed);
    Report report(false, false);
    return RunFolders({"Кино"}, RunSettings{false, true}, report);
  }

  TempFolder folder_;
  TempFolder table_;
  std::string mount_info_;
};

// `mp3translit -r T/Кино` on SMB once renamed T/Другое/Песня.mp3 through T/Кино/Ссылка: the
// server follows the link, and the client shows it as a folder, so there no subfolder is entered.
TEST_P(ShareTreeTest, RunNeverLeavesTheTreeThroughALinkShownAsAFolder) {
  EXPECT_EQ(RunRecursively(), RunEnd::kFinished);
  Tree expected = {
      {"T", Folder()},
      {"T/Кино", Folder()},
      {"T/Кино/Настоящая", Folder()},
      {"T/Кино/Ссылка", Link("../Другое")},
      {"T/Другое", Folder()},
      {"T/Другое/Песня.mp3", File("song")},
  };
  if (GetParam().enters_subfolders) {
    expected["T/Кино/Настоящая/Zvezda.mp3"] = File("star");
  } else {
    expected["T/Кино/Настоящая/Звезда.mp3"] = File("star");
  }
  const Tree actual = folder_.Read();
  EXPECT_EQ(actual, expected) << Describe(actual);
}

INSTANTIATE_TEST_SUITE_P(Shares, ShareTreeTest, testing::ValuesIn(kShareTrees),
                         testing::PrintToStringParamName());

// The names the platform layer asked the status of (fstatat of a name).
std::set<std::string> names_looked_at;

int NoteStatusCall(seam::Call call, const char* name) {
  if (call == seam::Call::kStat) names_looked_at.emplace(name);
  return 0;
}

// How a recursive run learns which entries are subfolders.
struct ListedKindCase {
  const char* name;
  bool kinds_unknown;         // the listing gives every kind as DT_UNKNOWN
  const char* played_type;    // the file system the mount table gives the folders, if any
  bool looks_at_every_entry;  // a status call for each entry, where the file system is local
};

void PrintTo(const ListedKindCase& c, std::ostream* out) { *out << c.name; }

const auto kListedKindCases = std::to_array<ListedKindCase>({
    // The kernel's own file systems give each entry's kind in the listing: no call is needed.
    {"KindsListed", false, nullptr, false},
    {"KindsUnknown", true, nullptr, true},
    // A FUSE program fills the kinds in as it likes: the status call decides there.
    {"FuseFileSystem", false, "fuse.sshfs", true},
});

class ListedKindTest : public testing::TestWithParam<ListedKindCase> {
 protected:
  void SetUp() override {
    if (!testing_support::HoldsSymbolicLinks(folder_.path())) {
      GTEST_SKIP() << "this file system has no symbolic links";
    }
    folder_.AddFolder("T");
    folder_.AddFolder("T/Кино");
    folder_.AddFile("T/Кино/Звезда.mp3", "star");
    folder_.AddFile("T/Обложка.jpg", "cover");
    folder_.AddFile("T/Песня.mp3", "song");
    // A folder with a name the run gives a Latin form: entered under its new name.
    folder_.AddFolder("T/Диск.mp3");
    folder_.AddFile("T/Диск.mp3/Трек.mp3", "track");
    // A link to a folder outside the tree is no subfolder.
    folder_.AddFolder("Другое");
    folder_.AddFile("Другое/Тайна.mp3", "secret");
    folder_.AddLink("T/Ссылка", "../Другое");
    std::error_code unread;
    (void)std::filesystem::read_symlink(folder_.path() / "T/Ссылка", unread);
    if (unread) {
      // sshfs refuses to read back a link whose target begins with "..".
      GTEST_SKIP() << "this file system does not show a link's target: " << unread.message();
    }
  }
  void TearDown() override {
    seam::SetHook(nullptr);
    seam::SetListedKindsUnknown(false);
    seam::SetMountTable(nullptr);
  }

  void RunRecursively() {
    std::string mount_info;
    if (GetParam().played_type != nullptr) {
      struct stat status {};
      ASSERT_EQ(::stat((folder_.path() / "T").c_str(), &status), 0);
      mount_info = (table_.path() / "mountinfo").string();
      std::ofstream(mount_info) << "51 22 " << major(status.st_dev) << ':' << minor(status.st_dev)
                                << " / /mnt/share rw,relatime - " << GetParam().played_type
                                << " server rw,user_id=0,group_id=0\n";
      seam::SetMountTable(mount_info.c_str());
    }
    seam::SetListedKindsUnknown(GetParam().kinds_unknown);
    names_looked_at.clear();
    seam::SetHook(NoteStatusCall);
    const WorkingFolderScope in_folder(folder_.path() / "T");
    Report report(false, false);
    EXPECT_EQ(RunFolders({}, RunSettings{false, true}, report), RunEnd::kFinished);
    seam::SetHook(nullptr);
  }

  TempFolder folder_;
  TempFolder table_;
};

TEST_P(ListedKindTest, SubfoldersAreEnteredAndLinksAndFilesAreNot) {
  RunRecursively();
  const Tree expected = {
      {"T", Folder()},
      {"T/Кино", Folder()},
      {"T/Кино/Zvezda.mp3", File("star")},
      {"T/Обложка.jpg", File("cover")},
      {"T/Pesnya.mp3", File("song")},
      {"T/Disk.mp3", Folder()},
      {"T/Disk.mp3/Trek.mp3", File("track")},
      {"T/Ссылка", Link("../Другое")},
      {"Другое", Folder()},
      {"Другое/Тайна.mp3", File("secret")},
  };
  const Tree actual = folder_.Read();
  EXPECT_EQ(actual, expected) << Describe(actual);
}

TEST_P(ListedKindTest, StatusCallsOnlyWhereTheListingCannotTell) {
  RunRecursively();
  const std::set<std::string> entries = {"Кино",   "Обложка.jpg", "Песня.mp3", "Диск.mp3",
                                         "Ссылка", "Звезда.mp3",  "Трек.mp3"};
  std::set<std::string> looked_at;
  std::ranges::set_intersection(entries, names_looked_at,
                                std::inserter(looked_at, looked_at.begin()));
  // The test's own folder may be on FUSE (tests/scripts/test-fuse.sh: "fuse" for bindfs,
  // "fuseblk" for exfat-fuse): then every entry is asked.
  const bool on_fuse = testing_support::MountTypeOf(folder_.path()).starts_with("fuse");
  if (GetParam().looks_at_every_entry || on_fuse) {
    EXPECT_EQ(looked_at, entries);
  } else {
    EXPECT_EQ(looked_at, std::set<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ListedKindTest, testing::ValuesIn(kListedKindCases),
                         testing::PrintToStringParamName());
#endif

}  // namespace
