#include "report.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "tests/support/allocation_count.h"

namespace {

struct EscapeCase {
  const char* name;
  std::string_view text;
  std::string_view shown;
};

void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }

// What a name is shown as: one line, whatever it holds, and each byte recoverable.
const auto kEscapeCases = std::to_array<EscapeCase>({
    {"CyrillicAndSymbolsAsTheyAre", "Звезда ♫ 日本.mp3", "Звезда ♫ 日本.mp3"},
    {"NewlineAndTab", "a\nb\tc.mp3", R"(a\nb\tc.mp3)"},
    {"CarriageReturnEscapeAndDelete", "a\rb\x1b[2Jc\x7f.mp3", R"(a\x0db\x1b[2Jc\x7f.mp3)"},
#ifdef _WIN32
    // Windows holds no backslash in a name: there it only ever separates folders.
    {"Backslash", R"(a\n.mp3)", R"(a\n.mp3)"},
#else
    {"Backslash", R"(a\n.mp3)", R"(a\\n.mp3)"},
#endif
    {"StrayByte", "\xff.mp3", R"(\xff.mp3)"},
    {"SequenceCutShort", "Песн\xd1", R"(Песн\xd1)"},
    {"Windows1251", "\xcf\xe5\xf1\xed\xff", R"(\xcf\xe5\xf1\xed\xff)"},
    {"SurrogateInUtf8", "\xed\xa0\x80", R"(\xed\xa0\x80)"},
    {"C0ControlsFirstAndLast", "a\x01\x1fz", R"(a\x01\x1fz)"},
    {"C1ControlNextLine", "a\xc2\x85z", R"(a\xc2\x85z)"},
    {"C1ControlsFirstAndLast", "a\xc2\x80\xc2\x9fz", R"(a\xc2\x80\xc2\x9fz)"},
    {"LineSeparator", "a\xe2\x80\xa8z", R"(a\xe2\x80\xa8z)"},
    {"ParagraphSeparator", "a\xe2\x80\xa9z", R"(a\xe2\x80\xa9z)"},
    {"NoBreakSpaceKept", "a\xc2\xa0z", "a\xc2\xa0z"},
    // Invisible format characters, among them the bidirectional controls, which would show the
    // rest of the line reversed: the very names clang-tidy warns of, here on purpose.
    // NOLINTBEGIN(misc-misleading-bidirectional)
    {"RightToLeftOverride",
     "Кино\xe2\x80\xae"
     "3pm.Ж",
     R"(Кино\u{202E}3pm.Ж)"},
    {"BidirectionalEmbeddingsAndIsolates",
     "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81"
     "\xa9",
     R"(\u{202A}\u{202B}\u{202C}\u{202D}\u{2066}\u{2067}\u{2068}\u{2069})"},
    // NOLINTEND(misc-misleading-bidirectional)
    {"ArabicLetterMark", "a\u061cb", R"(a\u{061C}b)"},
    {"ZeroWidthSpaceJoinerAndMarks", "a\u200bb\u200dc\u200e\u200f",
     R"(a\u{200B}b\u{200D}c\u{200E}\u{200F})"},
    {"ByteOrderMarkAndSoftHyphen", "\ufeffa\u00adb", R"(\u{FEFF}a\u{00AD}b)"},
    {"TagCharacter", "a\U000E0041", R"(a\u{E0041})"},
    {"CombiningBreveKept", "И\u0306", "И\u0306"},
    {"RightToLeftLettersKept", "שלום", "שלום"},
    // The arrow in a name, so that a line splits at its one arrow.
    {"ArrowInAName", "a -> b.mp3", R"(a -\x3e b.mp3)"},
    {"ArrowAtTheStart", "->b", R"(-\x3eb)"},
    {"GreaterThanAloneKept", "a > b", "a > b"},
    {"PunctuationBesideTheSeparatorsKept", "a\xe2\x80\xa7\xe2\x80\xb0z",
     "a\xe2\x80\xa7\xe2\x80\xb0z"},
});

class EscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, ShowsTheNameOnOneLine) {
  std::string line = "kept: ";
  AppendEscaped(GetParam().text, line);
  EXPECT_EQ(line, "kept: " + std::string(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(Names, EscapeTest, testing::ValuesIn(kEscapeCases),
                         testing::PrintToStringParamName());

struct TallyCase {
  const char* name;
  FolderTally tally;
  bool dry_run;
  const char* text;
};

void PrintTo(const TallyCase& c, std::ostream* out) { *out << c.name; }

FolderTally Renamed(std::size_t count) {
  FolderTally tally;
  tally[EntryOutcome::kRenamed] = count;
  return tally;
}

FolderTally EveryReason() {
  FolderTally tally;
  tally[EntryOutcome::kRenamed] = 3;
  tally[EntryOutcome::kNameTaken] = 1;
  tally[EntryOutcome::kTakenByEarlierEntry] = 2;
  tally[EntryOutcome::kNotUtf8] = 1;
  tally[EntryOutcome::kNameTooLong] = 1;
  tally[EntryOutcome::kNotPermitted] = 1;
  tally[EntryOutcome::kGone] = 1;
  tally[EntryOutcome::kFailed] = 1;
  tally.folders_not_listed = 2;
  return tally;
}

FolderTally OnlyKept() {
  FolderTally tally;
  tally[EntryOutcome::kNotPermitted] = 4;
  return tally;
}

const auto kTallyCases = std::to_array<TallyCase>({
    {"Nothing", {}, false, "nothing to rename"},
    {"Renamed", Renamed(12), false, "12 renamed"},
    {"DryRun", Renamed(12), true, "12 to rename"},
    {"ReadOnlyFolder", OnlyKept(), false, "4 kept (4 permission denied)"},
    {"EveryReason", EveryReason(), false,
     "3 renamed, 8 kept (1 name taken, 2 same Latin name as an earlier entry, 1 not valid UTF-8, "
     "1 too long for the file system, 1 permission denied, 1 no longer there, 1 rename "
     "refused); 2 subfolders could not be opened"},
});

class TallyTest : public testing::TestWithParam<TallyCase> {};

TEST_P(TallyTest, SaysEveryCountWithItsReason) {
  std::string text = "left over";
  DescribeTally(GetParam().tally, GetParam().dry_run, text);
  EXPECT_EQ(text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Tallies, TallyTest, testing::ValuesIn(kTallyCases),
                         testing::PrintToStringParamName());

// The entries of a folder are told after its renames: memory running out then would end the run
// with the folder renamed, so telling one allocates nothing once the folder is begun, whatever
// its names hold. Each byte here is shown as four.
TEST(ReportTest, TellingAnEntryAllocatesNothing) {
  const std::string name(120, '\xff');
  const std::string latin(120, '\x01');
  const std::string shown(40, '\x7f');
  Report report(true, true);
  report.BeginNamedFolder(shown);
  report.BeginFolder(shown, name.size());
  testing_support::StartCountingAllocations();
  report.Entry(name, latin, EntryOutcome::kTakenByEarlierEntry);
  EXPECT_EQ(testing_support::StopCountingAllocations(), 0U);
  report.EndFolder();
}

}  // namespace
