// The command line as the parser reads it, in-process: every case is parsed twice in a row into
// a CommandLine left over from another parse, as a caller reusing one would, so that a parse that
// keeps anything of the one before shows.

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "command_line.h"

namespace {

using Action = CommandLine::Action;

// One row of the table: the arguments of a command line and what the parse must leave in
// CommandLine. The fields after the arguments default to a plain run, so a row states them only up
// to the last one that differs: {"Nothing", {}} expects kRun, no flags, no folders and no error.
// Rows fill the fields by position, so a new field belongs at the end.
struct ParseCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores, or GoogleTest refuses it.
  const char* test_name;
  std::vector<std::string> arguments;  // after the program's name
  Action action = Action::kRun;
  // Of "nrv", "P" for --progress and, on Linux, "N" for --notify: the flags set.
  std::string options = {};
  // In the order of the command line. Not compared for a usage error, so those rows leave it empty
  // even where they name a folder.
  std::vector<std::string> folders = {};
  // Compared in every row: left empty, it requires that the error of the parse before is gone.
  std::string error = {};
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of ParseCase.
// PrintToStringParamName makes the test's name of what it prints; without it, that would be a dump
// of the object's bytes, which is no valid name.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.test_name; }

// std::to_array counts the rows itself, so those under #ifdef need no size kept in step for each
// platform.
const auto kParseCases = std::to_array<ParseCase>({
    {"Nothing", {}},
    {"GroupedShortOptions", {"-rnv"}, Action::kRun, "nrv"},
    {"LongOptionsAbbreviated", {"--dry", "--verb", "--rec"}, Action::kRun, "nrv"},
    {"FoldersAndOptionsInAnyOrder",
     {"Кино", "-v", "Аквариум"},
     Action::kRun,
     "v",
     {"Кино", "Аквариум"}},
    {"DoubleDashEndsTheOptions",
     {"-n", "--", "-Альбом", "--help"},
     Action::kRun,
     "n",
     {"-Альбом", "--help"}},
    {"LoneDashIsAFolder", {"-"}, Action::kRun, "", {"-"}},
    {"Help", {"Кино", "--help"}, Action::kHelp, "", {"Кино"}},
    {"FirstOfVersionAndHelpWins", {"--version", "-v", "--help"}, Action::kVersion, "v"},
    {"FirstOfHelpAndVersionWins", {"--help", "--version"}, Action::kHelp},
    {"UnknownShortOption", {"-x"}, Action::kUsageError, "", {}, "invalid option -- 'x'"},
    {"UnknownShortOptionInACluster",
     {"-vx", "Кино"},
     Action::kUsageError,
     "v",
     {},
     "invalid option -- 'x'"},
    // getopt sees the first byte of a letter of another script only: the argument is named.
    {"CyrillicOption", {"-Тест"}, Action::kUsageError, "", {}, "unrecognized option '-Тест'"},
    {"CyrillicInACluster",
     {"-vТест"},
     Action::kUsageError,
     "v",
     {},
     "unrecognized option '-vТест'"},
    {"DeleteAsAnOption", {"-\x7f"}, Action::kUsageError, "", {}, "unrecognized option '-\\x7f'"},
    // The control character ends the first cluster; the next argument holds it too.
    {"ControlCharacterAtTheEndOfACluster",
     {"-v\x01", "-\x01"},
     Action::kUsageError,
     "v",
     {},
     "unrecognized option '-v\\x01'"},
    {"UnknownLongOption",
     {"--bogus", "--help"},
     Action::kUsageError,
     "",
     {},
     "unrecognized option '--bogus'"},
    {"AmbiguousAbbreviation",
     {"--ver"},
     Action::kUsageError,
     "",
     {},
     "option '--ver' is ambiguous"},
    {"ArgumentToAnOptionWithout",
     {"--help=all"},
     Action::kUsageError,
     "",
     {},
     "option '--help' doesn't allow an argument"},
#ifdef _WIN32
    {"SlashQuestionMarkAsksForHelp", {"/?"}, Action::kHelp},
    {"SlashQuestionMarkAfterDoubleDashIsAFolder", {"--", "/?"}, Action::kRun, "", {"/?"}},
    {"NotifyIsNotOffered",
     {"--notify"},
     Action::kUsageError,
     "",
     {},
     "unrecognized option '--notify'"},
#else
    {"Notify", {"--notify", "-r"}, Action::kRun, "rN"},
    {"NotifyWithProgress", {"--notify", "--prog", "a"}, Action::kRun, "NP", {"a"}},
#endif
    {"Progress", {"a", "--progress", "-v"}, Action::kRun, "vP", {"a"}},
});

class ParseCommandLineTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTest, ReadsTheArgumentsTheGnuWay) {
  const ParseCase& c = GetParam();
  // The program's name comes first, as in argv: {"-rnv"} is parsed as {"mp3translit", "-rnv"}.
  std::vector<std::string> arguments = {"mp3translit"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  CommandLine command_line;
  // Left over from another command line, and a parse of one that stopped within a cluster.
  ParseCommandLine({"mp3translit", "-rvТ", "--notify", "Старое"}, command_line);
  // The first pass starts from the other command line's leavings, the second from this case's own
  // result. Folders appended rather than replaced would show in the second at the latest, as {"a",
  // "a"} for {"a"}.
  for (const char* parse : {"first parse", "second parse"}) {
    SCOPED_TRACE(parse);
    ParseCommandLine(arguments, command_line);
    EXPECT_EQ(command_line.action, c.action);
    // Each flag is checked both ways: a letter in `options` requires it set, a missing one
    // requires it clear. Case counts: "rN" expects recursive and notify, but no dry run.
    EXPECT_EQ(command_line.dry_run, c.options.find('n') != std::string::npos);
    EXPECT_EQ(command_line.recursive, c.options.find('r') != std::string::npos);
    EXPECT_EQ(command_line.verbose, c.options.find('v') != std::string::npos);
    EXPECT_EQ(command_line.notify, c.options.find('N') != std::string::npos);
    EXPECT_EQ(command_line.progress, c.options.find('P') != std::string::npos);
    // The flags read before the error still count ("-vx" expects "v"), but the folders do not:
    // main's Run takes only the error and `notify` from a usage error.
    if (c.action != Action::kUsageError) {
      EXPECT_EQ(command_line.folders, c.folders);
    }
    EXPECT_EQ(command_line.error, c.error);
  }
}

// The names come out as Arguments/ParseCommandLineTest.ReadsTheArgumentsTheGnuWay/Help, which is
// what a test filter has to match.
INSTANTIATE_TEST_SUITE_P(Arguments, ParseCommandLineTest, testing::ValuesIn(kParseCases),
                         testing::PrintToStringParamName());

// The options that take an argument (-s, -e) and --all, on every platform.
struct SelectionCase {
  const char* test_name;
  std::vector<std::string> arguments;  // after the program's name
  Action action = Action::kRun;
  // What a command line without -s must give, even right after one that chose another scheme.
  Scheme scheme = Scheme::kClassic;
  // As the parser stores them, in the order given: "MP3,.Flac" is expected as "mp3", "flac".
  std::vector<std::string> extensions = {};
  bool all = false;
  std::string error = {};
};

void PrintTo(const SelectionCase& c, std::ostream* out) { *out << c.test_name; }

// The usage-error rows spell out scheme, extensions and `all` only to reach `error`, the last
// field; those three are not compared for them.
const auto kSelectionCases = std::to_array<SelectionCase>({
    {"LastSchemeWins", {"-s", "uk", "Кино", "--scheme=iso9"}, Action::kRun, Scheme::kIso9},
    {"SchemeAbbreviatedAndGlued",
     {"--sch", "bg", "-sgost-7.79-b"},
     Action::kRun,
     Scheme::kGost779B},
    {"ExtensionsAddUpInSmallLettersWithoutTheDot",
     {"-e", "MP3,.Flac", "--extension=ogg"},
     Action::kRun,
     Scheme::kClassic,
     {"mp3", "flac", "ogg"}},
    {"AllInACluster", {"-ae", "m4a"}, Action::kRun, Scheme::kClassic, {"m4a"}, true},
    {"ListSchemesWinsOverWhatFollows", {"--list-schemes", "-s", "bogus"}, Action::kListSchemes},
    {"UnknownScheme",
     {"-s", "Ukrainian"},
     Action::kUsageError,
     Scheme::kClassic,
     {},
     false,
     "unknown scheme 'Ukrainian' (--list-schemes lists them)"},
    {"SchemeMissing",
     {"Кино", "-s"},
     Action::kUsageError,
     Scheme::kClassic,
     {},
     false,
     "option requires an argument -- 's'"},
    {"LongSchemeMissing",
     {"--scheme"},
     Action::kUsageError,
     Scheme::kClassic,
     {},
     false,
     "option '--scheme' requires an argument"},
    {"EmptyExtension",
     {"--extension="},
     Action::kUsageError,
     Scheme::kClassic,
     {},
     false,
     "no extension in '': -e takes EXT[,EXT...], as in mp3,flac"},
});

class SelectionParseTest : public testing::TestWithParam<SelectionCase> {};

// Folders and flags are not compared here, so "Кино" in a row only shows that a folder between the
// options does not disturb them.
TEST_P(SelectionParseTest, ReadsSchemeExtensionsAndAll) {
  const SelectionCase& c = GetParam();
  std::vector<std::string> arguments = {"mp3translit"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  CommandLine command_line;
  // No row expects icao or wav, so either one surviving into a successful parse fails the case.
  ParseCommandLine({"mp3translit", "-a", "-s", "icao", "-e", "wav"}, command_line);
  for (const char* parse : {"first parse", "second parse"}) {
    SCOPED_TRACE(parse);
    ParseCommandLine(arguments, command_line);
    EXPECT_EQ(command_line.action, c.action);
    EXPECT_EQ(command_line.error, c.error);
    // Comes after the checks of action and error, which hold for every row, and goes on to the
    // second parse rather than ending the test.
    if (c.action == Action::kUsageError) continue;
    EXPECT_EQ(command_line.scheme, c.scheme);
    EXPECT_EQ(command_line.extensions, c.extensions);
    EXPECT_EQ(command_line.all, c.all);
  }
}

INSTANTIATE_TEST_SUITE_P(Arguments, SelectionParseTest, testing::ValuesIn(kSelectionCases),
                         testing::PrintToStringParamName());

// --help names every option the build takes, each on a line of its own.
TEST(HelpTextTest, NamesEveryOption) {
  // Not empty, so that a HelpText that appended instead of replacing would fail the starts_with
  // below.
  std::string text = "left over";
  HelpText(text);
  EXPECT_TRUE(text.starts_with("Usage: mp3translit [OPTION]... [FOLDER]...\n")) << text;
  for (const char* option : {"\n  -n, --dry-run ", "\n  -v, --verbose ", "\n  -r, --recursive ",
#ifdef _WIN32
                             "\n  /?  ",
#else
                             "\n      --notify ",
#endif
                             "\n      --progress ", "\n      --help ", "\n      --version "}) {
    // The line break and indent in each string tie the option to the start of a line, so a mention
    // inside another option's description does not count.
    EXPECT_NE(text.find(option), std::string::npos) << option << " missing from\n" << text;
  }
  // And every scheme, each with its example.
  for (const char* scheme : {"\n  classic      Chshuka   ", "\n  icao         Shchuka   ",
                             "\n  uk           Shchuka   ", "\n  bg           Shtuka    "}) {
    // The spaces are part of the check: the name fills 13 columns ("classic" and 6 spaces, "uk"
    // and 11) and the example 10, so a change of either width in the help has to be made here too.
    EXPECT_NE(text.find(scheme), std::string::npos) << scheme << " missing from\n" << text;
  }
}

}  // namespace
