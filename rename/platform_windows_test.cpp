/*
 * Checks listing and non-replacing renames of platform::WorkingFolder against real files on
 * Windows. A typical test fills a TempFolder, enters it through WorkingFolderScope and only then
 * opens the WorkingFolder. Listing tests compare sorted names, and two of them swap a Win32 find
 * call for a hook that must be cleared again afterwards. Rename tests compare both the reported
 * outcome and the whole tree left on disk, so a right answer with a wrong effect still fails.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "testing/temp_folder.h"
#include "testing/win32_seam.h"

namespace {

using platform::RenameOutcome;
using testing_support::Entry;
using testing_support::TempFolder;
using testing_support::Tree;
using testing_support::WorkingFolderScope;

// Sorting makes the result independent of the order in which the file system hands out entries. It
// compares UTF-8 bytes, so "Song.mp3x" (0x53) precedes "hidden.mp3" (0x68), and Cyrillic names
// (0xD0 and up) come last. The check on IsOpen is EXPECT because ASSERT returns without a value
// and won't compile in a function that returns one.
std::vector<std::string> ListNames() {
  platform::WorkingFolder folder;
  EXPECT_TRUE(folder.IsOpen());
  std::vector<std::string> names;
  std::string_view name;
  while (folder.NextName(name)) names.emplace_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WorkingFolderListing, GivesEveryEntryOnceByItsExactName) {
  TempFolder temp;
  temp.AddFile("Песня 日本 ♫.mp3", "song");
  temp.AddFile("Song.mp3x", "not ours");
  temp.AddFile("hidden.mp3", "hidden");
  temp.AddFolder("Альбом.mp3");
  // Fatal on failure, since without these attributes the file would be an ordinary one and the
  // listing would prove nothing about hidden entries.
  ASSERT_TRUE(::SetFileAttributesW((temp.path() / L"hidden.mp3").c_str(),
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  const WorkingFolderScope in_folder(temp.path());
  EXPECT_EQ(ListNames(), (std::vector<std::string>{"Song.mp3x", "hidden.mp3", "Альбом.mp3",
                                                   "Песня 日本 ♫.mp3"}));
}

// No file system under Wine holds such a name, and NTFS seldom meets one, so the listing is made
// to report it.
BOOL FindNextWithLoneSurrogate(HANDLE search, WIN32_FIND_DATAW* entry) {
  const BOOL found = ::FindNextFileW(search, entry);
  // U+D800 alone: UTF-16 that no UTF-8 string stands for.
  if (found != FALSE && std::wstring_view(entry->cFileName) == L"b.mp3") {
    // Only the first unit changes, leaving U+D800 followed by ".mp3". The dot is no low surrogate,
    // so the pair stays incomplete and the name has no UTF-8 form.
    entry->cFileName[0] = wchar_t{0xD800};
  }
  return found;
}

TEST(WorkingFolderListing, PassesOverANameWithoutUtf8FormAndKeepsTheRest) {
  TempFolder temp;
  temp.AddFile("a.mp3", "a");
  temp.AddFile("b.mp3", "b");
  temp.AddFile("c.mp3", "c");
  const WorkingFolderScope in_folder(temp.path());
  // The hook stays set for a single ListNames call and is cleared before the comparison, so it
  // can't leak into later tests.
  seam::SetFindNextHook(FindNextWithLoneSurrogate);
  const std::vector<std::string> names = ListNames();
  seam::SetFindNextHook(nullptr);
  EXPECT_EQ(names, (std::vector<std::string>{"a.mp3", "c.mp3"}));
}

// As Windows Vista answers a search at the basic information level, which it does not know.
HANDLE FindFirstWithoutBasicLevel(const wchar_t* pattern, FINDEX_INFO_LEVELS level,
                                  WIN32_FIND_DATAW* entry) {
  if (level == FindExInfoBasic) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return ::FindFirstFileExW(pattern, level, entry, FindExSearchNameMatch, nullptr, 0);
}

TEST(WorkingFolderListing, WorksWhereTheBasicInformationLevelIsUnknown) {
  TempFolder temp;
  temp.AddFile("Звезда.mp3", "star");
  temp.AddFile("Song.mp3x", "song");
  const WorkingFolderScope in_folder(temp.path());
  seam::SetFindFirstHook(FindFirstWithoutBasicLevel);
  const std::vector<std::string> names = ListNames();
  seam::SetFindFirstHook(nullptr);
  // Getting both names shows that a refused basic-level search doesn't end the listing: the hook
  // lets a search at another level through.
  EXPECT_EQ(names, (std::vector<std::string>{"Song.mp3x", "Звезда.mp3"}));
}

TEST(WorkingFolderListing, EmptyFolderListsNothing) {
  TempFolder temp;
  const WorkingFolderScope in_folder(temp.path());
  // Exact equality also rules out "." and "..", which Windows searches commonly return.
  EXPECT_EQ(ListNames(), std::vector<std::string>{});
}

// One row of the rename table: the tree to build, the rename to try, then the outcome and tree
// expected. The names are std::string so that they can hold a NUL or bytes that aren't UTF-8.
struct RenameCase {
  const char* test_name;
  Tree before;
  std::string from;
  std::string to;
  RenameOutcome outcome;
  Tree after;
};

// The table below copies these objects during initialization, which follows definition order
// within a file, so they must stay above it.
const Entry kStar{Entry::Kind::kFile, "star"};
const Entry kOther{Entry::Kind::kFile, "other"};
const Entry kFolder{Entry::Kind::kFolder, ""};

// Wherever the outcome isn't kRenamed, the tree after equals the tree before. In NotUtf8, 0xC7
// opens a two-byte sequence but 0xE2 can't continue it. NulInNewName passes the length 12 (10
// characters, the NUL and "x") because construction from the bare literal would stop at the NUL.
const RenameCase kRenameCases[] = {
    {"FreeName",
     {{"Звезда.mp3", kStar}},
     "Звезда.mp3",
     "Zvezda.mp3",
     RenameOutcome::kRenamed,
     {{"Zvezda.mp3", kStar}}},
    {"NameOutsideEightBitCodePages",
     {{"Песня 日本 ♫.mp3", kStar}},
     "Песня 日本 ♫.mp3",
     "Pesnya 日本 ♫.mp3",
     RenameOutcome::kRenamed,
     {{"Pesnya 日本 ♫.mp3", kStar}}},
    {"Folder",
     {{"Альбом.mp3", kFolder}},
     "Альбом.mp3",
     "Al'bom.mp3",
     RenameOutcome::kRenamed,
     {{"Al'bom.mp3", kFolder}}},
    {"NameTakenByFile",
     {{"Звезда.mp3", kStar}, {"Zvezda.mp3", kOther}},
     "Звезда.mp3",
     "Zvezda.mp3",
     RenameOutcome::kNameTaken,
     {{"Звезда.mp3", kStar}, {"Zvezda.mp3", kOther}}},
    {"NameTakenInOtherLetterCase",
     {{"Звезда.mp3", kStar}, {"ZVEZDA.MP3", kOther}},
     "Звезда.mp3",
     "Zvezda.mp3",
     RenameOutcome::kNameTaken,
     {{"Звезда.mp3", kStar}, {"ZVEZDA.MP3", kOther}}},
    {"EntryGone",
     {{"Zvezda.mp3", kOther}},
     "Звезда.mp3",
     "Luna.mp3",
     RenameOutcome::kFailed,
     {{"Zvezda.mp3", kOther}}},
    {"NotUtf8",
     {{"Zvezda.mp3", kOther}},
     "\xC7\xE2.mp3",
     "Zv.mp3",
     RenameOutcome::kFailed,
     {{"Zvezda.mp3", kOther}}},
    // Cut at the NUL, the new name would be "Zvezda.mp3" and the entry would take it.
    {"NulInNewName",
     {{"Звезда.mp3", kStar}},
     "Звезда.mp3",
     std::string("Zvezda.mp3\0x", 12),
     RenameOutcome::kFailed,
     {{"Звезда.mp3", kStar}}},
};

// GoogleTest finds this by argument-dependent lookup, so it must share a namespace with
// RenameCase. Without it, failures would show the row as raw bytes.
void PrintTo(const RenameCase& c, std::ostream* out) { *out << c.test_name; }

class RenameWithoutReplacingTest : public testing::TestWithParam<RenameCase> {};

TEST_P(RenameWithoutReplacingTest, RenamesOnlyToAFreeNameAndSaysWhatHappened) {
  const RenameCase& c = GetParam();
  TempFolder temp;
  for (const auto& [name, entry] : c.before) {
    if (entry.kind == Entry::Kind::kFolder) {
      temp.AddFolder(name);
    } else {
      temp.AddFile(name, entry.data);
    }
  }
  {
    // The inner block destroys the WorkingFolder, then the scope, before the tree is read back.
    const WorkingFolderScope in_folder(temp.path());
    platform::WorkingFolder folder;
    ASSERT_TRUE(folder.IsOpen());
    // Not fatal, so a wrong outcome still lets the tree comparison below run and show what
    // happened on disk.
    EXPECT_EQ(folder.RenameWithoutReplacing(c.from, c.to), c.outcome);
  }
  EXPECT_EQ(temp.Read(), c.after) << testing_support::Describe(temp.Read());
}

// The last argument ends each test's name with its row's test_name, such as "/FreeName", instead
// of an index. Those names must therefore be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, RenameWithoutReplacingTest, testing::ValuesIn(kRenameCases),
                         [](const testing::TestParamInfo<RenameCase>& case_info) {
                           return std::string(case_info.param.test_name);
                         });

TEST(RenameWithoutReplacing, FolderBearingTheNameIsNeverReplaced) {
  TempFolder temp;
  temp.AddFile("Звезда.mp3", "star");
  temp.AddFolder("Zvezda.mp3");
  temp.AddFile("Zvezda.mp3/inside", "kept");
  {
    const WorkingFolderScope in_folder(temp.path());
    platform::WorkingFolder folder;
    // Any refusal is accepted here, whether kNameTaken or kFailed. The tree comparison then
    // demands that the source, the folder and the file inside it are all still there.
    EXPECT_NE(folder.RenameWithoutReplacing("Звезда.mp3", "Zvezda.mp3"), RenameOutcome::kRenamed);
  }
  EXPECT_EQ(temp.Read(), (Tree{{"Звезда.mp3", kStar},
                               {"Zvezda.mp3", kFolder},
                               {"Zvezda.mp3/inside", {Entry::Kind::kFile, "kept"}}}));
}

}  // namespace
