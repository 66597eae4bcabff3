// The built mp3translit.exe over real folders, for what only Windows has: short 8.3 aliases,
// names compared without letter case, names outside every 8-bit code page, file attributes, DOS
// device names, paths past MAX_PATH, Windows' own folders and the message box.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/deep_folder.h"
#include "tests/support/run_program.h"
#include "tests/support/skip_or_fail.h"
#include "tests/support/temp_folder.h"

namespace {

using testing_support::Describe;
using testing_support::File;
using testing_support::Folder;
using testing_support::FolderCase;
using testing_support::MakeDeepFolder;
using testing_support::ProgramRun;
using testing_support::RunProgram;
using testing_support::TempFolder;
using testing_support::Tree;
using testing_support::Unchanged;

const FolderCase kCases[] = {
    // "*.mp3" matches the alias (such as ____~BEL.MP3) that Windows, and Wine, keep for a name
    // whose extension is longer than three letters; the program goes by the long name.
    Unchanged("ShortAliasMatchesButLongNameDoesNot",
              {{"Песня.mp3x", File("alias")}, {"Song.mp3x", File("latin")}}),
    Unchanged("NameTakenInOtherLetterCase",
              {{"PESNYA.MP3", File("there first")}, {"Песня.mp3", File("song")}}),
    {"NameOutsideEveryEightBitCodePage",
     {{"Песня 日本 ♫.mp3", File("song")}},
     {{"Pesnya 日本 ♫.mp3", File("song")}}},
    {"ExtensionKeepsItsCase", {{"Звезда.MP3", File("star")}}, {{"Zvezda.MP3", File("star")}}},
    {"FolderRenamedNotEntered",
     {{"Альбом.mp3", Folder()}, {"Альбом.mp3/Звезда.mp3", File("inside")}},
     {{"Al'bom.mp3", Folder()}, {"Al'bom.mp3/Звезда.mp3", File("inside")}}},
    {"UkrainianLettersKept", {{"Її Ґанок.mp3", File("porch")}}, {{"Її Ґanok.mp3", File("porch")}}},
    // Their Latin names are devices: NUL, PRN, AUX, COM1, LPT1, con (the C and X are Latin).
    {"DosDeviceNamesKept",
     {{"НУЛ.mp3", File("nul")},
      {"ПРН.MP3", File("prn")},
      {"АУX.mp3", File("aux")},
      {"CОМ1.mp3", File("com1")},
      {"ЛПТ1.mp3", File("lpt1")},
      {"cон .mp3", File("con")},
      {"НУЛЬ.mp3", File("not a device")}},
     {{"НУЛ.mp3", File("nul")},
      {"ПРН.MP3", File("prn")},
      {"АУX.mp3", File("aux")},
      {"CОМ1.mp3", File("com1")},
      {"ЛПТ1.mp3", File("lpt1")},
      {"cон .mp3", File("con")},
      {"NUL'.mp3", File("not a device")}}},
    // Wine shows U+FFFD for a byte of a Linux name that is not UTF-8, and may then find another
    // file by that name; one that holds it is left alone.
    Unchanged("NameWithReplacementCharacterKept", {{"Пе\xEF\xBF\xBD.mp3", File("undecodable")}}),
};

class WindowsProgramTest : public testing::TestWithParam<FolderCase> {
 protected:
  TempFolder folder_;
};

TEST_P(WindowsProgramTest, LeavesTheFolderAsExpectedAndASecondRunChangesNothing) {
  const FolderCase& c = GetParam();
  ASSERT_EQ(folder_.Make(c.before), "");
  for (int pass = 1; pass <= 2; ++pass) {
    const ProgramRun run = RunProgram(MP3TRANSLIT_PROGRAM, folder_.path());
    EXPECT_TRUE(run.SucceededSilently()) << "run " << pass << ": " << Describe(run);
    const Tree after = folder_.Read();
    EXPECT_EQ(after, c.after) << "run " << pass << ":\n" << Describe(after);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsProgramTest, testing::ValuesIn(kCases),
                         testing::PrintToStringParamName());

TEST(WindowsProgram, FirstInListingOrderGetsANameSharedInAnyLetterCase) {
  TempFolder folder;
  // Мэр becomes Mer and МЕР becomes MER: to Windows the same name. So are Yod and YOD.
  struct Group {
    std::string first;
    std::string second;
    std::string first_latin;
    std::string second_latin;
  };
  const Group groups[] = {{"Мэр.mp3", "МЕР.mp3", "Mer.mp3", "MER.mp3"},
                          {"Йод.mp3", "ЫОД.mp3", "Yod.mp3", "YOD.mp3"}};
  Tree before;
  for (const Group& group : groups) {
    before[group.first] = File("first");
    before[group.second] = File("second");
  }
  ASSERT_EQ(folder.Make(before), "");
  const std::vector<std::string> order = folder.ListingOrder();
  Tree after = before;
  for (const Group& group : groups) {
    const auto first = std::find(order.begin(), order.end(), group.first);
    const auto second = std::find(order.begin(), order.end(), group.second);
    ASSERT_TRUE(first != order.end() && second != order.end()) << testing::PrintToString(order);
    const bool first_wins = first < second;
    after.erase(first_wins ? group.first : group.second);
    after[first_wins ? group.first_latin : group.second_latin] =
        File(first_wins ? "first" : "second");
  }

  const ProgramRun run = RunProgram(MP3TRANSLIT_PROGRAM, folder.path());
  EXPECT_TRUE(run.SucceededSilently()) << Describe(run);
  EXPECT_EQ(folder.Read(), after) << testing::PrintToString(order) << "\n"
                                  << Describe(folder.Read());
}

TEST(WindowsProgram, HiddenSystemAndReadOnlyEntriesAreRenamedAndKeepTheirAttributes) {
  TempFolder folder;
  folder.AddFile("Тайна.mp3", "secret");
  folder.AddFolder("Скрыто.mp3");
  constexpr DWORD kFileAttributes =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
  ASSERT_TRUE(::SetFileAttributesW((folder.path() / L"Тайна.mp3").c_str(), kFileAttributes));
  ASSERT_TRUE(::SetFileAttributesW((folder.path() / L"Скрыто.mp3").c_str(),
                                   FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));

  const ProgramRun run = RunProgram(MP3TRANSLIT_PROGRAM, folder.path());
  EXPECT_TRUE(run.SucceededSilently()) << Describe(run);
  EXPECT_EQ(folder.Read(), (Tree{{"Tayna.mp3", File("secret")}, {"Skryto.mp3", Folder()}}));
  const DWORD attributes = ::GetFileAttributesW((folder.path() / L"Tayna.mp3").c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & kFileAttributes, kFileAttributes);
  ASSERT_TRUE(::SetFileAttributesW((folder.path() / L"Tayna.mp3").c_str(), FILE_ATTRIBUTE_NORMAL));
}

// A folder whose listing needs memory for every name.
Tree FolderOfLongNames() {
  Tree before;
  // Names too long for std::string's own buffer.
  for (int i = 0; i < 50; ++i) {
    const std::string name = "Очень длинное имя песни " + std::to_string(i) + ".mp3";
    before[name] = File(std::to_string(i));
  }
  return before;
}

// A test build of the program that runs out of memory partway through the listing: in its own
// allocations, or in the system's listing (FindNextFileW failing with ERROR_NOT_ENOUGH_MEMORY).
struct OutOfMemoryCase {
  const char* test_name;
  const char* program;
};

void PrintTo(const OutOfMemoryCase& c, std::ostream* out) { *out << c.test_name; }

const OutOfMemoryCase kOutOfMemoryCases[] = {
    {"InTheProgram", MP3TRANSLIT_PROGRAM_OUT_OF_MEMORY},
    {"InTheListing", MP3TRANSLIT_PROGRAM_LISTING_OUT_OF_MEMORY},
};

class OutOfMemoryTest : public testing::TestWithParam<OutOfMemoryCase> {};

TEST_P(OutOfMemoryTest, RenamesNothingAndShowsTheMessageBox) {
  TempFolder folder;
  const Tree before = FolderOfLongNames();
  ASSERT_EQ(folder.Make(before), "");
  const ProgramRun run = RunProgram(GetParam().program, folder.path());
  EXPECT_TRUE(run.exited) << Describe(run);
  EXPECT_EQ(run.exit_status, 1) << Describe(run);
  // Title, text and style (MB_OK | MB_ICONERROR) of the box, as the test build writes them out.
  EXPECT_EQ(run.out, "Application Error\nmp3translit: Out of memory\n0x10\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(folder.Read(), before) << Describe(folder.Read());
}

INSTANTIATE_TEST_SUITE_P(Where, OutOfMemoryTest, testing::ValuesIn(kOutOfMemoryCases),
                         testing::PrintToStringParamName());

bool UnderWineWithoutDisplay() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  const bool wine = ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  DWORD size = ::GetEnvironmentVariableW(L"DISPLAY", nullptr, 0);
  const bool display = size > 1;  // an empty DISPLAY names no display either
  size = ::GetEnvironmentVariableW(L"WAYLAND_DISPLAY", nullptr, 0);
  return wine && !display && size <= 1;
}

// The real box, where it cannot wait for a click: the exit status and the untouched folder show
// that the program's end does not depend on what the box answers.
TEST(WindowsProgram, OutOfMemoryWithTheRealMessageBoxUnderWineWithoutDisplay) {
  if (!UnderWineWithoutDisplay()) {
    MP3TRANSLIT_SKIP_OR_FAIL << "a real message box would wait for a click";
  }
  TempFolder folder;
  const Tree before = FolderOfLongNames();
  ASSERT_EQ(folder.Make(before), "");
  testing_support::ProgramOptions options;
  options.timeout = std::chrono::seconds(30);
  const ProgramRun run =
      RunProgram(MP3TRANSLIT_PROGRAM_OUT_OF_MEMORY_REAL_BOX, folder.path(), options);
  EXPECT_TRUE(run.exited) << Describe(run);
  EXPECT_EQ(run.exit_status, 1) << Describe(run);
  EXPECT_EQ(folder.Read(), before) << Describe(folder.Read());
}

// Wine does not keep Windows' MAX_PATH limit, so this shows that the long form works; that it is
// needed on Windows platform_windows_test shows, with the limit put back through the seam.
TEST(WindowsProgram, RenamesInAFolderWhoseNamesPassMaxPathAndKeepsDeviceNames) {
  TempFolder folder;
  const std::string deep = MakeDeepFolder(folder, 240);
  const std::string long_name = "Кино - Звезда по имени Солнце (концертная запись 1988).mp3";
  folder.AddFile(deep + "/" + long_name, "star");
  folder.AddFile(deep + "/НУЛ.mp3", "nul");
  Tree expected = folder.Read();
  expected.erase(deep + "/" + long_name);
  expected[deep + "/Kino - Zvezda po imeni Solntse (kontsertnaya zapis' 1988).mp3"] = File("star");

  const ProgramRun run = RunProgram(MP3TRANSLIT_PROGRAM, folder.path() / deep);
  EXPECT_TRUE(run.SucceededSilently()) << Describe(run);
  EXPECT_EQ(folder.Read(), expected) << Describe(folder.Read());
}

// Windows' own folder or its system folder, as its path is asked of Windows.
struct SystemFolderCase {
  const char* test_name;
  UINT(WINAPI* read)(wchar_t* buffer, UINT size);
};

const SystemFolderCase kSystemFolders[] = {{"WindowsFolder", &::GetWindowsDirectoryW},
                                           {"SystemFolder", &::GetSystemDirectoryW}};

void PrintTo(const SystemFolderCase& c, std::ostream* out) { *out << c.test_name; }

// Removes a file at the end of the scope, under whichever of its two names it then has.
class RemovedAtEnd {
 public:
  RemovedAtEnd(std::filesystem::path name, std::filesystem::path latin)
      : name_(std::move(name)), latin_(std::move(latin)) {}
  ~RemovedAtEnd() {
    std::error_code ignored;
    std::filesystem::remove(name_, ignored);
    std::filesystem::remove(latin_, ignored);
  }
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

 private:
  std::filesystem::path name_;
  std::filesystem::path latin_;
};

class SystemFolderTest : public testing::TestWithParam<SystemFolderCase> {};

// Wine starts the program there where it cannot enter the folder it was started in.
TEST_P(SystemFolderTest, NothingIsRenamedThere) {
  std::array<wchar_t, MAX_PATH + 1> path{};
  const UINT size = GetParam().read(path.data(), static_cast<UINT>(path.size()));
  ASSERT_TRUE(size > 0 && size < path.size());
  const std::filesystem::path system_folder(path.data());
  const std::filesystem::path name = system_folder / L"Окно.mp3";
  const std::filesystem::path latin = system_folder / L"Okno.mp3";
  ASSERT_FALSE(std::filesystem::exists(name) || std::filesystem::exists(latin));
  const RemovedAtEnd removed(name, latin);
  std::ofstream(name, std::ios::binary) << "window";
  if (!std::filesystem::exists(name)) {
    MP3TRANSLIT_SKIP_OR_FAIL << "permission to write in " << system_folder.string();
  }

  const ProgramRun run = RunProgram(MP3TRANSLIT_PROGRAM, system_folder);
  EXPECT_TRUE(run.SucceededSilently()) << Describe(run);
  EXPECT_TRUE(std::filesystem::exists(name));
  EXPECT_FALSE(std::filesystem::exists(latin));
}

INSTANTIATE_TEST_SUITE_P(Cases, SystemFolderTest, testing::ValuesIn(kSystemFolders),
                         testing::PrintToStringParamName());

// The command line under Windows: the same options, folders named as Explorer's Send To names
// them, "/?"; run as from a command prompt whose output is redirected (the real program, its
// text on standard output and error) and as from Explorer (the test build without either, whose
// message box is written out). The neighbouring folder must never change.
struct CommandCase {
  const char* name;
  const char* program;
  std::vector<std::string> arguments;
  int status;
  std::vector<std::string> out_lines;  // in any order; or, with `out_begins`, the output's start
  std::string err;
  testing_support::Renames renames;
  bool out_begins = false;
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

const Tree kCommandTree = {
    {"work", Folder()},
    {"work/Звезда.mp3", File("star")},
    {"work/Кино", Folder()},
    {"work/Кино/Группа.mp3", File("group")},
    {"work/Кино/Луна.mp3", File("moon")},
    {"work/Кино/LUNA.MP3", File("taken in capitals")},
    {"work/Кино/Диск.mp3", Folder()},
    {"work/Кино/Диск.mp3/Песня.mp3", File("song")},
    {"work/n", Folder()},
    {"work/n/Нота.mp3", File("note")},
    {"neighbour", Folder()},
    {"neighbour/Соседи.mp3", File("neighbours")},
};

const testing_support::Renames kTop = {{"work/Звезда.mp3", "work/Zvezda.mp3"}};
const testing_support::Renames kKino = {{"work/Кино/Группа.mp3", "work/Кино/Gruppa.mp3"},
                                        {"work/Кино/Диск.mp3", "work/Кино/Disk.mp3"}};
const std::vector<std::string> kKinoLines = {"renamed: Кино\\Группа.mp3 -> Кино\\Gruppa.mp3",
                                             "kept: Кино\\Луна.mp3 -> Кино\\Luna.mp3 (name taken)",
                                             "renamed: Кино\\Диск.mp3 -> Кино\\Disk.mp3"};
const std::string kHint = "Try 'mp3translit --help' for more information.\n";

// clang-format off
const CommandCase kCommandCases[] = {
    {"NoArguments", MP3TRANSLIT_PROGRAM, {}, 0, {}, "", kTop},
    {"NoArgumentsFromExplorerShowsNothing", MP3TRANSLIT_PROGRAM_BOXES, {}, 0, {}, "", kTop},
    {"Verbose", MP3TRANSLIT_PROGRAM, {"-v"}, 0, {"renamed: Звезда.mp3 -> Zvezda.mp3"}, "", kTop},
    {"DryRunInAFolderNamed", MP3TRANSLIT_PROGRAM, {"-n", "Кино"}, 0,
     {"would rename: Кино\\Группа.mp3 -> Кино\\Gruppa.mp3",
      "would keep: Кино\\Луна.mp3 -> Кино\\Luna.mp3 (name taken)",
      "would rename: Кино\\Диск.mp3 -> Кино\\Disk.mp3"}, "", {}},
    {"Recursive", MP3TRANSLIT_PROGRAM, {"-r", "-v", "Кино"}, 0,
     {kKinoLines[0], kKinoLines[1], kKinoLines[2],
      "renamed: Кино\\Disk.mp3\\Песня.mp3 -> Кино\\Disk.mp3\\Pesnya.mp3"}, "",
     {kKino[0], kKino[1], {"work/Кино/Disk.mp3/Песня.mp3", "work/Кино/Disk.mp3/Pesnya.mp3"}}},
    // The second folder is found from the folder the program was started in, not from the first.
    {"FoldersRelativeToTheStartFolder", MP3TRANSLIT_PROGRAM, {"-v", "Кино\\Диск.mp3", "Кино"}, 0,
     {"renamed: Кино\\Диск.mp3\\Песня.mp3 -> Кино\\Диск.mp3\\Pesnya.mp3", kKinoLines[0],
      kKinoLines[1], kKinoLines[2]}, "",
     {{"work/Кино/Диск.mp3/Песня.mp3", "work/Кино/Диск.mp3/Pesnya.mp3"}, kKino[0], kKino[1]}},
    {"SlashQuestionMarkIsHelp", MP3TRANSLIT_PROGRAM, {"/?", "Кино"}, 0,
     {"Usage: mp3translit [OPTION]... [FOLDER]...\n"}, "", {}, true},
    // Windows' own form of the options; /n is no folder \n of the drive.
    {"SlashOptions", MP3TRANSLIT_PROGRAM, {"/n", "Кино"}, 0,
     {"would rename: Кино\\Группа.mp3 -> Кино\\Gruppa.mp3",
      "would keep: Кино\\Луна.mp3 -> Кино\\Luna.mp3 (name taken)",
      "would rename: Кино\\Диск.mp3 -> Кино\\Disk.mp3"}, "", {}},
    {"SlashOptionsInCapitals", MP3TRANSLIT_PROGRAM, {"/R", "/V", "Кино"}, 0,
     {kKinoLines[0], kKinoLines[1], kKinoLines[2],
      "renamed: Кино\\Disk.mp3\\Песня.mp3 -> Кино\\Disk.mp3\\Pesnya.mp3"}, "",
     {kKino[0], kKino[1], {"work/Кино/Disk.mp3/Песня.mp3", "work/Кино/Disk.mp3/Pesnya.mp3"}}},
    {"FolderNamedLikeAnOption", MP3TRANSLIT_PROGRAM, {"-v", ".\\n"}, 0,
     {"renamed: .\\n\\Нота.mp3 -> .\\n\\Nota.mp3"}, "", {{"work/n/Нота.mp3", "work/n/Nota.mp3"}}},
    {"FolderAfterDashesNamedLikeAnOption", MP3TRANSLIT_PROGRAM, {"-v", "--", "/n"}, 2, {},
     "mp3translit: cannot list '/n': no such file or folder\n" + kHint, {}},
    // "Кино\" in quotes: Windows hands over Кино" (its \" is a quote).
    {"QuoteClosingAFolderPath", MP3TRANSLIT_PROGRAM, {"-v", "Кино\""}, 0, kKinoLines, "", kKino},
    {"Version", MP3TRANSLIT_PROGRAM, {"--version"}, 0,
     {"mp3translit " MP3TRANSLIT_TEST_VERSION "\n" MP3TRANSLIT_TEST_ORIGIN "\n"}, "", {}, true},
    {"UnknownOption", MP3TRANSLIT_PROGRAM, {"Кино", "--bogus"}, 2, {},
     "mp3translit: unrecognized option '--bogus'\n" + kHint, {}},
    {"MissingFolderRenamesNothing", MP3TRANSLIT_PROGRAM, {"Кино", "Нет"}, 2, {},
     "mp3translit: cannot list 'Нет': no such file or folder\n" + kHint, {}},
    // In the window, whose font lines the columns up.
    {"HelpFromExplorerInAWindow", MP3TRANSLIT_PROGRAM_BOXES, {"--help"}, 0,
     {"(window)\nmp3translit --help\n\nUsage: mp3translit [OPTION]... [FOLDER]...\n"}, "", {},
     true},
    {"UsageErrorFromExplorerInABox", MP3TRANSLIT_PROGRAM_BOXES, {"Нет", "Кино"}, 2,
     {"mp3translit", "mp3translit: cannot list 'Нет': no such file or folder",
      "Nothing was renamed.", "", "0x10"}, "", {}},
    {"WindowsFolderFromExplorerSaysWhy", MP3TRANSLIT_PROGRAM_BOXES, {"C:\\windows"}, 2,
     {"mp3translit",
      "mp3translit: cannot list 'C:\\windows': the Windows folder is never renamed in",
      "Nothing was renamed.", "", "0x10"}, "", {}},
    // "D:\" in quotes reaches the program as D:".
    {"QuotedDriveRoot", MP3TRANSLIT_PROGRAM_BOXES, {"-n", "C:\""}, 0,
     {"(window)\n"}, "", {}, true},
    // The totals first, then the list.
    {"VerboseFromExplorerInAWindow", MP3TRANSLIT_PROGRAM_BOXES, {"-v"}, 0,
     {"(window)\n1 renamed\n\nrenamed: Звезда.mp3 -> Zvezda.mp3\n"}, "", kTop, true},
    {"SeveralFoldersFromExplorerInAWindow", MP3TRANSLIT_PROGRAM_BOXES, {"-n", "Кино", "."}, 0,
     {"(window)\n3 to rename, 1 to keep (1 name taken)\n\n"}, "", {}, true},
    // Send To with -v in a folder with nothing to rename: the window says that it ran.
    {"VerboseWithNothingToDoFromExplorer", MP3TRANSLIT_PROGRAM_BOXES, {"-v", "..\\neighbour\\.."}, 0,
     {"(window)\nnothing to rename\n\n"}, "", {}, true},
};
// clang-format on

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

class WindowsCommandLineTest : public testing::TestWithParam<CommandCase> {
 protected:
  TempFolder root_;
};

TEST_P(WindowsCommandLineTest, StatusOutputAndRenamesAsTheCaseSays) {
  const CommandCase& c = GetParam();
  ASSERT_EQ(root_.Make(kCommandTree), "");
  testing_support::ProgramOptions options;
  options.arguments = c.arguments;
  const ProgramRun run = RunProgram(c.program, root_.path() / "work", options);
  ASSERT_TRUE(run.exited) << Describe(run);
  EXPECT_EQ(run.exit_status, c.status) << Describe(run);
  if (c.out_begins) {
    EXPECT_TRUE(run.out.starts_with(c.out_lines.front())) << run.out;
  } else {
    std::vector<std::string> expected = c.out_lines;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedLines(run.out), expected) << run.out;
  }
  EXPECT_EQ(run.err, c.err);
  const Tree expected = testing_support::WithRenames(kCommandTree, c.renames);
  EXPECT_EQ(root_.Read(), expected) << Describe(root_.Read());
}

INSTANTIATE_TEST_SUITE_P(Arguments, WindowsCommandLineTest, testing::ValuesIn(kCommandCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The progress, made due at once by the tests' hook: in its window from Explorer (which, under
// Wine without a display, may not open), the result window after it says what it always says;
// with --progress into a pipe, records ending in a carriage return, then a line feed.
TEST(WindowsProgress, WindowFromExplorerLeavesTheResultAsItWas) {
  TempFolder root;
  ASSERT_EQ(root.Make(kCommandTree), "");
  testing_support::ProgramOptions options;
  options.arguments = {"-v"};
  options.environment = {"MP3TRANSLIT_TEST_PROGRESS_MS=0"};
  const ProgramRun run = RunProgram(MP3TRANSLIT_PROGRAM_BOXES, root.path() / "work", options);
  ASSERT_TRUE(run.exited) << Describe(run);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "(window)\n1 renamed\n\nrenamed: Звезда.mp3 -> Zvezda.mp3\n");
  EXPECT_EQ(root.Read(), testing_support::WithRenames(kCommandTree, kTop));
}

TEST(WindowsProgress, PipeGetsRecordsWithTheOption) {
  TempFolder root;
  ASSERT_EQ(root.Make(kCommandTree), "");
  testing_support::ProgramOptions options;
  options.arguments = {"--progress", "Кино"};
  options.environment = {"MP3TRANSLIT_TEST_PROGRESS_MS=0"};
  const ProgramRun run = RunProgram(MP3TRANSLIT_PROGRAM, root.path() / "work", options);
  ASSERT_TRUE(run.exited) << Describe(run);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "");
  // The capture gives the text back without its carriage returns (tests/support: AsUtf8), so
  // the records run together here: what shows is that each came, in order, and a line feed last.
  const std::string records =
      "mp3translit: folder 1/1: 0 done, 0 renamed"
      "mp3translit: folder 1/1: 0 done, 0 renamed, 4 left here"
      "mp3translit: folder 1/1: 1 done, 0 renamed, ";
  EXPECT_TRUE(run.err.starts_with(records)) << run.err;
  EXPECT_NE(run.err.find("mp3translit: folder 1/1: 4 done, 2 renamed"), std::string::npos)
      << run.err;
  EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
  EXPECT_EQ(root.Read(), testing_support::WithRenames(kCommandTree, kKino));
}

// To Windows, Mer.mp3 and MER.mp3 are one name: the dry run must see it as the real run does.
TEST(WindowsCommandLine, DryRunForetellsANameSharedInAnyLetterCase) {
  TempFolder folder;
  // Мэр becomes Mer and МЕР becomes MER; the Cyrillic names differ in any letter case.
  const Tree before = {{"Мэр.mp3", File("small")}, {"МЕР.mp3", File("capitals")}};
  ASSERT_EQ(folder.Make(before), "");
  testing_support::ProgramOptions options;
  options.arguments = {"-n"};
  const ProgramRun preview = RunProgram(MP3TRANSLIT_PROGRAM, folder.path(), options);
  EXPECT_EQ(folder.Read(), before);
  options.arguments = {"-v"};
  const ProgramRun real = RunProgram(MP3TRANSLIT_PROGRAM, folder.path(), options);
  std::string expected = real.out;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"renamed: ", "would rename: "},
                                 {"kept: ", "would keep: "}}) {
    for (std::size_t at = 0; (at = expected.find(from, at)) != std::string::npos;) {
      if (at == 0 || expected[at - 1] == '\n') expected.replace(at, from.size(), to);
      at += to.size();
    }
  }
  EXPECT_EQ(preview.out, expected);
  EXPECT_NE(real.out.find(" (same Latin name as an earlier entry)\n"), std::string::npos)
      << real.out;
}

}  // namespace
