/*
 * Checks the functions that turn a run's results into notification text, without starting any
 * sender. Two tables hold the cases, one for NotificationText and one for NotificationOfRun;
 * googletest runs a parameterized test once per row, named after the row. The backslash and
 * literal escapers and the limit on folders named have plain tests of their own. Most outputs are
 * filled with stale text first, so a function that appended instead of replacing would fail.
 */
#include "notify.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct TextCase {
  const char* test_name;
  // A view and not a C string, so that a text may hold a NUL; such a row needs the sv suffix,
  // since a plain literal would end at its first NUL.
  std::string_view text;
  std::string_view markup;  // as shown in the body
  std::string_view plain;   // as shown in the summary
};

using namespace std::string_view_literals;

// The byte rows sit at the edges of valid UTF-8. C2 80 to C2 9F are control characters and both
// their bytes are escaped, while C2 A0, the next character, is kept. C0 AF and E0 80 AF are
// overlong forms of "/", ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be
// U+110000, one past the last code point.
const auto kTextCases = std::to_array<TextCase>({
    {"Cyrillic", "Музыка/Кино", "Музыка/Кино", "Музыка/Кино"},
    {"MarkupCharacters", "a & b <i>c</i> > d", "a &amp; b &lt;i&gt;c&lt;/i&gt; &gt; d",
     "a & b <i>c</i> > d"},
    {"EntityAlreadyWritten", "&amp;", "&amp;amp;", "&amp;"},
    {"QuotesAndBackslashKept", R"(q"'\x)", R"(q"'\x)", R"(q"'\x)"},
    {"NewlineAndTab", "a\nb\tc\r", R"(a\x0ab\x09c\x0d)", R"(a\x0ab\x09c\x0d)"},
    {"NulAndDelete", "a\0b\x7F"sv, R"(a\x00b\x7f)", R"(a\x00b\x7f)"},
    {"C1Control", "a\xC2\x85z", R"(a\xc2\x85z)", R"(a\xc2\x85z)"},
    {"C1ControlsFirstAndLast", "a\xC2\x80\xC2\x9Fz", R"(a\xc2\x80\xc2\x9fz)",
     R"(a\xc2\x80\xc2\x9fz)"},
    {"NoBreakSpaceKept", "a\xC2\xA0z", "a\xC2\xA0z", "a\xC2\xA0z"},
    {"Windows1251", "\xCF\xE5\xF1\xED\xFF.mp3", R"(\xcf\xe5\xf1\xed\xff.mp3)",
     R"(\xcf\xe5\xf1\xed\xff.mp3)"},
    {"StrayContinuation", "\x80z", R"(\x80z)", R"(\x80z)"},
    {"TruncatedAtEnd", "a\xD0", R"(a\xd0)", R"(a\xd0)"},
    {"Overlong", "\xC0\xAF\xE0\x80\xAF", R"(\xc0\xaf\xe0\x80\xaf)", R"(\xc0\xaf\xe0\x80\xaf)"},
    {"Surrogate", "\xED\xA0\x80", R"(\xed\xa0\x80)", R"(\xed\xa0\x80)"},
    {"PastUnicode", "\xF4\x90\x80\x80", R"(\xf4\x90\x80\x80)", R"(\xf4\x90\x80\x80)"},
    {"FourByteKept", "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
    {"InvalidThenMarkup", "\xFF<", R"(\xff&lt;)", R"(\xff<)"},
});

// PrintToStringParamName builds the test's name from this output, so each test_name must be unique
// in its table and hold only letters, digits and underscores.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.test_name; }

class NotificationTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(NotificationTextTest, ShowsEveryByteOnOneLineAsValidText) {
  std::string shown = "left over";
  NotificationText(GetParam().text, true, shown);
  EXPECT_EQ(shown, GetParam().markup);
  NotificationText(GetParam().text, false, shown);
  EXPECT_EQ(shown, GetParam().plain);
}

INSTANTIATE_TEST_SUITE_P(Texts, NotificationTextTest, testing::ValuesIn(kTextCases),
                         testing::PrintToStringParamName());

FolderSummary Summary(const char* folder, std::size_t renamed, std::size_t not_permitted,
                      platform::OpenFailure failure = platform::OpenFailure::kNone) {
  FolderSummary summary{folder, failure, {}};
  summary.tally[EntryOutcome::kRenamed] = renamed;
  summary.tally[EntryOutcome::kNotPermitted] = not_permitted;
  return summary;
}

struct RunCase {
  const char* test_name;
  std::vector<FolderSummary> summaries;
  // The expected title of the notification, not a folder's summary.
  const char* summary;
  std::vector<std::string> lines;
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.test_name; }

// A folder's line and the title can differ: with 0 renamed and 2 refused, the line says the folder
// cannot be renamed in, while the title still counts 2 kept. Folders not listed are counted in the
// title only if another folder was listed.
const auto kRunCases = std::to_array<RunCase>({
    {"SomeRenamesRefused",
     {Summary("Кино", 1, 2)},
     "mp3translit: 1 renamed, 2 kept (2 permission denied)",
     {"Кино: 1 renamed, 2 kept (2 permission denied)"}},
    {"EveryRenameRefused",
     {Summary("Кино", 0, 2)},
     "mp3translit: 2 kept (2 permission denied)",
     {"Кино: cannot rename in it (permission denied), nothing renamed"}},
    // A folder checked, then gone when its turn came.
    {"OneFolderOfTwoNotListed",
     {Summary("Кино", 3, 0), Summary("Нет", 0, 0, platform::OpenFailure::kMissing)},
     "mp3translit: 3 renamed; 1 folder not listed",
     {"Кино: 3 renamed", "Нет: cannot list it (no such file or folder), nothing renamed"}},
    {"TwoFoldersOfThreeNotListed",
     {Summary("Кино", 0, 0), Summary("a", 0, 0, platform::OpenFailure::kMissing),
      Summary("b", 0, 0, platform::OpenFailure::kNotPermitted)},
     "mp3translit: nothing to rename; 2 folders not listed",
     {"Кино: nothing to rename", "a: cannot list it (no such file or folder), nothing renamed",
      "b: cannot list it (permission denied), nothing renamed"}},
    {"NoFolderListed",
     {Summary("Нет", 0, 0, platform::OpenFailure::kMissing)},
     "mp3translit: nothing renamed",
     {"Нет: cannot list it (no such file or folder), nothing renamed"}},
});

class NotificationOfRunTest : public testing::TestWithParam<RunCase> {};

TEST_P(NotificationOfRunTest, TotalsInTheTitleAndOneLinePerFolder) {
  Notification notification{"left over", {"left over"}};
  NotificationOfRun(GetParam().summaries, false, notification);
  EXPECT_EQ(notification.summary, GetParam().summary);
  EXPECT_EQ(notification.lines, GetParam().lines);
}

// The prefix makes the suite Runs/NotificationOfRunTest, apart from the plain test below that uses
// the same suite name.
INSTANTIATE_TEST_SUITE_P(Runs, NotificationOfRunTest, testing::ValuesIn(kRunCases),
                         testing::PrintToStringParamName());

TEST(DoubleBackslashesTest, DoublesEachBackslashAndNothingElse) {
  std::string escaped = "left over";
  // A raw string, so \n here is a backslash and a letter. Its five backslashes, one of them last
  // in the text, become ten.
  DoubleBackslashes(R"(a\nb\\c\x41 "d" \)", escaped);
  EXPECT_EQ(escaped, R"(a\\nb\\\\c\\x41 "d" \\)");
}

TEST(GVariantStringLiteralTest, EscapesTheQuoteTheBackslashAndLineBreaks) {
  std::string literal = "left over";
  GVariantStringLiteral("it's a \\ \"b\"\n[1, 2] @s $x", literal);
  EXPECT_EQ(literal, R"('it\'s a \\ "b"\n[1, 2] @s $x')");
}

// A body of bounded length, whatever was named: ten folders at most, each path cut short where
// it is very long, the rest counted; the title still counts them all.
TEST(NotificationOfRunTest, NamesTenFoldersAndCountsTheRest) {
  std::vector<FolderSummary> summaries(12);
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    summaries[i].folder = "Альбом " + std::to_string(i);
    summaries[i].tally[EntryOutcome::kRenamed] = 1;
  }
  // ASCII, so the cut at 300 falls in the same place whether bytes or characters are counted.
  summaries[0].folder = std::string(2000, 'x');
  Notification notification;
  NotificationOfRun(summaries, false, notification);
  EXPECT_EQ(notification.summary, "mp3translit: 12 renamed");
  // Ten folders and the line that counts the other two; an assertion, because the indexing below
  // needs all eleven.
  ASSERT_EQ(notification.lines.size(), 11U);
  EXPECT_EQ(notification.lines[0], std::string(300, 'x') + "\u2026: 1 renamed");
  EXPECT_EQ(notification.lines[9], "Альбом 9: 1 renamed");
  EXPECT_EQ(notification.lines[10], "and 2 more folders");

  summaries.resize(11);
  NotificationOfRun(summaries, false, notification);
  EXPECT_EQ(notification.lines.back(), "and 1 more folder");
  // Exactly at the limit: the last folder is named and no counting line follows.
  summaries.resize(10);
  NotificationOfRun(summaries, false, notification);
  EXPECT_EQ(notification.lines.back(), "Альбом 9: 1 renamed");
}

}  // namespace
