// The command line of the built program, as a user types it: every case runs the program in a
// working folder of a fresh tree, beside a HOME full of .mp3 names and a folder that a symbolic
// link in the tree points to, and compares the exit status, everything printed and every entry
// of the tree afterwards. Only the folders a case names may change.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/file_system_probe.h"
#include "tests/support/programs.h"
#include "tests/support/run_program.h"
#include "tests/support/skip_or_fail.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Describe;
using testing_support::File;
using testing_support::Folder;
using testing_support::kNobody;
using testing_support::kPrograms;
using testing_support::Link;
using testing_support::Program;
using testing_support::ProgramOptions;
using testing_support::ProgramRun;
using testing_support::RunProgram;
using testing_support::TempFolder;
using testing_support::Tree;

// The working folder is work/; HOME is home/; work/Кино/Ссылка.mp3 points to outside/.
const Tree kTree = {
    {"work", Folder()},
    {"work/Звезда.mp3", File("star")},
    {"work/Пусто.txt", File("not a folder")},
    {"work/-Тест", Folder()},
    {"work/-Тест/Луна.mp3", File("dash moon")},
    {"work/Кино", Folder()},
    {"work/Кино/Группа.mp3", File("group")},
    {"work/Кино/Луна.mp3", File("moon")},
    {"work/Кино/Luna.mp3", File("Latin moon")},
    {"work/Кино/\xcf\xe5\xf1\xed\xff.mp3", File("Windows-1251")},
    {"work/Кино/Диск.mp3", Folder()},
    {"work/Кино/Диск.mp3/Песня.mp3", File("song")},
    {"work/Кино/Новая\nпапка", Folder()},
    {"work/Кино/Новая\nпапка/Ёж\\.mp3", File("hedgehog")},
    {"work/Кино/Ссылка.mp3", Link("../../outside")},
    {"outside", Folder()},
    {"outside/Тайна.mp3", File("secret")},
    {"home", Folder()},
    {"home/Песня.mp3", File("home song")},
    {"home/Music", Folder()},
    {"home/Music/Звезда.mp3", File("home star")},
};

using testing_support::Renames;
using testing_support::WithRenames;

// Parents before what is in them, by the names they have when their turn comes.
const Renames kTop = {{"work/Звезда.mp3", "work/Zvezda.mp3"}};
const Renames kKino = {{"work/Кино/Группа.mp3", "work/Кино/Gruppa.mp3"},
                       {"work/Кино/Диск.mp3", "work/Кино/Disk.mp3"},
                       {"work/Кино/Ссылка.mp3", "work/Кино/Ssylka.mp3"}};
const Renames kBelowKino = {
    {"work/Кино/Disk.mp3/Песня.mp3", "work/Кино/Disk.mp3/Pesnya.mp3"},
    {"work/Кино/Новая\nпапка/Ёж\\.mp3", "work/Кино/Новая\nпапка/Yozh\\.mp3"}};
const Renames kDash = {{"work/-Тест/Луна.mp3", "work/-Тест/Luna.mp3"}};

// What -v prints for them, with the folders shown as from the working folder.
const std::vector<std::string> kTopLines = {"renamed: Звезда.mp3 -> Zvezda.mp3"};
const std::vector<std::string> kKinoLines = {
    "renamed: Кино/Группа.mp3 -> Кино/Gruppa.mp3",
    "kept: Кино/Луна.mp3 -> Кино/Luna.mp3 (name taken)",
    "kept: Кино/\\xcf\\xe5\\xf1\\xed\\xff.mp3 (not valid UTF-8)",
    "renamed: Кино/Диск.mp3 -> Кино/Disk.mp3", "renamed: Кино/Ссылка.mp3 -> Кино/Ssylka.mp3"};
const std::vector<std::string> kBelowKinoLines = {
    "renamed: Кино/Disk.mp3/Песня.mp3 -> Кино/Disk.mp3/Pesnya.mp3",
    "renamed: Кино/Новая\\nпапка/Ёж\\\\.mp3 -> Кино/Новая\\nпапка/Yozh\\\\.mp3"};
const std::vector<std::string> kDashLines = {"renamed: -Тест/Луна.mp3 -> -Тест/Luna.mp3"};

// With --all, Новая\nпапка is renamed too, and what is in it done under its new name.
const Renames kAllKino = {{"work/Кино/Новая\nпапка", "work/Кино/Novaya\npapka"}};
const Renames kAllBelowKino = {
    {"work/Кино/Disk.mp3/Песня.mp3", "work/Кино/Disk.mp3/Pesnya.mp3"},
    {"work/Кино/Novaya\npapka/Ёж\\.mp3", "work/Кино/Novaya\npapka/Yozh\\.mp3"}};
const std::vector<std::string> kAllBelowKinoLines = {
    "renamed: Кино/Новая\\nпапка -> Кино/Novaya\\npapka",
    "renamed: Кино/Disk.mp3/Песня.mp3 -> Кино/Disk.mp3/Pesnya.mp3",
    "renamed: Кино/Novaya\\npapka/Ёж\\\\.mp3 -> Кино/Novaya\\npapka/Yozh\\\\.mp3"};

template <typename T>
std::vector<T> Join(std::initializer_list<std::vector<T>> parts) {
  std::vector<T> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The same lines as --dry-run prints them.
std::vector<std::string> AsPreview(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    if (line.starts_with("renamed: ")) line.replace(0, 8, "would rename:");
    if (line.starts_with("kept: ")) line.replace(0, 5, "would keep:");
  }
  return lines;
}

// The lines with `prefix` put before each name, as when the folder is named `prefix`.
std::vector<std::string> Prefixed(std::vector<std::string> lines, const std::string& prefix) {
  for (std::string& line : lines) {
    const std::size_t name = line.find(": ") + 2;
    line.insert(name, prefix);
    const std::size_t arrow = line.find(" -> ");
    if (arrow != std::string::npos) line.insert(arrow + 4, prefix);
  }
  return lines;
}

const std::string kHint = "Try 'mp3translit --help' for more information.\n";

struct CommandCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  std::vector<std::string> out_lines;  // in any order: the listing's order is the system's
  std::string err;
  Renames renames;
  std::string out_begins = {};  // instead of out_lines, for --help and --version
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const auto kCases = std::to_array<CommandCase>({
    {"NoArgumentsRenamesTheWorkingFolderSilently", {}, 0, {}, "", kTop},
    {"Verbose", {"-v"}, 0, kTopLines, "", kTop},
    {"DryRunRenamesNothing", {"-n"}, 0, AsPreview(kTopLines), "", {}},
    {"LongDryRunAbbreviated", {"--dry"}, 0, AsPreview(kTopLines), "", {}},
    {"FolderNamed", {"Кино"}, 0, {}, "", kKino},
    {"FolderNamedVerbose", {"-v", "Кино"}, 0, kKinoLines, "", kKino},
    {"OptionAfterTheFolder", {"Кино", "--verbose"}, 0, kKinoLines, "", kKino},
    {"FolderWithTrailingSlash", {"-v", "./Кино/"}, 0,
     Prefixed(Prefixed(kKinoLines, ""), "./"), "", kKino},
    {"TwoFolders", {"Кино", "-Тест", "-v"}, 2, {},
     "mp3translit: unrecognized option '-Тест'\n" + kHint, {}},
    {"DoubleDashEndsTheOptions", {"-v", "--", "Кино", "-Тест"}, 0,
     Join<std::string>({kKinoLines, kDashLines}), "", Join<std::pair<std::string, std::string>>({kKino, kDash})},
    {"Recursive", {"-r"}, 0, {}, "", Join<std::pair<std::string, std::string>>({kTop, kKino, kBelowKino, kDash})},
    {"RecursiveVerbose", {"-rv"}, 0, Join<std::string>({kTopLines, kKinoLines, kBelowKinoLines, kDashLines}), "",
     Join<std::pair<std::string, std::string>>({kTop, kKino, kBelowKino, kDash})},
    {"RecursiveDryRun", {"-r", "-n"}, 0,
     AsPreview(Join<std::string>({kTopLines, kKinoLines, kBelowKinoLines, kDashLines})), "", {}},
    {"RecursiveInAFolderNamed", {"--recursive", "--verbose", "Кино"}, 0,
     Join<std::string>({kKinoLines, kBelowKinoLines}), "", Join<std::pair<std::string, std::string>>({kKino, kBelowKino})},
    {"RecursiveInAFolderNamedWithTrailingSlash", {"-rv", "Кино/"}, 0,
     Join<std::string>({kKinoLines, kBelowKinoLines}), "", Join<std::pair<std::string, std::string>>({kKino, kBelowKino})},
    {"DryRunAndVerbose", {"-n", "-v", "Кино"}, 0, AsPreview(kKinoLines), "", {}},
    {"Help", {"--help"}, 0, {}, "", {}, "Usage: mp3translit [OPTION]... [FOLDER]...\n"},
    {"HelpBeforeAFolderRenamesNothing", {"--help", "Кино"}, 0, {}, "", {},
     "Usage: mp3translit [OPTION]... [FOLDER]...\n"},
    {"Version", {"-v", "--version", "Кино"}, 0, {}, "", {},
     "mp3translit " MP3TRANSLIT_TEST_VERSION "\n" MP3TRANSLIT_TEST_ORIGIN "\nCopyright (c) 2026 the "
     "mp3translit developers.\n"},
    {"UnknownLongOption", {"--bogus"}, 2, {}, "mp3translit: unrecognized option '--bogus'\n" + kHint, {}},
    {"UnknownShortOption", {"-x", "Кино"}, 2, {}, "mp3translit: invalid option -- 'x'\n" + kHint, {}},
    {"AmbiguousAbbreviation", {"--ver"}, 2, {}, "mp3translit: option '--ver' is ambiguous\n" + kHint, {}},
    {"ArgumentToAnOptionWithout", {"--help=all"}, 2, {},
     "mp3translit: option '--help' doesn't allow an argument\n" + kHint, {}},
    {"EmptyFolderName", {"Кино", ""}, 2, {}, "mp3translit: '': no folder named\n" + kHint, {}},
    {"MissingFolderAfterAGoodOne", {"-v", "Кино", "Нет"}, 2, {},
     "mp3translit: cannot list 'Нет': no such file or folder\n" + kHint, {}},
    {"FileForAFolder", {"-r", "Пусто.txt", "Кино"}, 2, {},
     "mp3translit: cannot list 'Пусто.txt': not a folder\n" + kHint, {}},
    {"HostileFolderNameEscaped", {"Кино/Новая\nпапка/Ёж\\.mp3"}, 2, {},
     "mp3translit: cannot list 'Кино/Новая\\nпапка/Ёж\\\\.mp3': not a folder\n" + kHint, {}},
    {"FolderNamedThroughALink", {"-v", "Кино/Ссылка.mp3"}, 0,
     {"renamed: Кино/Ссылка.mp3/Тайна.mp3 -> Кино/Ссылка.mp3/Tayna.mp3"}, "",
     {{"outside/Тайна.mp3", "outside/Tayna.mp3"}}},
    // Only the names the scheme writes otherwise differ from the classic lines.
    {"SchemeInARecursiveDryRun", {"-rn", "--scheme=iso9", "Кино"}, 0,
     AsPreview(Join<std::string>({kKinoLines,
         {"renamed: Кино/Disk.mp3/Песня.mp3 -> Кино/Disk.mp3/Pesnâ.mp3",
          "renamed: Кино/Новая\\nпапка/Ёж\\\\.mp3 -> Кино/Новая\\nпапка/Ëž\\\\.mp3"}})), "", {}},
    {"SchemeRenames", {"-s", "icao", "-v", "Кино/Ссылка.mp3"}, 0,
     {"renamed: Кино/Ссылка.mp3/Тайна.mp3 -> Кино/Ссылка.mp3/Taina.mp3"}, "",
     {{"outside/Тайна.mp3", "outside/Taina.mp3"}}},
    {"UnknownScheme", {"-s", "gost", "Кино"}, 2, {},
     "mp3translit: unknown scheme 'gost' (--list-schemes lists them)\n" + kHint, {}},
    {"SchemeWithoutItsName", {"Кино", "-s"}, 2, {},
     "mp3translit: option requires an argument -- 's'\n" + kHint, {}},
    {"LongSchemeWithoutItsName", {"Кино", "--scheme"}, 2, {},
     "mp3translit: option '--scheme' requires an argument\n" + kHint, {}},
    {"ListSchemes", {"--list-schemes", "Кино"}, 0, {}, "", {},
     "classic      Chshuka   this program's own table, the default\n"
     "iso9         Ŝuka      ISO 9:1995 = GOST 7.79-2000 System A, diacritics\n"},
    // In place of .mp3, not beside it; each extension in any letter case.
    {"ExtensionReplacesMp3", {"-v", "--extension=txt"}, 0, {"renamed: Пусто.txt -> Pusto.txt"}, "",
     {{"work/Пусто.txt", "work/Pusto.txt"}}},
    {"TwoExtensionsInAnyCase", {"-v", "-e", "TXT,Mp3"}, 0,
     {"renamed: Звезда.mp3 -> Zvezda.mp3", "renamed: Пусто.txt -> Pusto.txt"}, "",
     {{"work/Звезда.mp3", "work/Zvezda.mp3"}, {"work/Пусто.txt", "work/Pusto.txt"}}},
    {"EmptyExtension", {"-e", "mp3,", "Кино"}, 2, {},
     "mp3translit: no extension in 'mp3,': -e takes EXT[,EXT...], as in mp3,flac\n" + kHint, {}},
    // Every entry, a folder without .mp3 too, entered under its new name; a link is renamed,
    // not followed.
    {"AllRecursive", {"-a", "-r", "-v", "Кино"}, 0,
     Join<std::string>({kKinoLines, kAllBelowKinoLines}), "",
     Join<std::pair<std::string, std::string>>({kKino, kAllKino, kAllBelowKino})},
    {"AllRecursiveDryRun", {"-arn", "Кино"}, 0,
     AsPreview(Join<std::string>({kKinoLines, kAllBelowKinoLines})), "", {}},
});
// clang-format on

std::vector<std::string> Lines(const std::string& text);

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines = Lines(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

class CommandLineTest : public testing::TestWithParam<CommandCase> {
 protected:
  [[nodiscard]] ProgramRun Run(const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment = {}) const {
    ProgramOptions options;
    options.arguments = arguments;
    options.environment = {"HOME=" + (root_.path() / "home").string()};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    return RunProgram(MP3TRANSLIT_PROGRAM, root_.path() / "work", options);
  }

  TempFolder root_;
};

TEST_P(CommandLineTest, StatusOutputAndRenamesAsTheCaseSays) {
  const CommandCase& c = GetParam();
  if (const std::string cannot = root_.Make(kTree); !cannot.empty()) GTEST_SKIP() << cannot;

  const ProgramRun run = Run(c.arguments);
  ASSERT_TRUE(run.exited) << Describe(run);
  EXPECT_EQ(run.exit_status, c.status) << Describe(run);
  if (c.out_begins.empty()) {
    std::vector<std::string> expected = c.out_lines;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedLines(run.out), expected);
    EXPECT_TRUE(run.out.empty() || run.out.back() == '\n') << run.out;
  } else {
    EXPECT_TRUE(run.out.starts_with(c.out_begins)) << run.out;
  }
  EXPECT_EQ(run.err, c.err);
  const Tree expected = WithRenames(kTree, c.renames);
  const Tree actual = root_.Read();
  EXPECT_TRUE(actual == expected) << "the tree holds:\n"
                                  << Describe(actual) << "where it should hold:\n"
                                  << Describe(expected);
}

INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineTest, testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The man page promises that no environment variable is read: glibc's getopt would stop at the
// first operand with POSIXLY_CORRECT set, and take a later "-v" for a folder.
TEST_P(CommandLineTest, TheSameWithPosixlyCorrectSet) {
  const CommandCase& c = GetParam();
  if (const std::string cannot = root_.Make(kTree); !cannot.empty()) GTEST_SKIP() << cannot;

  const ProgramRun run = Run(c.arguments, {"POSIXLY_CORRECT=1"});
  ASSERT_TRUE(run.exited) << Describe(run);
  EXPECT_EQ(run.exit_status, c.status) << Describe(run);
  std::vector<std::string> expected = c.out_lines;
  std::sort(expected.begin(), expected.end());
  if (c.out_begins.empty()) {
    EXPECT_EQ(SortedLines(run.out), expected);
  } else {
    EXPECT_TRUE(run.out.starts_with(c.out_begins)) << run.out;
  }
  EXPECT_EQ(run.err, c.err);
  EXPECT_TRUE(root_.Read() == WithRenames(kTree, c.renames)) << Describe(root_.Read());
}

// The first of --help and --version wins over whatever follows it, a wrong option too, as GNU
// tools act on it when they meet it; a wrong option before it is still the error.
// clang-format off
const auto kFirstActionCases = std::to_array<CommandCase>({
    {"HelpBeforeAnUnknownOption", {"--help", "--bogus"}, 0, {}, "", {},
     "Usage: mp3translit [OPTION]... [FOLDER]...\n"},
    {"VersionBeforeAnUnknownShortOption", {"--version", "-x", "Кино"}, 0, {}, "", {},
     "mp3translit " MP3TRANSLIT_TEST_VERSION "\n"},
    {"HelpBeforeAnAmbiguousOption", {"Кино", "--help", "--ver"}, 0, {}, "", {},
     "Usage: mp3translit [OPTION]... [FOLDER]...\n"},
    {"UnknownOptionBeforeHelp", {"--bogus", "--help"}, 2, {},
     "mp3translit: unrecognized option '--bogus'\n" + kHint, {}},
    {"DryRunAfterAFolder", {"Кино", "-n"}, 0, AsPreview(kKinoLines), "",
     {}},
});
// clang-format on

INSTANTIATE_TEST_SUITE_P(FirstAction, CommandLineTest, testing::ValuesIn(kFirstActionCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A folder named twice, by the same name, another path or a link, is done once: a second turn
// would find every Latin name taken by the first (and a preview would list each rename twice).
// clang-format off
const auto kSameFolderCases = std::to_array<CommandCase>({
    {"SameNameTwice", {"-v", "Кино", "Кино"}, 0, kKinoLines, "", kKino},
    {"SameNameTwiceInAPreview", {"-n", "Кино", "Кино"}, 0, AsPreview(kKinoLines), "", {}},
    {"AnotherPath", {"-v", "Кино", "./Кино/", "--", "-Тест/../Кино"}, 0, kKinoLines, "", kKino},
    {"ThroughALink", {"-v", "Кино/Ссылка.mp3", "../outside"}, 0,
     {"renamed: Кино/Ссылка.mp3/Тайна.mp3 -> Кино/Ссылка.mp3/Tayna.mp3"}, "",
     {{"outside/Тайна.mp3", "outside/Tayna.mp3"}}},
    {"ThroughALinkInAPreview", {"-n", "Кино/Ссылка.mp3", "../outside"}, 0,
     {"would rename: Кино/Ссылка.mp3/Тайна.mp3 -> Кино/Ссылка.mp3/Tayna.mp3"}, "", {}},
    {"TheWorkingFolderAndItsNameRecursively", {"-rv", ".", "../work"}, 0,
     Prefixed(Join<std::string>({kTopLines, kKinoLines, kBelowKinoLines, kDashLines}), "./"), "",
     Join<std::pair<std::string, std::string>>({kTop, kKino, kBelowKino, kDash})},
});
// clang-format on

INSTANTIATE_TEST_SUITE_P(SameFolder, CommandLineTest, testing::ValuesIn(kSameFolderCases),
                         [](const auto& param) { return std::string(param.param.name); });

// "./" again and again before Кино: a path longer than the system takes (PATH_MAX).
std::string PathPastPathMax() {
  std::string path;
  while (path.size() < 4200) path += "./";
  return path + "Кино";
}

// How a folder named is shown: as typed, but with one separator before the names in it; and
// why one cannot be listed, in the system's terms.
// clang-format off
const auto kShownFolderCases = std::to_array<CommandCase>({
    {"TrailingSlashesShownOnce", {"-v", "Кино//"}, 0, kKinoLines, "", kKino},
    {"TrailingSlashesShownOnceBelow", {"-rv", "Кино///"}, 0,
     Join<std::string>({kKinoLines, kBelowKinoLines}), "",
     Join<std::pair<std::string, std::string>>({kKino, kBelowKino})},
    {"PathLongerThanTheSystemTakes", {"-v", PathPastPathMax()}, 2, {},
     "mp3translit: cannot list '" + PathPastPathMax() + "': name too long\n" + kHint, {}},
});
// clang-format on

INSTANTIATE_TEST_SUITE_P(ShownFolder, CommandLineTest, testing::ValuesIn(kShownFolderCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A symbolic link that leads to itself is a loop, not a file.
TEST(FolderNamed, ALoopOfLinksIsToldAsOne) {
  const TempFolder folder;
  if (const std::string cannot = folder.Make({{"Петля", Link("Петля")}}); !cannot.empty()) {
    GTEST_SKIP() << cannot;
  }
  ProgramOptions options;
  options.arguments = {"Петля"};
  const ProgramRun run = RunProgram(MP3TRANSLIT_PROGRAM, folder.path(), options);
  EXPECT_EQ(run.exit_status, 2) << Describe(run);
  EXPECT_EQ(run.err,
            "mp3translit: cannot list 'Петля': too many levels of symbolic links\n" + kHint);
}

// --help names every option, each on a line of its own.
TEST(CommandLineHelp, NamesEveryOption) {
  const TempFolder folder;
  ProgramOptions options;
  options.arguments = {"--help"};
  const ProgramRun run = RunProgram(MP3TRANSLIT_PROGRAM, folder.path(), options);
  for (const char* option : {"\n  -n, --dry-run ", "\n  -v, --verbose ", "\n  -r, --recursive ",
                             "\n      --help ", "\n      --version ", "\n  --  "}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option << " missing from\n" << run.out;
  }
}

// Runs the program in `folder` with its standard output redirected by a shell as `redirection`
// says (">/dev/full", ">&-").
ProgramRun RunWithOutputTo(const fs::path& folder, const std::string& redirection,
                           const std::vector<std::string>& arguments) {
  ProgramOptions options;
  options.arguments = {"-c", "exec \"$@\" " + redirection, "sh"};
  const std::vector<std::string> command = testing_support::CommandStarting(MP3TRANSLIT_PROGRAM);
  options.arguments.insert(options.arguments.end(), command.begin(), command.end());
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  return RunProgram("/bin/sh", folder, options);
}

struct WriteErrorCase {
  const char* name;
  std::vector<std::string> arguments;
  bool renames;  // whether the run renames (its renames stand, whatever became of the list)
};

void PrintTo(const WriteErrorCase& c, std::ostream* out) { *out << c.name; }

class WriteErrorTest : public testing::TestWithParam<WriteErrorCase> {};

// A full disk behind standard output: the text is cut short, so the run must not end as a
// success, and says why on standard error, as GNU tools do.
TEST_P(WriteErrorTest, AFullDiskIsAnErrorOnStandardError) {
  const WriteErrorCase& c = GetParam();
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const TempFolder folder;
  folder.AddFile("Звезда.mp3", "star");
  const ProgramRun run = RunWithOutputTo(folder.path(), ">/dev/full", c.arguments);
  ASSERT_TRUE(run.exited) << Describe(run);
  EXPECT_EQ(run.exit_status, 1) << Describe(run);
  EXPECT_EQ(run.err, "mp3translit: write error: No space left on device\n");
  EXPECT_EQ(fs::exists(folder.path() / "Zvezda.mp3"), c.renames) << Describe(folder.Read());
}

const auto kWriteErrorCases = std::to_array<WriteErrorCase>({
    {"Help", {"--help"}, false},
    {"Version", {"--version"}, false},
    {"DryRunList", {"-n"}, false},
    {"VerboseList", {"-v"}, true},
});

INSTANTIATE_TEST_SUITE_P(StandardOutput, WriteErrorTest, testing::ValuesIn(kWriteErrorCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A line of -v splits at its one arrow, and shows what the name holds in the order it holds it:
// an arrow in a name, and a bidirectional control that would show the rest reversed, are escaped.
TEST(EntryLines, NamesCannotForgeAnArrowOrReverseTheLine) {
  const TempFolder folder;
  // NOLINTNEXTLINE(misc-misleading-bidirectional): a right-to-left override, the name under test
  const std::string right_to_left = "\xe2\x80\xae";
  // exFAT holds no '>' in a name.
  const Tree before{{"Звезда -> Луна.mp3", File("arrow")},
                    {"Кино" + right_to_left + "3pm.Ж.mp3", File("reversed")}};
  if (const std::string cannot = folder.Make(before); !cannot.empty()) GTEST_SKIP() << cannot;
  ProgramOptions options;
  options.arguments = {"-v"};
  const ProgramRun run = RunProgram(MP3TRANSLIT_PROGRAM, folder.path(), options);
  ASSERT_TRUE(run.exited && run.exit_status == 0 && run.err.empty()) << Describe(run);
  std::vector<std::string> lines = Lines(run.out);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "renamed: Звезда -\\x3e Луна.mp3 -> Zvezda -\\x3e Luna.mp3",
                       "renamed: Кино\\u{202E}3pm.Ж.mp3 -> Kino\\u{202E}3pm.Zh.mp3",
                   }));
  EXPECT_EQ(folder.Read().count("Kino" + right_to_left + "3pm.Zh.mp3"), 1U)
      << Describe(folder.Read());
}

// Standard output closed from the start: a run that has nothing to say is no failure; one that
// has something is.
TEST(WriteError, AClosedStandardOutputFailsOnlyARunThatWritesToIt) {
  const TempFolder folder;
  folder.AddFile("Звезда.mp3", "star");
  const ProgramRun silent = RunWithOutputTo(folder.path(), ">&-", {});
  EXPECT_TRUE(silent.SucceededSilently()) << Describe(silent);
  const ProgramRun help = RunWithOutputTo(folder.path(), ">&-", {"--help"});
  EXPECT_EQ(help.exit_status, 1) << Describe(help);
  EXPECT_EQ(help.err, "mp3translit: write error: Bad file descriptor\n");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Repeat(const std::string& text, std::size_t times) {
  std::string repeated;
  for (std::size_t i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// A dry run renames nothing and says, line for line, what the real run after it then does: on
// every rename path, over names that collide, are taken, too long, not UTF-8, and subfolders.
class PreviewTest : public testing::TestWithParam<Program> {
 protected:
  [[nodiscard]] ProgramRun Run(const std::vector<std::string>& arguments,
                               bool as_nobody = false) const {
    ProgramOptions options;
    options.arguments = arguments;
    options.as_nobody_when_root = as_nobody;
    return RunProgram(GetParam().path, folder_.path(), options);
  }

  TempFolder folder_;
};

// Names that all want one Latin name: "Moskva.mp3" with each letter in either script, more of
// them than a sort keeps in order without trying.
std::vector<std::string> NamesOfMoskva(std::size_t count) {
  const std::array<std::pair<const char*, const char*>, 6> letters = {
      {{"М", "M"}, {"о", "o"}, {"с", "s"}, {"к", "k"}, {"в", "v"}, {"а", "a"}}};
  std::vector<std::string> names;
  for (std::size_t mix = 0; names.size() < count; ++mix) {
    std::string name;
    for (std::size_t i = 0; i < letters.size(); ++i) {
      name += (mix >> i & 1U) == 0 ? letters[i].first : letters[i].second;
    }
    names.push_back(name + ".mp3");
  }
  return names;
}

// Entries that all want the Latin name `latin`.
struct Collision {
  std::vector<std::string> names;
  std::string latin;
};

TEST_P(PreviewTest, DryRunRenamesNothingAndForetellsTheRealRunLineForLine) {
  const std::vector<Collision> collisions = {
      {{"Мэр.mp3", "Мер.mp3"}, "Mer.mp3"},
      {NamesOfMoskva(40), "Moskva.mp3"},
      {{"Йод.mp3", "Ыод.mp3"}, "Yod.mp3"},
  };
  Tree before = {
      {"Звезда.mp3", File("star")},
      {"Zvezda.mp3", File("taken")},
      {Repeat("Щ", 62) + "abcd.mp3", File("Latin name of 256 bytes")},
      {Repeat("Щ", 62) + "abc.mp3", File("Latin name of 255 bytes")},
      {"\xff Песня.mp3", File("not UTF-8")},
      {"Альбом.mp3", Folder()},
      {"Альбом.mp3/Луна.mp3", File("moon")},
      {"Альбом.mp3/Диск 1", Folder()},
      {"Альбом.mp3/Диск 1/Ёж.mp3", File("hedgehog")},
      {"Альбом.mp3/Al'bom.mp3", Folder()},
      {"Ссылка.mp3", Link("Альбом.mp3")},
      // Two folders that want one name: the one kept is entered under its own.
      {"Йод.mp3", Folder()},
      {"Йод.mp3/Песня.mp3", File("iodine song")},
      {"Ыод.mp3", Folder()},
      {"Ыод.mp3/Песня.mp3", File("other song")},
  };
  for (const std::string& name : collisions[0].names) before[name] = File(name);
  for (const std::string& name : collisions[1].names) before[name] = File(name);
  if (const std::string cannot = folder_.Make(before); !cannot.empty()) GTEST_SKIP() << cannot;
  // The order in which the program meets the names, which is the system's.
  const std::vector<std::string> order = folder_.ListingOrder();

  const ProgramRun preview = Run({"-n", "-r"});
  ASSERT_TRUE(preview.exited && preview.exit_status == 0 && preview.err.empty())
      << Describe(preview);
  EXPECT_TRUE(folder_.Read() == before) << "the dry run changed\n" << Describe(folder_.Read());

  const ProgramRun real = Run({"--verbose", "--recursive"});
  ASSERT_TRUE(real.exited && real.exit_status == 0 && real.err.empty()) << Describe(real);
  const std::vector<std::string> real_lines = Lines(real.out);
  EXPECT_EQ(Lines(preview.out), AsPreview(real_lines));

  std::vector<std::string> expected = {
      "kept: Звезда.mp3 -> Zvezda.mp3 (name taken)",
      "kept: " + Repeat("Щ", 62) + "abcd.mp3 -> " + Repeat("Chsh", 62) +
          "abcd.mp3 (too long for the file system)",
      "renamed: " + Repeat("Щ", 62) + "abc.mp3 -> " + Repeat("Chsh", 62) + "abc.mp3",
      "kept: \\xff Песня.mp3 (not valid UTF-8)",
      "renamed: Альбом.mp3 -> Al'bom.mp3",
      "renamed: Ссылка.mp3 -> Ssylka.mp3",
      "renamed: Al'bom.mp3/Луна.mp3 -> Al'bom.mp3/Luna.mp3",
      "renamed: Al'bom.mp3/Диск 1/Ёж.mp3 -> Al'bom.mp3/Диск 1/Yozh.mp3",
  };
  Tree after = WithRenames(before, {{"Альбом.mp3", "Al'bom.mp3"},
                                    {"Al'bom.mp3/Луна.mp3", "Al'bom.mp3/Luna.mp3"},
                                    {"Al'bom.mp3/Диск 1/Ёж.mp3", "Al'bom.mp3/Диск 1/Yozh.mp3"},
                                    {"Ссылка.mp3", "Ssylka.mp3"},
                                    {Repeat("Щ", 62) + "abc.mp3", Repeat("Chsh", 62) + "abc.mp3"}});
  // Of the names wanting one Latin name, the one the listing gives first gets it.
  for (const Collision& collision : collisions) {
    bool first = true;
    for (const std::string& name : order) {
      const auto& names = collision.names;
      if (std::find(names.begin(), names.end(), name) == names.end()) continue;
      if (first) {
        expected.push_back("renamed: " + name + " -> " + collision.latin);
        after = WithRenames(after, {{name, collision.latin}});
      } else {
        expected.push_back("kept: " + name + " -> " + collision.latin +
                           " (same Latin name as an earlier entry)");
      }
      const std::string inside = first ? collision.latin : name;
      if (after.contains(inside + "/Песня.mp3")) {
        expected.push_back("renamed: " + inside + "/Песня.mp3 -> " + inside + "/Pesnya.mp3");
        after = WithRenames(after, {{inside + "/Песня.mp3", inside + "/Pesnya.mp3"}});
      }
      first = false;
    }
  }
  std::vector<std::string> sorted_real = real_lines;
  std::sort(sorted_real.begin(), sorted_real.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_real, expected);
  // A folder's own entries come before its subfolders', which it enters under their new names.
  const auto line_of = [&](const std::string& line) {
    return std::find(real_lines.begin(), real_lines.end(), line) - real_lines.begin();
  };
  EXPECT_LT(line_of("renamed: Альбом.mp3 -> Al'bom.mp3"),
            line_of("renamed: Al'bom.mp3/Луна.mp3 -> Al'bom.mp3/Luna.mp3"));
  EXPECT_LT(line_of("renamed: Al'bom.mp3/Луна.mp3 -> Al'bom.mp3/Luna.mp3"),
            line_of("renamed: Al'bom.mp3/Диск 1/Ёж.mp3 -> Al'bom.mp3/Диск 1/Yozh.mp3"));
  EXPECT_TRUE(folder_.Read() == after) << Describe(folder_.Read());

  // Afterwards only what is kept is left to tell.
  const ProgramRun again = Run({"-n", "-r"});
  for (const std::string& line : Lines(again.out)) {
    EXPECT_TRUE(line.starts_with("would keep: ")) << line;
  }
}

// In a folder with the sticky bit, as /tmp, a user may rename only their own entries or, in their
// own folder, anyone's; root may rename any. The preview decides as the real run does, for root
// and for another user alike, and a folder where some renames are refused and others made is not
// one where nothing can be renamed.
TEST_P(PreviewTest, InAStickyFolderForetellsTheRealRunForEveryUser) {
  if (!testing_support::RunningAsRoot()) {
    MP3TRANSLIT_SKIP_OR_FAIL << "entries of another user can be made only as root";
  }
  const Tree before = {{"Звезда.mp3", File("root's")},
                       {"Альбом.mp3", Folder()},
                       {"Луна.mp3", File("nobody's")},
                       {"probe", File("")}};
  if (const std::string cannot = folder_.Make(before); !cannot.empty()) GTEST_SKIP() << cannot;
  const fs::path& path = folder_.path();
  std::error_code error;
  fs::permissions(path / "Альбом.mp3", fs::perms::all, error);
  if (error || ::chown((path / "Луна.mp3").c_str(), kNobody, kNobody) != 0 ||
      ::chmod(path.c_str(), 01777) != 0) {
    GTEST_SKIP() << "this file system keeps no owners or permissions, or does not let the "
                    "tests' user give an entry to another";
  }
  ProgramOptions as_nobody;
  as_nobody.as_nobody_when_root = true;
  as_nobody.arguments = {"-f", "probe"};
  (void)RunProgram("/usr/bin/rm", path, as_nobody);
  if (!fs::exists(path / "probe")) {
    GTEST_SKIP() << "this file system lets nobody remove root's entries from a sticky folder";
  }
  fs::remove(path / "probe");

  const ProgramRun nobody_preview = Run({"-n"}, true);
  const ProgramRun nobody_real = Run({"-v"}, true);
  for (const ProgramRun* run : {&nobody_preview, &nobody_real}) {
    EXPECT_TRUE(run->exited && run->exit_status == 0 && run->err.empty()) << Describe(*run);
  }
  std::vector<std::string> expected = {
      "kept: Альбом.mp3 -> Al'bom.mp3 (permission denied)",
      "renamed: Луна.mp3 -> Luna.mp3",
      "kept: Звезда.mp3 -> Zvezda.mp3 (permission denied)",
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SortedLines(nobody_real.out), expected);
  EXPECT_EQ(Lines(nobody_preview.out), AsPreview(Lines(nobody_real.out)));

  // In a sticky folder of their own, root's entries are nobody's to rename.
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  const ProgramRun owner_preview = Run({"-n"}, true);
  const ProgramRun owner_real = Run({"-v"}, true);
  for (const ProgramRun* run : {&owner_preview, &owner_real}) {
    EXPECT_TRUE(run->exited && run->exit_status == 0 && run->err.empty()) << Describe(*run);
  }
  expected = {"renamed: Альбом.mp3 -> Al'bom.mp3", "renamed: Звезда.mp3 -> Zvezda.mp3"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SortedLines(owner_real.out), expected);
  EXPECT_EQ(Lines(owner_preview.out), AsPreview(Lines(owner_real.out)));

  // Root may rename anyone's entry in anyone's folder: nobody's, in nobody's folder.
  ASSERT_EQ(::rename((path / "Luna.mp3").c_str(), (path / "Луна.mp3").c_str()), 0);
  const ProgramRun root_preview = Run({"-n"});
  EXPECT_EQ(root_preview.out, "would rename: Луна.mp3 -> Luna.mp3\n") << Describe(root_preview);
  const ProgramRun root_real = Run({"-v"});
  EXPECT_EQ(root_real.out, "renamed: Луна.mp3 -> Luna.mp3\n") << Describe(root_real);
  const Tree after = {
      {"Zvezda.mp3", File("root's")}, {"Al'bom.mp3", Folder()}, {"Luna.mp3", File("nobody's")}};
  EXPECT_TRUE(folder_.Read() == after) << Describe(folder_.Read());
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, PreviewTest, testing::ValuesIn(kPrograms),
                         testing::PrintToStringParamName());

// A chain of folders named *.mp3, each renamed and then entered under its new name: deeper than
// a run on the stack of calls would comfortably go, every level is done.
TEST(RecursiveRun, EntersEveryLevelOfADeepChainUnderItsNewName) {
  const TempFolder folder;
  // On SMB -r enters no subfolder (below): two levels show that, where 300 made through the
  // share would only cost minutes.
  const bool enters_no_subfolder = testing_support::ShowsServerLinksAsFolders(folder.path());
  const int depth = enters_no_subfolder ? 2 : 300;
  // smbnetfs does not tell the longest path its share holds, and once a path beyond it is asked
  // for answers EIO to every call on the mount: test-net.sh tells it here.
  const char* longest_path = std::getenv("MP3TRANSLIT_TEST_PATH_MAX");
  const std::size_t most_bytes = longest_path != nullptr ? std::stoul(longest_path) : SIZE_MAX;
  std::string path;
  std::string renamed;
  for (int level = 0; level < depth; ++level) {
    path += (level == 0 ? "" : "/") + std::string("Ур.mp3");
    renamed += (level == 0 ? "" : "/") + std::string("Ur.mp3");
    if ((folder.path() / path / "Дно.mp3").string().size() > most_bytes) {
      GTEST_SKIP() << "this file system holds paths of " << most_bytes << " bytes at most, too "
                   << "few for " << depth << " levels (MP3TRANSLIT_TEST_PATH_MAX)";
    }
    std::error_code error;
    fs::create_directory(folder.path() / path, error);
    // unionfs-fuse, for one, holds paths of some 2,000 bytes at most.
    if (error)
      GTEST_SKIP() << "this file system cannot hold " << level << " levels: " << error.message();
  }
  folder.AddFile(path + "/Дно.mp3", "bottom");
  ProgramOptions options;
  options.arguments = {"-r"};
  const ProgramRun run = RunProgram(MP3TRANSLIT_PROGRAM, folder.path(), options);
  // On SMB nothing shows whether a subfolder is a link on the server to somewhere else: the
  // first level is renamed, and not entered.
  if (enters_no_subfolder) {
    EXPECT_TRUE(run.exited && run.exit_status == 0 && run.out.empty()) << Describe(run);
    EXPECT_EQ(run.err,
              "mp3translit: not entering 'Ur.mp3': on SMB a symbolic link on the server looks "
              "like a folder\n");
    EXPECT_TRUE(fs::exists(folder.path() / "Ur.mp3/Ур.mp3")) << Describe(folder.Read());
    return;
  }
  EXPECT_TRUE(run.SucceededSilently()) << Describe(run);
  EXPECT_TRUE(fs::exists(folder.path() / (renamed + "/Dno.mp3"))) << Describe(folder.Read());
}

// One descriptor per level is held: where the process may open too few, the levels beyond are
// told on standard error and left alone, and everything above them is still done.
TEST(RecursiveRun, LevelsBeyondTheDescriptorLimitAreToldAndLeftAlone) {
  const TempFolder folder;
  std::string path = "Верх";
  folder.AddFolder(path);
  for (int level = 0; level < 30; ++level) {
    path += "/П";
    folder.AddFolder(path);
    folder.AddFile(path + "/Песня.mp3", "song");
  }
  ProgramOptions options;
  // Standard input, output and error, and room for a few levels. (A cross build's program is
  // started through its emulator.)
  options.arguments = {"-c", "ulimit -n 12 && exec \"$@\" -r Верх", "sh"};
  const std::vector<std::string> command = testing_support::CommandStarting(MP3TRANSLIT_PROGRAM);
  options.arguments.insert(options.arguments.end(), command.begin(), command.end());
  const ProgramRun run = RunProgram("/bin/sh", folder.path(), options);
  ASSERT_TRUE(run.exited && run.exit_status == 0) << Describe(run);
  EXPECT_TRUE(run.out.empty()) << run.out;
  if (testing_support::ShowsServerLinksAsFolders(folder.path())) {
    // On SMB no subfolder is entered at all.
    EXPECT_EQ(run.err,
              "mp3translit: not entering 'Верх/П': on SMB a symbolic link on the server looks "
              "like a folder\n");
    EXPECT_TRUE(folder.Read().contains("Верх/П/Песня.mp3")) << Describe(folder.Read());
    return;
  }
  EXPECT_NE(run.err.find("': too many folders open at once\n"), std::string::npos) << run.err;
  const Tree after = folder.Read();
  EXPECT_EQ(after.count("Верх/П/Pesnya.mp3"), 1U) << Describe(after);
  EXPECT_EQ(after.count(path + "/Песня.mp3"), 1U) << Describe(after);
}

// A read-only folder: every rename refused, which a run given arguments says once on standard
// error (and -v for each entry); the bare run stays silent. Run as nobody when the tests are
// root, for whom permissions do not apply.
TEST(ReadOnlyFolder, IsToldWhenArgumentsAreGivenAndTheBareRunStaysSilent) {
  const TempFolder folder;
  folder.AddFolder("Кино");
  folder.AddFile("Кино/Звезда.mp3", "star");
  const fs::path kino = folder.path() / "Кино";
  if (testing_support::RunningAsRoot()) {
    // Where the file system keeps no owners, the permissions bind nobody just as well; the
    // result is kept only because a fortified build may not ignore it.
    [[maybe_unused]] const int folder_owned =
        ::chown(folder.path().c_str(), testing_support::kNobody, testing_support::kNobody);
    [[maybe_unused]] const int kino_owned =
        ::chown(kino.c_str(), testing_support::kNobody, testing_support::kNobody);
  }
  if (::chmod(kino.c_str(), 0555) != 0) GTEST_SKIP() << "this file system keeps no permissions";
  ProgramOptions options;
  options.as_nobody_when_root = true;
  options.arguments = {"Кино/probe"};
  if (RunProgram("/usr/bin/touch", folder.path(), options).exit_status == 0) {
    (void)::chmod(kino.c_str(), 0755);
    GTEST_SKIP() << "the tests' user is not bound by the folder's permissions";
  }
  // What the preview asks, as the program's user. sshfs passes no access() on to the server and
  // answers yes to it: a refusal by the server's permissions shows there only once the rename is
  // tried, and no preview can foresee it.
  options.arguments = {"-w", "Кино"};
  const bool access_tells = RunProgram("/usr/bin/test", folder.path(), options).exit_status != 0;

  const auto run = [&](const fs::path& in, std::vector<std::string> arguments) {
    options.arguments = std::move(arguments);
    return RunProgram(MP3TRANSLIT_PROGRAM, in, options);
  };
  const ProgramRun named = run(folder.path(), {"Кино"});
  EXPECT_EQ(named.exit_status, 0) << Describe(named);
  EXPECT_EQ(named.out, "");
  EXPECT_EQ(named.err, "mp3translit: cannot rename in 'Кино': permission denied\n");
  const ProgramRun verbose = run(folder.path(), {"-v", "Кино"});
  EXPECT_EQ(verbose.out, "kept: Кино/Звезда.mp3 -> Кино/Zvezda.mp3 (permission denied)\n");
  EXPECT_EQ(verbose.err, named.err);
  const ProgramRun preview = run(folder.path(), {"-n", "Кино"});
  if (access_tells) {
    EXPECT_EQ(preview.out, "would keep: Кино/Звезда.mp3 -> Кино/Zvezda.mp3 (permission denied)\n");
  }
  EXPECT_EQ(preview.exit_status, 0) << Describe(preview);
  const ProgramRun bare = run(kino, {});
  EXPECT_TRUE(bare.SucceededSilently()) << Describe(bare);
  ASSERT_EQ(::chmod(kino.c_str(), 0755), 0);
  EXPECT_TRUE(fs::exists(kino / "Звезда.mp3"));
}

}  // namespace
