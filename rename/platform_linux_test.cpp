/*
 * Runs the renaming and listing of `platform::WorkingFolder` on real temporary folders while a
 * hook stands in for awkward file systems, rival processes and failing calls. A test fills its
 * folder and sets `faults`; the hook consults these as the system calls are made. The test then
 * compares the outcome and the whole folder tree with what it expects. The rename tests run once
 * for each way of claiming a new name, so all three must give the same results. `faults` is shared
 * state, reset before the hook is installed for each test.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform.h"
#include "testing/file_system_probe.h"
#include "testing/syscall_seam.h"
#include "testing/temp_folder.h"

namespace {

using platform::RenameOutcome;
using seam::Call;
using testing_support::Entry;
using testing_support::TempFolder;
using testing_support::Tree;
using testing_support::WorkingFolderScope;

// Which of the three ways of renaming without replacing the file system leaves us.
enum class RenamePath { kNoReplaceFlag, kLink, kPlaceholder };

// What the hook does besides refusing what the path's file system refuses. One test at a time
// runs, so plain globals are enough; the fixture resets them.
struct Faults {
  RenamePath path = RenamePath::kNoReplaceFlag;
  // Plays another process that creates this name just before the call that claims it.
  std::string intruder_name;
  // Makes this call fail with this errno (after the intruder, if any, has acted), for any name
  // or only for failing_name.
  Call failing_call = Call::kList;
  // 0 switches the injected failure off, whatever `failing_call` holds.
  int failing_error = 0;
  std::string failing_name;
  // Runs instead of failing_error's plain refusal: replaces our placeholder with a stranger's.
  bool replace_placeholder_before_failing = false;
  // Counted even when the call is then made to fail.
  int list_calls = 0;
};
Faults faults;

// The calls that can bring a new name into being without replacing one. A plain rename is left
// out: it gives up the old name after the claim, too late for an intruder.
bool IsClaim(Call call) {
  return call == Call::kRenameNoReplace || call == Call::kLink || call == Call::kCreateExclusive ||
         call == Call::kMakeFolder;
}

// A relative name lands in the process's working folder, so the hook can call this with the bare
// names it is given. Existing content is overwritten.
void WriteFile(const std::string& name, const std::string& content) {
  std::ofstream(name, std::ios::binary) << content;
}

// Returns the errno to fail the call with, or 0 to let it go ahead. The order matters: the
// intruder acts first, even if the same call is then refused. With kPlaceholder, the no-replace
// rename to "Zvezda.mp3" creates the intruder and still gets EINVAL, so the later claims meet a
// name already taken.
int Hook(Call call, const char* name) {
  if (call == Call::kList) ++faults.list_calls;
  if (IsClaim(call) && !faults.intruder_name.empty() && faults.intruder_name == name) {
    WriteFile(name, "intruder");
    // Acts once only; a test that wants a second intruder sets the name again.
    faults.intruder_name.clear();
  }
  // EINVAL is how Linux answers a rename flag that the file system does not support.
  if (call == Call::kRenameNoReplace && faults.path != RenamePath::kNoReplaceFlag) return EINVAL;
  // EPERM is how Linux answers where the file system has no hard links. With kLink only the flag
  // is refused, so linking still works.
  if (call == Call::kLink && faults.path == RenamePath::kPlaceholder) return EPERM;
  if (faults.failing_error != 0 && call == faults.failing_call &&
      (faults.failing_name.empty() || faults.failing_name == name)) {
    if (faults.replace_placeholder_before_failing) {
      // Removes a file or an empty folder, so either kind of placeholder can be swapped for the
      // stranger's file.
      std::filesystem::remove(name);
      WriteFile(name, "stranger");
    }
    return faults.failing_error;
  }
  return 0;
}

const char* PathName(RenamePath path) {
  switch (path) {
    case RenamePath::kNoReplaceFlag:
      return "NoReplaceFlag";
    case RenamePath::kLink:
      return "Link";
    case RenamePath::kPlaceholder:
      return "Placeholder";
  }
  return "?";
}

// GoogleTest finds this by argument-dependent lookup and names the path in its failure messages.
void PrintTo(RenamePath path, std::ostream* out) { *out << PathName(path); }

constexpr RenamePath kAllPaths[] = {RenamePath::kNoReplaceFlag, RenamePath::kLink,
                                    RenamePath::kPlaceholder};

Entry File(const std::string& content) { return {Entry::Kind::kFile, content}; }
Entry Folder() { return {Entry::Kind::kFolder, ""}; }
Entry Link(const std::string& target) { return {Entry::Kind::kLink, target}; }

class RenameTest : public testing::TestWithParam<RenamePath> {
 protected:
  void SetUp() override {
    faults = Faults{};
    faults.path = GetParam();
    seam::SetHook(Hook);
  }
  void TearDown() override { seam::SetHook(nullptr); }

  // Opens the folder anew for each rename, so successive renames in one test share only the
  // folder's contents and `faults`. `working` is destroyed before `in_folder`, being declared
  // after it.
  RenameOutcome Rename(const std::string& from, const std::string& to) {
    const WorkingFolderScope in_folder(folder_.path());
    platform::WorkingFolder working;
    EXPECT_TRUE(working.IsOpen());
    return working.RenameWithoutReplacing(from, to);
  }

  void ExpectFolder(const Tree& expected) {
    const Tree actual = folder_.Read();
    EXPECT_EQ(actual, expected) << "folder holds:\n"
                                << testing_support::Describe(actual) << "expected:\n"
                                << testing_support::Describe(expected);
  }

  // Made before SetUp and destroyed after TearDown, so its own file operations at either end run
  // without the hook.
  TempFolder folder_;
};

// Targets are compared as text. "Песня.mp3" is renamed first, so "Ссылка.mp3" already dangles when
// its turn comes; it must still be moved as a link, with its old target unchanged. A folder's
// contents keep their names too.
TEST_P(RenameTest, RenamesFilesFoldersAndLinksThemselves) {
  if (!testing_support::HoldsSymbolicLinks(folder_.path())) {
    GTEST_SKIP() << "this file system has no symbolic links";
  }
  folder_.AddFile("Песня.mp3", "song");
  folder_.AddFolder("Альбом.mp3");
  folder_.AddFile("Альбом.mp3/Трек.mp3", "track");
  folder_.AddLink("Ссылка.mp3", "Песня.mp3");
  folder_.AddLink("Пусто.mp3", "nowhere");
  folder_.AddLink("Папка.mp3", "Альбом.mp3");

  EXPECT_EQ(Rename("Песня.mp3", "Pesnya.mp3"), RenameOutcome::kRenamed);
  EXPECT_EQ(Rename("Альбом.mp3", "Al'bom.mp3"), RenameOutcome::kRenamed);
  EXPECT_EQ(Rename("Ссылка.mp3", "Ssylka.mp3"), RenameOutcome::kRenamed);
  EXPECT_EQ(Rename("Пусто.mp3", "Pusto.mp3"), RenameOutcome::kRenamed);
  EXPECT_EQ(Rename("Папка.mp3", "Papka.mp3"), RenameOutcome::kRenamed);

  ExpectFolder({{"Pesnya.mp3", File("song")},
                {"Al'bom.mp3", Folder()},
                {"Al'bom.mp3/Трек.mp3", File("track")},
                {"Ssylka.mp3", Link("Песня.mp3")},
                {"Pusto.mp3", Link("nowhere")},
                {"Papka.mp3", Link("Альбом.mp3")}});
}

// What already bears the new name.
enum class Taker { kFile, kEmptyFile, kFolder, kEmptyFolder, kDanglingLink, kLinkToFile };

// Both a filled and an empty folder are needed: a plain POSIX rename of a folder replaces an empty
// one but refuses a filled one. kLinkToFile also adds the file "target", which would show damage
// done through the link.
void AddTaker(const TempFolder& folder, Taker taker, const std::string& name) {
  switch (taker) {
    case Taker::kFile:
      return folder.AddFile(name, "taken");
    case Taker::kEmptyFile:
      return folder.AddFile(name, "");
    case Taker::kFolder:
      folder.AddFolder(name);
      return folder.AddFile(name + "/inside", "inside");
    case Taker::kEmptyFolder:
      return folder.AddFolder(name);
    case Taker::kDanglingLink:
      return folder.AddLink(name, "nowhere");
    case Taker::kLinkToFile:
      folder.AddFile("target", "target");
      return folder.AddLink(name, "target");
  }
}

// The parameters are the rename path, what holds the new name, and whether the source is a folder:
// 3 × 6 × 2 = 36 cases.
class TakenNameTest : public testing::TestWithParam<std::tuple<RenamePath, Taker, bool>> {
 protected:
  void SetUp() override {
    faults = Faults{};
    faults.path = std::get<0>(GetParam());
    seam::SetHook(Hook);
  }
  void TearDown() override { seam::SetHook(nullptr); }

  TempFolder folder_;
};

// An empty file or folder is the trap here: a fallback that mistook it for its own placeholder
// would rename over it.
TEST_P(TakenNameTest, IsNeverReplaced) {
  const auto [path, taker, source_is_folder] = GetParam();
  if ((taker == Taker::kDanglingLink || taker == Taker::kLinkToFile) &&
      !testing_support::HoldsSymbolicLinks(folder_.path())) {
    GTEST_SKIP() << "this file system has no symbolic links";
  }
  AddTaker(folder_, taker, "Zvezda.mp3");
  if (source_is_folder) {
    folder_.AddFolder("Звезда.mp3");
  } else {
    folder_.AddFile("Звезда.mp3", "star");
  }
  const Tree before = folder_.Read();

  RenameOutcome outcome;
  {
    const WorkingFolderScope in_folder(folder_.path());
    platform::WorkingFolder working;
    outcome = working.RenameWithoutReplacing("Звезда.mp3", "Zvezda.mp3");
  }
  EXPECT_EQ(outcome, RenameOutcome::kNameTaken);
  // The whole tree is compared, so a leftover placeholder or a change inside the taker fails the
  // test as well.
  EXPECT_EQ(folder_.Read(), before);
}

const char* TakerName(Taker taker) {
  // Indexed by the enumerator's value, so the order must match `Taker`: kEmptyFolder is 3 and
  // gives "EmptyFolder". A new enumerator needs its name at the same position.
  constexpr const char* kNames[] = {"File",        "EmptyFile",    "Folder",
                                    "EmptyFolder", "DanglingLink", "LinkToFile"};
  return kNames[static_cast<int>(taker)];
}

INSTANTIATE_TEST_SUITE_P(AllPaths, TakenNameTest,
                         testing::Combine(testing::ValuesIn(kAllPaths),
                                          testing::Values(Taker::kFile, Taker::kEmptyFile,
                                                          Taker::kFolder, Taker::kEmptyFolder,
                                                          Taker::kDanglingLink, Taker::kLinkToFile),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<TakenNameTest::ParamType>& param_info) {
                           // GoogleTest wants unique names of letters, digits and underscores
                           // here, for example "Link_EmptyFile_SourceFolder".
                           return std::string(PathName(std::get<0>(param_info.param))) + "_" +
                                  TakerName(std::get<1>(param_info.param)) +
                                  (std::get<2>(param_info.param) ? "_SourceFolder" : "_SourceFile");
                         });

TEST_P(RenameTest, NameTakenInTheMomentBeforeTheClaimIsNotReplaced) {
  folder_.AddFile("Звезда.mp3", "star");
  folder_.AddFolder("Альбом.mp3");
  faults.intruder_name = "Zvezda.mp3";
  EXPECT_EQ(Rename("Звезда.mp3", "Zvezda.mp3"), RenameOutcome::kNameTaken);
  faults.intruder_name = "Al'bom.mp3";
  EXPECT_EQ(Rename("Альбом.mp3", "Al'bom.mp3"), RenameOutcome::kNameTaken);
  ExpectFolder({{"Zvezda.mp3", File("intruder")},
                {"Звезда.mp3", File("star")},
                {"Al'bom.mp3", File("intruder")},
                {"Альбом.mp3", Folder()}});
}

// The second new name is 300 + 4 = 304 bytes, past the 255 that common Linux file systems allow.
// The tree check also catches a placeholder claimed for a source that turns out to be missing.
TEST_P(RenameTest, MissingSourceOrOverlongNameLeavesNothingBehind) {
  folder_.AddFile("Звезда.mp3", "star");
  EXPECT_EQ(Rename("Пропал.mp3", "Propal.mp3"), RenameOutcome::kFailed);
  EXPECT_EQ(Rename("Звезда.mp3", std::string(300, 'Z') + ".mp3"), RenameOutcome::kFailed);
  ExpectFolder({{"Звезда.mp3", File("star")}});
}

TEST_P(RenameTest, RefusedFinalStepLeavesBothNamesAsTheyWere) {
  if (GetParam() == RenamePath::kLink && testing_support::RefusesHardLinks(folder_.path())) {
    GTEST_SKIP() << "this file system refuses hard links, so the link path is never taken";
  }
  folder_.AddFile("Звезда.mp3", "star");
  folder_.AddFolder("Альбом.mp3");
  // The step that gives up the old name: the rename itself, the unlink after a link, or the
  // rename onto the placeholder.
  faults.failing_call = GetParam() == RenamePath::kNoReplaceFlag ? Call::kRenameNoReplace
                        : GetParam() == RenamePath::kLink        ? Call::kUnlink
                                                                 : Call::kRename;
  // Differs from EINVAL and EPERM, with which the hook closes off a whole path.
  faults.failing_error = EBUSY;
  // The roll-back after a link unlinks too, and must be let through.
  if (GetParam() == RenamePath::kLink) faults.failing_name = "Звезда.mp3";
  EXPECT_EQ(Rename("Звезда.mp3", "Zvezda.mp3"), RenameOutcome::kFailed);
  // Linux makes no hard links to folders, so a folder never reaches the unlink that fails here;
  // `failing_name` covers the song alone.
  if (GetParam() != RenamePath::kLink) {
    EXPECT_EQ(Rename("Альбом.mp3", "Al'bom.mp3"), RenameOutcome::kFailed);
  }
  ExpectFolder({{"Звезда.mp3", File("star")}, {"Альбом.mp3", Folder()}});
}

INSTANTIATE_TEST_SUITE_P(AllPaths, RenameTest, testing::ValuesIn(kAllPaths),
                         [](const testing::TestParamInfo<RenamePath>& param_info) {
                           return std::string(PathName(param_info.param));
                         });

// A separate fixture, so that its tests can be instantiated for the placeholder path alone.
class PlaceholderTest : public RenameTest {};

// The hook swaps the placeholder for a file holding "stranger" and then refuses the rename.
// Cleaning up by name alone would delete that file, so the roll-back has to tell it from its own
// placeholder.
TEST_P(PlaceholderTest, ForeignEntryInPlaceOfThePlaceholderIsNotRemoved) {
  folder_.AddFile("Звезда.mp3", "star");
  faults.failing_call = Call::kRename;
  faults.failing_error = EACCES;
  faults.replace_placeholder_before_failing = true;
  EXPECT_EQ(Rename("Звезда.mp3", "Zvezda.mp3"), RenameOutcome::kFailed);
  ExpectFolder({{"Zvezda.mp3", File("stranger")}, {"Звезда.mp3", File("star")}});
}

INSTANTIATE_TEST_SUITE_P(Fallback, PlaceholderTest, testing::Values(RenamePath::kPlaceholder),
                         [](const testing::TestParamInfo<RenamePath>& param_info) {
                           return std::string(PathName(param_info.param));
                         });

class ListingTest : public testing::Test {
 protected:
  void SetUp() override {
    faults = Faults{};
    seam::SetHook(Hook);
  }
  void TearDown() override { seam::SetHook(nullptr); }

  // Collects names until the listing ends, failing the test on a duplicate. Each name is copied
  // into the set at once, because a string_view owns nothing and its text may not outlast the next
  // call.
  std::set<std::string> ListAll() {
    const WorkingFolderScope in_folder(folder_.path());
    platform::WorkingFolder working;
    std::set<std::string> names;
    std::string_view name;
    while (working.NextName(name)) {
      EXPECT_TRUE(names.emplace(name).second) << "listed twice: " << name;
    }
    EXPECT_FALSE(working.NextName(name)) << "a finished listing must stay finished";
    return names;
  }

  TempFolder folder_;
};

TEST_F(ListingTest, ListsEveryEntryOnceAcrossManyReads) {
  std::set<std::string> expected;
  // Long names, so the listing needs several reads of the kernel's records.
  for (int i = 0; i < 3000; ++i) {
    // Each name takes 87 to 90 bytes in UTF-8, which makes about 269,000 bytes for the 3000 names
    // alone.
    const std::string name = "Песня номер " + std::to_string(i) + std::string(60, 'x') + ".mp3";
    folder_.AddFile(name, "");
    expected.insert(name);
  }
  // A leading dot must not hide an entry, while "." and ".." are absent from the expected set and
  // so must not be listed.
  folder_.AddFolder(".Скрытая папка");
  expected.insert(".Скрытая папка");
  EXPECT_EQ(ListAll(), expected);
  // A listing that fits in one read makes two calls, one for the records and one that finds the
  // end; more than two shows that the records were split.
  EXPECT_GT(faults.list_calls, 2);
}

// The very first read fails, so what was read is nothing. The listing must then end instead of
// retrying forever, and stay ended when ListAll asks once more.
TEST_F(ListingTest, FailedReadEndsTheListingWithWhatWasRead) {
  folder_.AddFile("Песня.mp3", "");
  faults.failing_call = Call::kList;
  faults.failing_error = EIO;
  EXPECT_TRUE(ListAll().empty());
}

}  // namespace
