#include "translit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <string_view>

namespace {

std::string Latin(std::string_view name) {
  std::string latin;
  TransliterateName(name, latin);
  return latin;
}

std::string Utf8(char32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

struct Case {
  const char* test_name;
  std::string_view name;
  std::string_view latin;
};

// clang-format off
const Case kCases[] = {
    {"Empty", "", ""},
    {"RoadOfOneFile", "Звезда.mp3", "Zvezda.mp3"},
    {"LatinDigitsPunctuationUnchanged", "Track_07 - (Live!) [2001] #3.mp3",
                                        "Track_07 - (Live!) [2001] #3.mp3"},
    {"CapitalYo", "Ёлка.mp3", "Yolka.mp3"},
    {"SmallYo", "ёлка.mp3", "yolka.mp3"},
    {"ShchIsFourLetters", "ЩИ.mp3", "ChshI.mp3"},
    {"SmallShch", "щи.mp3", "chshi.mp3"},
    {"HardSignTwoApostrophes", "Подъезд.mp3", "Pod''ezd.mp3"},
    {"SoftSignOneApostrophe", "Соль.mp3", "Sol'.mp3"},
    {"CapitalSigns", "ЪЬ.mp3", "'''.mp3"},
    {"EAndEhShareE", "Мэр.mp3", "Mer.mp3"},
    {"EAndEhShareEToo", "Мер.mp3", "Mer.mp3"},
    {"ShortIAndYeruShareY", "Бый.mp3", "Byy.mp3"},
    {"OnlyFirstLetterOfCapitalReplacementIsCapital", "ЖУК.mp3", "ZhUK.mp3"},
    {"KhIsH", "Хор-2 (live).mp3", "Hor-2 (live).mp3"},
    {"TseAndYaAndYu", "Царь Юрий Ян", "Tsar' Yuriy Yan"},
    {"WholeAlphabetCapitals", "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ",
                              "ABVGDEYoZhZIYKLMNOPRSTUFHTsChShChsh''Y'EYuYa"},
    {"WholeAlphabetSmall", "абвгдеёжзийклмнопрстуфхцчшщъыьэюя",
                           "abvgdeyozhziyklmnoprstufhtschshchsh''y'eyuya"},
    {"UkrainianLettersStay", "Її Ґанок Єва Іра.mp3", "Її Ґanok Єva Іra.mp3"},
    {"BelarusianShortUStays", "Ўсё", "Ўsyo"},
    {"OtherScriptsStay", "Ünïcødé 日本 ελληνικά.mp3", "Ünïcødé 日本 ελληνικά.mp3"},
    {"InvalidBytesStayInPlace", "\xFF" "Да\x80\xC0" "Нет\xE9", "\xFF" "Da\x80\xC0" "Net\xE9"},
    {"LoneLeadByteAtEnd", "Да\xD0", "Da\xD0"},
    {"LeadByteBeforeNonContinuation", "\xD0" "Да\xD1" "A", "\xD0" "Da\xD1" "A"},
    {"OverlongOrStrayContinuationStays", "\xC1\x90\x90", "\xC1\x90\x90"},
    {"Cp1251BytesAreNotUtf8Letters", "\xC7\xE2\xE5\xE7\xE4\xE0.mp3",
                                     "\xC7\xE2\xE5\xE7\xE4\xE0.mp3"},
    {"DecomposedCapitalYo", "Е\u0308лка", "Yolka"},
    {"DecomposedSmallYo", "е\u0308лка", "yolka"},
    {"DecomposedCapitalShortI", "И\u0306од", "Yod"},
    {"DecomposedSmallShortI", "Мои\u0306", "Moy"},
    {"DecomposedAtEnd", "Все\u0308", "Vsyo"},
    {"OtherMarkOnELeavesMark", "Е\u0306", "E\u0306"},
    {"DiaeresisOnIIsNotShortI", "И\u0308", "I\u0308"},
    {"MarkOnLatinLetterStays", "E\u0308 и\u0306", "E\u0308 y"},
    {"MarkWithoutBaseStays", "\u0308\u0306", "\u0308\u0306"},
    {"TruncatedMarkStays", "е\xCC", "e\xCC"},
    {"UpperCaseExtensionKept", "Песня.MP3", "Pesnya.MP3"},
    {"DotName", ".Скрытый.mp3", ".Skrytyy.mp3"},
};
// clang-format on

// Shows the case's name rather than its bytes when a case fails.
void PrintTo(const Case& c, std::ostream* out) { *out << c.test_name; }

class TransliterateNameTest : public testing::TestWithParam<Case> {};

TEST_P(TransliterateNameTest, GivesLatinForm) {
  EXPECT_EQ(Latin(GetParam().name), GetParam().latin);
}

TEST_P(TransliterateNameTest, SecondPassChangesNothing) {
  const std::string once = Latin(GetParam().name);
  EXPECT_EQ(Latin(once), once);
}

INSTANTIATE_TEST_SUITE_P(Names, TransliterateNameTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& case_info) {
                           return std::string(case_info.param.test_name);
                         });

TEST(TransliterateName, EmptiesTheResultFirst) {
  std::string latin = "left over from an earlier name";
  TransliterateName("Да", latin);
  EXPECT_EQ(latin, "Da");
  TransliterateName("", latin);
  EXPECT_EQ(latin, "");
}

TEST(TransliterateName, EachLetterGivesItsOwnReplacementAmidText) {
  for (std::size_t k = 0; k < CyrillicLetters.size(); ++k) {
    const std::string name = "x" + Utf8(CyrillicLetters[k]) + "y";
    EXPECT_EQ(Latin(name), "x" + std::string(LatinReplacements[k]) + "y") << "letter " << k;
  }
}

TEST(TransliterateName, EveryOtherCyrillicCodePointPassesUnchanged) {
  const std::set<char32_t> russian(CyrillicLetters.begin(), CyrillicLetters.end());
  for (char32_t code = 0x400; code < 0x530; ++code) {
    if (russian.count(code) != 0) continue;
    const std::string name = Utf8(code);
    EXPECT_EQ(Latin(name), name) << "U+" << std::hex << static_cast<unsigned>(code);
  }
}

TEST(TransliterateName, EverySingleByteAndBytePairWithoutLettersPassesUnchanged) {
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string name = {static_cast<char>(first), static_cast<char>(second)};
      const bool is_russian_letter =
          (first == 0xD0 && second >= 0x90) || (first == 0xD0 && second == 0x81) ||
          (first == 0xD1 && second < 0x90 && second >= 0x80) || (first == 0xD1 && second == 0x91);
      if (is_russian_letter) continue;
      ASSERT_EQ(Latin(name), name) << std::hex << first << " " << second;
    }
  }
}

TEST(TransliterateName, LongestExpansionIsTwiceTheBytes) {
  const std::string name = [] {
    std::string s;
    for (int i = 0; i < 127; ++i) s += "Щ";
    return s;
  }();
  const std::string latin = Latin(name);
  EXPECT_EQ(latin.size(), 2 * name.size());
  EXPECT_EQ(latin.substr(0, 8), "ChshChsh");
}

TEST(LetterTable, NoLetterTwice) {
  const std::set<char32_t> distinct(CyrillicLetters.begin(), CyrillicLetters.end());
  EXPECT_EQ(distinct.size(), CyrillicLetters.size());
}

TEST(LetterTable, SmallLetterReplacementIsCapitalsInSmallLetters) {
  for (std::size_t k = 0; k < 33; ++k) {
    std::string lowered(LatinReplacements[k]);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_EQ(LatinReplacements[k + 33], lowered) << "row " << k + 1;
  }
}

TEST(LetterTable, ReplacementsAreAsciiLettersOrApostrophesOnly) {
  for (std::string_view replacement : LatinReplacements) {
    ASSERT_FALSE(replacement.empty());
    EXPECT_LE(replacement.size(), 4U);
    for (char c : replacement) {
      EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '\'') << replacement;
    }
  }
}

}  // namespace
