#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "report.h"
#include "run.h"
#include "tests/support/deep_folder.h"
#include "tests/support/skip_or_fail.h"
#include "tests/support/temp_folder.h"
#include "tests/support/win32_seam.h"

namespace {

using platform::RenameOutcome;
using testing_support::File;
using testing_support::Folder;
using testing_support::MakeDeepFolder;
using testing_support::TempFolder;
using testing_support::Tree;
using testing_support::WorkingFolderScope;

std::vector<std::string> ListNames() {
  platform::Folder folder;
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
  EXPECT_EQ(names, (std::vector<std::string>{"Song.mp3x", "Звезда.mp3"}));
}

// Which call of the listing fails for want of memory, and with which of Windows' two codes.
struct ListingOutOfMemoryCase {
  const char* test_name;
  bool at_start;  // FindFirstFileExW; otherwise FindNextFileW after two entries
  DWORD error;
};

void PrintTo(const ListingOutOfMemoryCase& c, std::ostream* out) { *out << c.test_name; }

const ListingOutOfMemoryCase kListingOutOfMemoryCases[] = {
    {"StartNotEnoughMemory", true, ERROR_NOT_ENOUGH_MEMORY},
    {"StartOutOfMemory", true, ERROR_OUTOFMEMORY},
    {"NextNotEnoughMemory", false, ERROR_NOT_ENOUGH_MEMORY},
    {"NextOutOfMemory", false, ERROR_OUTOFMEMORY},
};

// The case the hooks play; one test at a time runs, and hooks are plain functions.
ListingOutOfMemoryCase listing_failure{};
int next_calls = 0;

HANDLE FindFirstOutOfMemory(const wchar_t* /*pattern*/, FINDEX_INFO_LEVELS /*level*/,
                            WIN32_FIND_DATAW* /*entry*/) {
  ::SetLastError(listing_failure.error);
  return INVALID_HANDLE_VALUE;
}

BOOL FindNextOutOfMemory(HANDLE search, WIN32_FIND_DATAW* entry) {
  if (++next_calls > 2) {
    ::SetLastError(listing_failure.error);
    return FALSE;
  }
  return ::FindNextFileW(search, entry);
}

class ListingOutOfMemoryTest : public testing::TestWithParam<ListingOutOfMemoryCase> {
 protected:
  void SetUp() override {
    listing_failure = GetParam();
    next_calls = 0;
    for (const char* name : {"Звезда.mp3", "Луна.mp3", "Песня.mp3", "Солнце.mp3"}) {
      temp_.AddFile(name, name);
    }
    before_ = temp_.Read();
    if (GetParam().at_start) {
      seam::SetFindFirstHook(FindFirstOutOfMemory);
    } else {
      seam::SetFindNextHook(FindNextOutOfMemory);
    }
  }
  void TearDown() override {
    seam::SetFindFirstHook(nullptr);
    seam::SetFindNextHook(nullptr);
  }

  TempFolder temp_;
  Tree before_;
};

TEST_P(ListingOutOfMemoryTest, IsToldApartFromTheListingsEnd) {
  const WorkingFolderScope in_folder(temp_.path());
  platform::Folder folder;
  EXPECT_EQ(folder.IsOpen(), !GetParam().at_start);
  std::string_view name;
  while (folder.NextName(name)) {
  }
  EXPECT_TRUE(folder.RanOutOfMemory());
}

TEST_P(ListingOutOfMemoryTest, EndsTheRunWithNothingRenamed) {
  const WorkingFolderScope in_folder(temp_.path());
  Report silent(false, false);
  EXPECT_EQ(RunFolders({}, {}, silent), RunEnd::kOutOfMemory);
  EXPECT_EQ(temp_.Read(), before_) << testing_support::Describe(temp_.Read());
}

// A folder named on the command line, opened before the run to check it and again for the run:
// out of memory there ends the run too, and is no folder that cannot be listed.
TEST_P(ListingOutOfMemoryTest, EndsTheRunInAFolderNamedToo) {
  const std::u8string utf8 = temp_.path().u8string();
  const std::string path(utf8.begin(), utf8.end());
  if (GetParam().at_start) {
    EXPECT_EQ(CheckFolder(path), platform::OpenFailure::kOutOfMemory);
  }
  Report silent(false, false);
  EXPECT_EQ(RunFolders({path}, {}, silent), RunEnd::kOutOfMemory);
  EXPECT_EQ(temp_.Read(), before_) << testing_support::Describe(temp_.Read());
}

INSTANTIATE_TEST_SUITE_P(Cases, ListingOutOfMemoryTest, testing::ValuesIn(kListingOutOfMemoryCases),
                         testing::PrintToStringParamName());

// Another failure ends the listing too, is no shortage of memory, and is told apart from the
// end: the names given are not the whole folder (a share whose server refuses or fails).
BOOL FindNextAccessDenied(HANDLE /*search*/, WIN32_FIND_DATAW* /*entry*/) {
  ::SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

BOOL FindNextNetworkGone(HANDLE /*search*/, WIN32_FIND_DATAW* /*entry*/) {
  ::SetLastError(ERROR_UNEXP_NET_ERR);
  return FALSE;
}

TEST(WorkingFolderListing, EndedOtherwiseIsNoShortageOfMemoryAndIsToldApartFromTheEnd) {
  TempFolder temp;
  temp.AddFile("Звезда.mp3", "star");
  const WorkingFolderScope in_folder(temp.path());
  struct Ending {
    const char* name;
    decltype(&FindNextAccessDenied) hook;
    platform::OpenFailure told;
  };
  for (const Ending& ending :
       {Ending{"the end", nullptr, platform::OpenFailure::kNone},
        Ending{"access denied", FindNextAccessDenied, platform::OpenFailure::kNotPermitted},
        Ending{"network error", FindNextNetworkGone, platform::OpenFailure::kReadFailed}}) {
    seam::SetFindNextHook(ending.hook);
    platform::Folder folder;
    std::string_view name;
    while (folder.NextName(name)) {
    }
    seam::SetFindNextHook(nullptr);
    EXPECT_FALSE(folder.RanOutOfMemory()) << ending.name;
    EXPECT_EQ(folder.Failure(), ending.told) << ending.name;
  }
}

TEST(WorkingFolderListing, EmptyFolderListsNothing) {
  TempFolder temp;
  const WorkingFolderScope in_folder(temp.path());
  EXPECT_EQ(ListNames(), std::vector<std::string>{});
}

// The name the listing reports for the real entry "listed.mp3". Wine lists Linux names as they
// are, but a Windows program cannot make a file named `a\b.mp3` for it to list, so the listing
// is made to report one.
std::wstring listed_as;

BOOL FindNextListingAs(HANDLE search, WIN32_FIND_DATAW* entry) {
  const BOOL found = ::FindNextFileW(search, entry);
  if (found != FALSE && std::wstring_view(entry->cFileName) == L"listed.mp3") {
    std::copy_n(listed_as.c_str(), listed_as.size() + 1, entry->cFileName);
  }
  return found;
}

// While it lives, the listing reports "listed.mp3" as `name`.
class ListedAs {
 public:
  explicit ListedAs(std::wstring name) {
    listed_as = std::move(name);
    seam::SetFindNextHook(FindNextListingAs);
  }
  ~ListedAs() { seam::SetFindNextHook(nullptr); }
  ListedAs(const ListedAs&) = delete;
  ListedAs& operator=(const ListedAs&) = delete;
};

struct ListedNameCase {
  const char* test_name;
  const wchar_t* name;
};

const ListedNameCase kNotOneEntry[] = {
    {"ParentFolder", L"..\\Песня.mp3"},
    {"Subfolder", L"a\\Звезда.mp3"},
    {"SubfolderBySlash", L"a/Звезда.mp3"},
    {"DriveRelative", L"C:Песня.mp3"},
    {"Absolute", L"Z:\\tmp\\other\\Документ.mp3"},
    {"Stream", L"Песня.mp3:stream"},
    {"LessThan", L"Пе<ня.mp3"},
    {"GreaterThan", L"Пе>ня.mp3"},
    {"Quote", L"Пе\"ня.mp3"},
    {"Bar", L"Пе|ня.mp3"},
    {"QuestionMark", L"Пе?ня.mp3"},
    {"Star", L"Пе*ня.mp3"},
    {"ControlCharacter1", L"Пе\x01ня.mp3"},
    {"ControlCharacter31", L"Пе\x1Fня.mp3"},
    {"Tab", L"Пе\tня.mp3"},
    // What Wine shows for a byte of a Linux name that is not UTF-8.
    {"ReplacementCharacter", L"Пе\uFFFD.mp3"},
    {"TrailingSpace", L"Песня.mp3 "},
    {"TrailingDot", L"Песня.mp3."},
};

void PrintTo(const ListedNameCase& c, std::ostream* out) { *out << c.test_name; }

class NotOneEntryTest : public testing::TestWithParam<ListedNameCase> {};

TEST_P(NotOneEntryTest, IsPassedOverByTheListing) {
  TempFolder temp;
  temp.AddFile("listed.mp3", "listed");
  temp.AddFile("Звезда.mp3", "star");
  const WorkingFolderScope in_folder(temp.path());
  const ListedAs listed(GetParam().name);
  EXPECT_EQ(ListNames(), std::vector<std::string>{"Звезда.mp3"});
}

TEST_P(NotOneEntryTest, IsNeverRenamedToOrFrom) {
  TempFolder temp;
  temp.AddFile("Звезда.mp3", "star");
  const WorkingFolderScope in_folder(temp.path());
  platform::Folder folder;
  ASSERT_TRUE(folder.IsOpen());
  // The path's own conversion, not the one of the code under test; it keeps `\` as it is.
  const std::u8string utf8 = std::filesystem::path(GetParam().name).u8string();
  const std::string name(utf8.begin(), utf8.end());
  EXPECT_EQ(folder.RenameWithoutReplacing("Звезда.mp3", name), RenameOutcome::kFailed);
  EXPECT_EQ(folder.RenameWithoutReplacing(name, "Zvezda.mp3"), RenameOutcome::kFailed);
  EXPECT_EQ(temp.Read(), (Tree{{"Звезда.mp3", File("star")}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, NotOneEntryTest, testing::ValuesIn(kNotOneEntry),
                         testing::PrintToStringParamName());

// Wine's drive Z: shows the Linux file system from its root; the path of `path` there, or an
// empty path where there is no such drive.
std::filesystem::path OnDriveZ(const std::filesystem::path& path) {
  using UnixFileName = char*(__cdecl*)(const wchar_t*);
  const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  // Through void*: GetProcAddress's type fits no function, and the compiler says so.
  const auto unix_file_name = reinterpret_cast<UnixFileName>(  // NOLINT: GetProcAddress's way
      reinterpret_cast<void*>(::GetProcAddress(kernel32, "wine_get_unix_file_name")));
  if (unix_file_name == nullptr || ::GetDriveTypeW(L"Z:\\") == DRIVE_NO_ROOT_DIR) return {};
  char* const unix_path = unix_file_name(path.c_str());
  if (unix_path == nullptr) return {};
  const std::string utf8 = unix_path;
  ::HeapFree(::GetProcessHeap(), 0, unix_path);
  return std::filesystem::path(L"Z:") /
         std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).make_preferred();
}

// Sets a variable of the environment until the end of the scope.
class EnvironmentScope {
 public:
  EnvironmentScope(const wchar_t* name, const std::wstring& value) : name_(name) {
    ::SetEnvironmentVariableW(name, value.c_str());
  }
  ~EnvironmentScope() { ::SetEnvironmentVariableW(name_, nullptr); }
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;

 private:
  const wchar_t* name_;
};

// A run in `work` with the listing reporting `listed_name`, with files where that name would lead
// if it were taken for a path: in the parent folder, in a subfolder, in another folder.
class RunOutsideItsFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    parent_.AddFile("Песня.mp3", "in the parent");
    parent_.AddFolder("work");
    parent_.AddFile("work/listed.mp3", "listed");
    parent_.AddFolder("work/a");
    parent_.AddFile("work/a/Звезда.mp3", "in a subfolder");
    other_.AddFile("Документ.mp3", "elsewhere");
    parent_before_ = parent_.Read();
    other_before_ = other_.Read();
  }

  void RunWithListedName(const std::wstring& listed_name) {
    const WorkingFolderScope in_folder(parent_.path() / L"work");
    const ListedAs listed(listed_name);
    Report silent(false, false);
    (void)RunFolders({}, {}, silent);
  }

  void ExpectNothingMoved() {
    EXPECT_EQ(parent_.Read(), parent_before_) << testing_support::Describe(parent_.Read());
    EXPECT_EQ(other_.Read(), other_before_) << testing_support::Describe(other_.Read());
  }

  TempFolder parent_;
  TempFolder other_;
  Tree parent_before_;
  Tree other_before_;
};

TEST_F(RunOutsideItsFolderTest, ParentFolder) {
  RunWithListedName(L"..\\Песня.mp3");
  ExpectNothingMoved();
}

TEST_F(RunOutsideItsFolderTest, Subfolder) {
  RunWithListedName(L"a\\Звезда.mp3");
  ExpectNothingMoved();
}

TEST_F(RunOutsideItsFolderTest, SubfolderBySlash) {
  RunWithListedName(L"a/Звезда.mp3");
  ExpectNothingMoved();
}

TEST_F(RunOutsideItsFolderTest, AbsolutePath) {
  RunWithListedName((other_.path() / L"Документ.mp3").wstring());
  ExpectNothingMoved();
}

// "Z:name" is the name in the folder that drive Z: was last in, which Windows keeps in the
// variable "=Z:" of the environment.
TEST_F(RunOutsideItsFolderTest, DriveRelativePath) {
  const std::filesystem::path other_on_z = OnDriveZ(other_.path());
  if (other_on_z.empty()) {
    MP3TRANSLIT_SKIP_OR_FAIL << "Wine's drive Z:, to reach the other folder by a second drive";
  }
  const EnvironmentScope z_folder(L"=Z:", other_on_z.wstring());
  RunWithListedName(L"Z:Документ.mp3");
  ExpectNothingMoved();
}

struct RenameCase {
  const char* test_name;
  Tree before;
  std::string from;
  std::string to;
  RenameOutcome outcome;
  Tree after;
};

const RenameCase kRenameCases[] = {
    {"FreeName",
     {{"Звезда.mp3", File("star")}},
     "Звезда.mp3",
     "Zvezda.mp3",
     RenameOutcome::kRenamed,
     {{"Zvezda.mp3", File("star")}}},
    {"NameOutsideEightBitCodePages",
     {{"Песня 日本 ♫.mp3", File("star")}},
     "Песня 日本 ♫.mp3",
     "Pesnya 日本 ♫.mp3",
     RenameOutcome::kRenamed,
     {{"Pesnya 日本 ♫.mp3", File("star")}}},
    {"Folder",
     {{"Альбом.mp3", Folder()}},
     "Альбом.mp3",
     "Al'bom.mp3",
     RenameOutcome::kRenamed,
     {{"Al'bom.mp3", Folder()}}},
    {"NameTakenByFile",
     {{"Звезда.mp3", File("star")}, {"Zvezda.mp3", File("other")}},
     "Звезда.mp3",
     "Zvezda.mp3",
     RenameOutcome::kNameTaken,
     {{"Звезда.mp3", File("star")}, {"Zvezda.mp3", File("other")}}},
    {"NameTakenInOtherLetterCase",
     {{"Звезда.mp3", File("star")}, {"ZVEZDA.MP3", File("other")}},
     "Звезда.mp3",
     "Zvezda.mp3",
     RenameOutcome::kNameTaken,
     {{"Звезда.mp3", File("star")}, {"ZVEZDA.MP3", File("other")}}},
    {"EntryGone",
     {{"Zvezda.mp3", File("other")}},
     "Звезда.mp3",
     "Luna.mp3",
     RenameOutcome::kFailed,
     {{"Zvezda.mp3", File("other")}}},
    {"NotUtf8",
     {{"Zvezda.mp3", File("other")}},
     "\xC7\xE2.mp3",
     "Zv.mp3",
     RenameOutcome::kFailed,
     {{"Zvezda.mp3", File("other")}}},
    // Cut at the NUL, the new name would be "Zvezda.mp3" and the entry would take it.
    {"NulInNewName",
     {{"Звезда.mp3", File("star")}},
     "Звезда.mp3",
     std::string("Zvezda.mp3\0x", 12),
     RenameOutcome::kFailed,
     {{"Звезда.mp3", File("star")}}},
};

void PrintTo(const RenameCase& c, std::ostream* out) { *out << c.test_name; }

class RenameWithoutReplacingTest : public testing::TestWithParam<RenameCase> {};

TEST_P(RenameWithoutReplacingTest, RenamesOnlyToAFreeNameAndSaysWhatHappened) {
  const RenameCase& c = GetParam();
  TempFolder temp;
  ASSERT_EQ(temp.Make(c.before), "");
  {
    const WorkingFolderScope in_folder(temp.path());
    platform::Folder folder;
    ASSERT_TRUE(folder.IsOpen());
    EXPECT_EQ(folder.RenameWithoutReplacing(c.from, c.to), c.outcome);
  }
  EXPECT_EQ(temp.Read(), c.after) << testing_support::Describe(temp.Read());
}

INSTANTIATE_TEST_SUITE_P(Cases, RenameWithoutReplacingTest, testing::ValuesIn(kRenameCases),
                         testing::PrintToStringParamName());

TEST(RenameWithoutReplacing, FolderBearingTheNameIsNeverReplaced) {
  TempFolder temp;
  temp.AddFile("Звезда.mp3", "star");
  temp.AddFolder("Zvezda.mp3");
  temp.AddFile("Zvezda.mp3/inside", "kept");
  {
    const WorkingFolderScope in_folder(temp.path());
    platform::Folder folder;
    EXPECT_NE(folder.RenameWithoutReplacing("Звезда.mp3", "Zvezda.mp3"), RenameOutcome::kRenamed);
  }
  EXPECT_EQ(temp.Read(), (Tree{{"Звезда.mp3", File("star")},
                               {"Zvezda.mp3", Folder()},
                               {"Zvezda.mp3/inside", File("kept")}}));
}

// Windows without long paths enabled: a path in the ordinary form is refused once it, made full,
// reaches MAX_PATH. Wine keeps no such limit, so without this the tests below would show that
// the long form works, not that it is needed.
BOOL MoveFileWithinMaxPath(const wchar_t* from, const wchar_t* to, DWORD flags) {
  for (const wchar_t* path : {from, to}) {
    if (std::wstring_view(path).starts_with(LR"(\\?\)")) continue;
    static std::array<wchar_t, 32768> full;
    const DWORD size = ::GetFullPathNameW(path, full.size(), full.data(), nullptr);
    if (size == 0 || size >= MAX_PATH) {
      ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return FALSE;
    }
  }
  return ::MoveFileExW(from, to, flags);
}

// Where MoveFileExW is now limited as on Windows; back to the real one at the end of the scope.
class WindowsPathLimit {
 public:
  WindowsPathLimit() { seam::SetMoveFileHook(MoveFileWithinMaxPath); }
  ~WindowsPathLimit() { seam::SetMoveFileHook(nullptr); }
  WindowsPathLimit(const WindowsPathLimit&) = delete;
  WindowsPathLimit& operator=(const WindowsPathLimit&) = delete;
};

// A name long enough to pass MAX_PATH beside a deep folder's path.
const std::string kLongName = "Кино - Звезда по имени Солнце (концертная запись 1988).mp3";
const std::string kLongLatinName = "Kino - Zvezda po imeni Solntse (kontsertnaya zapis' 1988).mp3";

TEST(RenameWithoutReplacing, RenamesInAFolderWhoseNamesPassMaxPath) {
  TempFolder temp;
  const std::string deep = MakeDeepFolder(temp, 250);
  temp.AddFile(deep + "/" + kLongName, "star");
  Tree expected = temp.Read();
  expected.erase(deep + "/" + kLongName);
  expected[deep + "/" + kLongLatinName] = File("star");
  {
    const WorkingFolderScope in_folder(temp.path() / deep);
    const WindowsPathLimit limit;
    platform::Folder folder;
    ASSERT_TRUE(folder.IsOpen());
    EXPECT_EQ(folder.RenameWithoutReplacing(kLongName, kLongLatinName), RenameOutcome::kRenamed);
  }
  EXPECT_EQ(temp.Read(), expected) << testing_support::Describe(temp.Read());
}

TEST(RenameWithoutReplacing, NameTakenPastMaxPathIsStillRefused) {
  TempFolder temp;
  const std::string deep = MakeDeepFolder(temp, 250);
  temp.AddFile(deep + "/" + kLongName, "star");
  temp.AddFile(deep + "/" + kLongLatinName, "there first");
  const Tree before = temp.Read();
  {
    const WorkingFolderScope in_folder(temp.path() / deep);
    const WindowsPathLimit limit;
    platform::Folder folder;
    EXPECT_EQ(folder.RenameWithoutReplacing(kLongName, kLongLatinName), RenameOutcome::kNameTaken);
  }
  EXPECT_EQ(temp.Read(), before) << testing_support::Describe(temp.Read());
}

// The paths MoveFileExW was last given, with the working folder's path as `folder_path` says.
std::wstring folder_path;
std::wstring moved_from;
std::wstring moved_to;

DWORD CurrentDirectoryAsSet(DWORD size, wchar_t* buffer) {
  if (folder_path.size() >= size) return static_cast<DWORD>(folder_path.size() + 1);
  std::copy_n(folder_path.c_str(), folder_path.size() + 1, buffer);
  return static_cast<DWORD>(folder_path.size());
}

BOOL RecordMove(const wchar_t* from, const wchar_t* to, DWORD /*flags*/) {
  moved_from = from;
  moved_to = to;
  ::SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

struct PathFormCase {
  const char* test_name;
  std::wstring folder;
  std::wstring name;
  std::wstring latin;
  std::wstring expected_from;
  std::wstring expected_to;
};

const std::wstring kDeep(240, L'd');

const PathFormCase kPathForms[] = {
    {"ShortPathKeepsTheNameAlone", L"C:\\Music", L"Звезда.mp3", L"Zvezda.mp3", L"Звезда.mp3",
     L"Zvezda.mp3"},
    {"LocalFolder", L"C:\\Music\\" + kDeep, L"Звезда.mp3", L"Zvezda.mp3",
     L"\\\\?\\C:\\Music\\" + kDeep + L"\\Звезда.mp3",
     L"\\\\?\\C:\\Music\\" + kDeep + L"\\Zvezda.mp3"},
    {"NetworkShare", L"\\\\server\\share\\" + kDeep, L"Звезда.mp3", L"Zvezda.mp3",
     L"\\\\?\\UNC\\server\\share\\" + kDeep + L"\\Звезда.mp3",
     L"\\\\?\\UNC\\server\\share\\" + kDeep + L"\\Zvezda.mp3"},
    {"DriveRoot", L"D:\\", std::wstring(250, L'ж') + L".mp3", std::wstring(250, L'z') + L".mp3",
     L"\\\\?\\D:\\" + std::wstring(250, L'ж') + L".mp3",
     L"\\\\?\\D:\\" + std::wstring(250, L'z') + L".mp3"},
    {"AlreadyLongForm", L"\\\\?\\C:\\" + kDeep, L"Звезда.mp3", L"Zvezda.mp3",
     L"\\\\?\\C:\\" + kDeep + L"\\Звезда.mp3", L"\\\\?\\C:\\" + kDeep + L"\\Zvezda.mp3"},
    // Only the new name passes the limit: both go in the long form.
    {"OnlyTheLatinNameIsLong", L"C:\\" + std::wstring(200, L'd'), std::wstring(25, L'щ') + L".mp3",
     std::wstring(25, L'x') + std::wstring(25, L'y') + L".mp3",
     L"\\\\?\\C:\\" + std::wstring(200, L'd') + L"\\" + std::wstring(25, L'щ') + L".mp3",
     L"\\\\?\\C:\\" + std::wstring(200, L'd') + L"\\" + std::wstring(25, L'x') +
         std::wstring(25, L'y') + L".mp3"},
};

void PrintTo(const PathFormCase& c, std::ostream* out) { *out << c.test_name; }

class PathFormTest : public testing::TestWithParam<PathFormCase> {};

std::string Utf8(const std::wstring& wide) {
  const std::u8string utf8 = std::filesystem::path(wide).u8string();
  return {utf8.begin(), utf8.end()};
}

TEST_P(PathFormTest, MoveFileExWGetsTheLongFormOnlyPastTheLimit) {
  const PathFormCase& c = GetParam();
  TempFolder temp;
  const WorkingFolderScope in_folder(temp.path());
  folder_path = c.folder;
  seam::SetCurrentDirectoryHook(CurrentDirectoryAsSet);
  seam::SetMoveFileHook(RecordMove);
  moved_from.clear();
  moved_to.clear();
  {
    platform::Folder folder;
    EXPECT_EQ(folder.RenameWithoutReplacing(Utf8(c.name), Utf8(c.latin)), RenameOutcome::kFailed);
  }
  seam::SetCurrentDirectoryHook(nullptr);
  seam::SetMoveFileHook(nullptr);
  EXPECT_EQ(moved_from, c.expected_from);
  EXPECT_EQ(moved_to, c.expected_to);
}

INSTANTIATE_TEST_SUITE_P(Cases, PathFormTest, testing::ValuesIn(kPathForms),
                         testing::PrintToStringParamName());

struct DeviceNameCase {
  const char* test_name;
  std::string name;
  std::string latin;
  bool is_device;
};

// Built from Cyrillic and Latin letters, as names are: "СОМ" is Cyrillic, so "CОМ1" has a Latin C.
const DeviceNameCase kDeviceNames[] = {
    {"Nul", "НУЛ.mp3", "NUL.mp3", true},
    {"Prn", "ПРН.mp3", "PRN.mp3", true},
    {"Con", "CОН.mp3", "CON.mp3", true},
    {"Aux", "АУX.mp3", "AUX.mp3", true},
    {"Com1", "CОМ1.mp3", "COM1.mp3", true},
    {"Com9", "CОМ9.mp3", "COM9.mp3", true},
    {"ComSuperscriptOne", "CОМ¹.mp3", "COM¹.mp3", true},
    {"Lpt1", "ЛПТ1.mp3", "LPT1.mp3", true},
    {"SmallLetters", "нул.mp3", "nul.mp3", true},
    {"MixedCase", "Прн.mp3", "Prn.mp3", true},
    {"SpacesBeforeTheExtension", "НУЛ  .mp3", "NUL  .mp3", true},
    {"TwoExtensions", "НУЛ.лайв.mp3", "NUL.layv.mp3", true},
    {"ConsoleInput", "CОНИН$.mp3", "CONIN$.mp3", true},
    // Names that only look like one.
    {"LongerStem", "НУЛЬ.mp3", "NUL'.mp3", false},
    {"TwoDigitPort", "CОМ10.mp3", "COM10.mp3", false},
    {"SpaceInFront", " НУЛ.mp3", " NUL.mp3", false},
    {"DeviceInside", "НУЛЛ.mp3", "NULL.mp3", false},
};

void PrintTo(const DeviceNameCase& c, std::ostream* out) { *out << c.test_name; }

class DeviceNameTest : public testing::TestWithParam<DeviceNameCase> {
 protected:
  // In `temp`'s subfolder `folder` ("" for temp itself).
  static void RenameIn(const TempFolder& temp, const std::string& folder) {
    const DeviceNameCase& c = GetParam();
    const std::string prefix = folder.empty() ? "" : folder + "/";
    temp.AddFile(prefix + c.name, "song");
    {
      const WorkingFolderScope in_folder(temp.path() / folder);
      platform::Folder folder_open;
      ASSERT_TRUE(folder_open.IsOpen());
      EXPECT_EQ(folder_open.RenameWithoutReplacing(c.name, c.latin),
                c.is_device ? RenameOutcome::kFailed : RenameOutcome::kRenamed);
    }
    Tree after = temp.Read();
    EXPECT_EQ(after.count(prefix + (c.is_device ? c.name : c.latin)), 1U)
        << testing_support::Describe(after);
    EXPECT_EQ(after.count(prefix + (c.is_device ? c.latin : c.name)), 0U)
        << testing_support::Describe(after);
  }
};

TEST_P(DeviceNameTest, IsRefusedWhereTheNameAloneIsUsed) {
  TempFolder temp;
  RenameIn(temp, "");
}

TEST_P(DeviceNameTest, IsRefusedWhereTheLongFormIsUsed) {
  TempFolder temp;
  RenameIn(temp, MakeDeepFolder(temp, 240));
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceNameTest, testing::ValuesIn(kDeviceNames),
                         testing::PrintToStringParamName());

// Makes the file `name` in `folder` through the `\\?\` form, which gives it that name even where
// the name alone would be a device.
void AddFileNamedLikeADevice(const TempFolder& folder, const std::wstring& name,
                             std::string_view content) {
  const std::wstring path =
      LR"(\\?\)" + std::filesystem::absolute(folder.path()).wstring() + L"\\" + name;
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
  DWORD written = 0;
  EXPECT_TRUE(
      ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
  ::CloseHandle(file);
}

// Where the rename of a device name regressed, the test that looks at the folder must fail, not
// hang: opened by its ordinary path, COM1.mp3 is the serial port, which Wine maps to /dev/ttyS0,
// and reading it waits for ever.
TEST(DeviceNamedFile, IsReadAndRemovedByTheTestsAsTheFileItIs) {
  std::filesystem::path made;
  {
    TempFolder temp;
    made = temp.path();
    for (const auto* name : {L"COM1.mp3", L"AUX.mp3", L"CON.mp3", L"NUL.mp3", L"PRN.mp3"}) {
      ASSERT_NO_FATAL_FAILURE(AddFileNamedLikeADevice(temp, name, "song"));
    }
    EXPECT_EQ(temp.Read(), (Tree{{"AUX.mp3", File("song")},
                                 {"COM1.mp3", File("song")},
                                 {"CON.mp3", File("song")},
                                 {"NUL.mp3", File("song")},
                                 {"PRN.mp3", File("song")}}));
  }
  EXPECT_FALSE(std::filesystem::exists(made)) << made.string();
}

}  // namespace

namespace {

std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return {utf8.begin(), utf8.end()};
}

// Windows with the long-paths setting off, for the rest of the scope.
class MaxPathLimit {
 public:
  MaxPathLimit() { seam::SetMaxPathLimit(true); }
  ~MaxPathLimit() { seam::SetMaxPathLimit(false); }
  MaxPathLimit(const MaxPathLimit&) = delete;
  MaxPathLimit& operator=(const MaxPathLimit&) = delete;
};

// A folder whose path passes what SetCurrentDirectoryW takes without the long-paths setting (258
// characters), holding Звезда.mp3. The test's own tools (std::filesystem) cannot list it, so it
// is read and removed through the `\\?\` form.
class FolderPastSetCurrentDirectory {
 public:
  explicit FolderPastSetCurrentDirectory(const TempFolder& temp)
      : path_((temp.path() / std::filesystem::u8path(MakeDeepFolder(temp, 259))).make_preferred()) {
    temp.AddFile(Relative(temp) + "/Звезда.mp3", "star");
  }
  ~FolderPastSetCurrentDirectory() {
    for (const wchar_t* name : {L"Звезда.mp3", L"Zvezda.mp3"}) {
      (void)::DeleteFileW((LongForm() + L"\\" + name).c_str());
    }
    (void)::RemoveDirectoryW(LongForm().c_str());
  }
  FolderPastSetCurrentDirectory(const FolderPastSetCurrentDirectory&) = delete;
  FolderPastSetCurrentDirectory& operator=(const FolderPastSetCurrentDirectory&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // What the folder holds, each name with its content.
  [[nodiscard]] Tree Read() const {
    Tree tree;
    WIN32_FIND_DATAW entry{};
    const HANDLE search = ::FindFirstFileW((LongForm() + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return tree;
    do {
      const std::wstring name = static_cast<const wchar_t*>(entry.cFileName);
      if (name == L"." || name == L"..") continue;
      std::string content(entry.nFileSizeLow, '\0');
      const HANDLE file = ::CreateFileW((LongForm() + L"\\" + name).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      DWORD got = 0;
      if (file != INVALID_HANDLE_VALUE) {
        (void)::ReadFile(file, content.data(), entry.nFileSizeLow, &got, nullptr);
        ::CloseHandle(file);
      }
      tree[Utf8Path(name)] = File(content);
    } while (::FindNextFileW(search, &entry) != FALSE);
    ::FindClose(search);
    return tree;
  }

 private:
  [[nodiscard]] std::wstring LongForm() const { return L"\\\\?\\" + path_.wstring(); }
  [[nodiscard]] std::string Relative(const TempFolder& temp) const {
    return Utf8Path(path_.lexically_relative(temp.path()).generic_wstring());
  }

  std::filesystem::path path_;
};

const Tree kRenamedPastMaxPath = {{"Zvezda.mp3", File("star")}};

// Named as Send To names it, and reached by -r from a folder above or from the working folder:
// listed and renamed in, though Windows would not let the program enter it.
TEST(FolderPastMaxPath, NamedIsListedAndRenamedIn) {
  TempFolder temp;
  const FolderPastSetCurrentDirectory deep(temp);
  {
    const MaxPathLimit limit;
    EXPECT_EQ(CheckFolder(Utf8Path(deep.path())), platform::OpenFailure::kNone);
    Report silent(false, false);
    EXPECT_EQ(RunFolders({Utf8Path(deep.path())}, {}, silent), RunEnd::kFinished);
  }
  EXPECT_EQ(deep.Read(), kRenamedPastMaxPath) << testing_support::Describe(deep.Read());
}

TEST(FolderPastMaxPath, ReachedRecursivelyIsListedAndRenamedIn) {
  TempFolder temp;
  const FolderPastSetCurrentDirectory deep(temp);
  {
    const MaxPathLimit limit;
    Report silent(false, false);
    EXPECT_EQ(RunFolders({Utf8Path(temp.path())}, {false, true}, silent), RunEnd::kFinished);
  }
  EXPECT_EQ(deep.Read(), kRenamedPastMaxPath) << testing_support::Describe(deep.Read());
}

TEST(FolderPastMaxPath, ReachedRecursivelyFromTheWorkingFolderIsRenamedIn) {
  TempFolder temp;
  const FolderPastSetCurrentDirectory deep(temp);
  {
    const WorkingFolderScope in_folder(temp.path());
    const MaxPathLimit limit;
    Report silent(false, false);
    EXPECT_EQ(RunFolders({}, {false, true}, silent), RunEnd::kFinished);
  }
  EXPECT_EQ(deep.Read(), kRenamedPastMaxPath) << testing_support::Describe(deep.Read());
}

// The working folder is where the program was started, whatever a run through named folders did.
TEST(FolderPastMaxPath, NamedFoldersLeaveTheWorkingFolderAsItWas) {
  TempFolder temp;
  temp.AddFolder("a");
  const WorkingFolderScope in_folder(temp.path());
  Report silent(false, false);
  EXPECT_EQ(RunFolders({"a"}, {false, true}, silent), RunEnd::kFinished);
  EXPECT_EQ(std::filesystem::current_path(), temp.path());
}

// A folder with a reparse point of each kind, as Windows shows it. Only name surrogates (links,
// junctions) lead elsewhere; OneDrive's placeholders, deduplicated and compressed folders are
// ordinary folders to list. Wine shows a Linux symbolic link as a reparse point without a tag.
struct ReparseCase {
  const char* test_name;
  DWORD tag;
  bool entered;
};

void PrintTo(const ReparseCase& c, std::ostream* out) { *out << c.test_name; }

const ReparseCase kReparseCases[] = {
    {"SymbolicLink", IO_REPARSE_TAG_SYMLINK, false},
    {"Junction", IO_REPARSE_TAG_MOUNT_POINT, false},
    {"LinuxSymbolicLinkOfWsl", 0xA000001DUL, false},
    {"OtherNameSurrogate", 0x20000099UL, false},
    {"TagUnknownAsUnderWine", 0, false},
    {"OneDrive", 0x9000601AUL, true},
    {"CloudFiles", 0x9000001AUL, true},
    {"Deduplicated", IO_REPARSE_TAG_DEDUP, true},
    {"CompressedByWof", 0x80000017UL, true},
    {"ProjectedFileSystem", 0x9000001CUL, true},
};

class ReparseFolderTest : public testing::TestWithParam<ReparseCase> {
 protected:
  void SetUp() override {
    temp_.AddFolder("Облако");
    temp_.AddFile("Облако/Песня.mp3", "song");
    seam::SetReparseTag(L"Облако", GetParam().tag);
  }
  void TearDown() override { seam::SetReparseTag(L"", 0); }

  TempFolder temp_;
};

TEST_P(ReparseFolderTest, IsEnteredByRecursionOnlyWhereItIsNoLink) {
  Report silent(false, false);
  EXPECT_EQ(RunFolders({Utf8Path(temp_.path())}, {false, true}, silent), RunEnd::kFinished);
  // The folder's own name does not end in .mp3: it keeps it.
  const Tree expected = {
      {"Облако", Folder()},
      {GetParam().entered ? "Облако/Pesnya.mp3" : "Облако/Песня.mp3", File("song")}};
  EXPECT_EQ(temp_.Read(), expected) << testing_support::Describe(temp_.Read());
}

TEST_P(ReparseFolderTest, IsASubfolderOnlyWhereItIsNoLink) {
  const WorkingFolderScope in_folder(temp_.path());
  platform::Folder folder;
  EXPECT_EQ(folder.IsSubfolder("Облако"), GetParam().entered);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReparseFolderTest, testing::ValuesIn(kReparseCases),
                         testing::PrintToStringParamName());

}  // namespace

namespace {

// What the result window was given to show, by the program as started from Explorer: without
// standard output or error.
std::wstring window_text;

INT_PTR CaptureWindow(const wchar_t* text) {
  window_text = text;
  return IDOK;
}

HANDLE NoStandardHandle(DWORD /*which*/) { return nullptr; }

class StartedFromExplorer : public testing::Test {
 protected:
  void SetUp() override {
    window_text.clear();
    seam::SetStdHandleHook(NoStandardHandle);
    seam::SetDialogHook(CaptureWindow);
  }
  void TearDown() override {
    seam::SetStdHandleHook(nullptr);
    seam::SetDialogHook(nullptr);
  }
};

std::string Line(int i) { return "renamed: Песня " + std::to_string(i) + ".mp3 -> Pesnya.mp3\n"; }
std::wstring WideLine(int i) {
  return L"renamed: Песня " + std::to_wstring(i) + L".mp3 -> Pesnya.mp3\r\n";
}

TEST_F(StartedFromExplorer, TheWindowShowsTheTotalsFirstThenEveryLineOfALongList) {
  std::wstring expected = L"5000 renamed\r\n\r\n";
  for (int i = 1; i <= 5000; ++i) {
    platform::Write(platform::Stream::kOutput, Line(i));
    expected += WideLine(i);
  }
  platform::ShowGathered("5000 renamed");
  EXPECT_TRUE(window_text == expected) << "the window's text differs";
}

// A line too long for what is left of the room ends the text there: no shorter line after it
// may come in, leaving a hole, and the lines left out are counted.
TEST_F(StartedFromExplorer, ALineThatDoesNotFitEndsTheTextWithTheCountOfTheRest) {
  std::wstring expected = L"80 renamed\r\n\r\n";
  for (int i = 1; i <= 80; ++i) {
    if (i == 28) {
      platform::Write(platform::Stream::kOutput, std::string(std::size_t{3} << 20U, 'x') + "\n");
      continue;
    }
    platform::Write(platform::Stream::kOutput, Line(i));
    if (i < 28) expected += WideLine(i);
  }
  expected +=
      L"(53 more lines left out: too many to show here. From a command prompt, add > list.txt "
      L"to the command for the whole list.)\r\n";
  platform::ShowGathered("80 renamed");
  EXPECT_TRUE(window_text == expected) << "the window's text differs";
  EXPECT_EQ(window_text.find(L"Песня 29.mp3"), std::wstring::npos);
}

}  // namespace

namespace {

// Standard output as a command prompt's `>` or `|` gives it: a file or a pipe.
HANDLE redirected_to = nullptr;

HANDLE RedirectedOutput(DWORD which) {
  return which == STD_OUTPUT_HANDLE ? redirected_to : ::GetStdHandle(which);
}

class Redirected {
 public:
  explicit Redirected(HANDLE handle) {
    redirected_to = handle;
    seam::SetStdHandleHook(RedirectedOutput);
  }
  ~Redirected() { seam::SetStdHandleHook(nullptr); }
  Redirected(const Redirected&) = delete;
  Redirected& operator=(const Redirected&) = delete;
};

std::string Bytes(const std::wstring& wide) {
  return {reinterpret_cast<const char*>(wide.data()),  // NOLINT: the UTF-16 file's bytes
          wide.size() * sizeof(wchar_t)};
}

std::string ReadFrom(HANDLE file) {
  (void)::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  std::string bytes(65536, '\0');
  DWORD got = 0;
  (void)::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  bytes.resize(got);
  return bytes;
}

// `> list.txt`: UTF-16 after its byte order mark, with Windows' line ends, which `type`, `more`
// and Notepad read back whole, whatever the console's code page.
TEST(RedirectedOutput, IntoAFileIsUtf16WithItsByteOrderMarkAndWindowsLineEnds) {
  TempFolder temp;
  temp.AddFile("list.txt", "");
  const HANDLE file =
      ::CreateFileW((temp.path() / L"list.txt").c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  {
    const Redirected into(file);
    platform::Write(platform::Stream::kOutput, "renamed: Звезда.mp3 -> Zvezda.mp3\n");
    platform::Write(platform::Stream::kOutput, "renamed: Песня 日本 ♫.mp3 -> Pesnya 日本 ♫.mp3\n");
  }
  const std::string written = ReadFrom(file);
  ::CloseHandle(file);
  EXPECT_EQ(written, "\xFF\xFE" + Bytes(L"renamed: Звезда.mp3 -> Zvezda.mp3\r\n"
                                        L"renamed: Песня 日本 ♫.mp3 -> Pesnya 日本 ♫.mp3\r\n"));
}

// `>> list.txt` onto what is there already: no byte order mark in the middle.
TEST(RedirectedOutput, AppendedToAFileGetsNoSecondByteOrderMark) {
  TempFolder temp;
  temp.AddFile("list.txt", "x");
  const HANDLE file =
      ::CreateFileW((temp.path() / L"list.txt").c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  (void)::SetFilePointer(file, 0, nullptr, FILE_END);
  {
    const Redirected into(file);
    platform::Write(platform::Stream::kOutput, "a\n");
  }
  const std::string written = ReadFrom(file);
  ::CloseHandle(file);
  EXPECT_EQ(written, "x" + Bytes(L"a\r\n"));
}

// `| more`: the console's code page (the OEM one, without a console), in which the program at
// the pipe's other end reads; what it cannot show comes as "?".
TEST(RedirectedOutput, IntoAPipeIsInTheConsolesCodePageWithWindowsLineEnds) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_NE(::CreatePipe(&read, &write, nullptr, 65536), FALSE);
  {
    const Redirected into(write);
    platform::Write(platform::Stream::kOutput, "renamed: Звезда.mp3 -> Zvezda.mp3\n");
  }
  ::CloseHandle(write);
  std::string written(4096, '\0');
  DWORD got = 0;
  (void)::ReadFile(read, written.data(), static_cast<DWORD>(written.size()), &got, nullptr);
  written.resize(got);
  ::CloseHandle(read);
  const UINT code_page = ::GetConsoleOutputCP() != 0 ? ::GetConsoleOutputCP() : ::GetOEMCP();
  std::string star(16, '\0');
  star.resize(static_cast<std::size_t>(::WideCharToMultiByte(
      code_page, 0, L"Звезда", 6, star.data(), static_cast<int>(star.size()), nullptr, nullptr)));
  EXPECT_EQ(written, "renamed: " + star + ".mp3 -> Zvezda.mp3\r\n");
}

}  // namespace

namespace {

// Wine shows a Linux symbolic link to a folder as a reparse point without a tag, and its rename
// would move the folder the link leads to: such an entry keeps its name, with its reason, and so
// does a junction or a symbolic link on Windows shown to Wine.
struct LinkCase {
  const char* test_name;
  DWORD tag;
  RenameOutcome outcome;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.test_name; }

const LinkCase kLinkCases[] = {
    {"LinuxLinkAsWineShowsIt", 0, RenameOutcome::kLinkFollowed},
    {"SymbolicLink", IO_REPARSE_TAG_SYMLINK, RenameOutcome::kLinkFollowed},
    {"OneDriveFolderIsNoLink", 0x9000601AUL, RenameOutcome::kRenamed},
};

class LinkUnderWineTest : public testing::TestWithParam<LinkCase> {
 protected:
  void SetUp() override {
    temp_.AddFolder("Связь.mp3");
    temp_.AddFile("Связь.mp3/inside", "inside");
    seam::SetReparseTag(L"Связь.mp3", GetParam().tag);
  }
  void TearDown() override { seam::SetReparseTag(L"", 0); }
  TempFolder temp_;
};

TEST_P(LinkUnderWineTest, IsKeptWithItsReasonInARunAndInAPreview) {
  const WorkingFolderScope in_folder(temp_.path());
  platform::Folder folder;
  EXPECT_EQ(folder.PreviewRename("Связь.mp3", "Svyaz'.mp3"), GetParam().outcome);
  EXPECT_EQ(folder.RenameWithoutReplacing("Связь.mp3", "Svyaz'.mp3"), GetParam().outcome);
  const bool kept = GetParam().outcome != RenameOutcome::kRenamed;
  EXPECT_EQ(std::filesystem::exists(temp_.path() / L"Связь.mp3"), kept);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkUnderWineTest, testing::ValuesIn(kLinkCases),
                         testing::PrintToStringParamName());

}  // namespace
