#include "translit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string Latin(std::string_view name) {
  std::string latin;
  TransliterateName(name, latin);
  return latin;
}

// `code` in UTF-8's bit layout with `length` bytes, whether or not that is its shortest form or a
// code point UTF-8 allows: the way to write overlong forms, surrogates and code points past
// U+10FFFF.
std::string Encode(char32_t code, int length) {
  if (length == 1) return {static_cast<char>(code)};
  static constexpr auto kLeadBits = std::to_array<unsigned char>({0, 0, 0xC0, 0xE0, 0xF0});
  std::string out(static_cast<std::size_t>(length), '\0');
  for (int k = length - 1; k > 0; --k) {
    out[static_cast<std::size_t>(k)] = static_cast<char>(0x80U | (code & 0x3FU));
    code >>= 6U;
  }
  out[0] = static_cast<char>(kLeadBits[static_cast<std::size_t>(length)] | code);
  return out;
}

int ShortestLength(char32_t code) {
  if (code < 0x80) return 1;
  if (code < 0x800) return 2;
  if (code < 0x10000) return 3;
  return 4;
}

std::string Utf8(char32_t code) { return Encode(code, ShortestLength(code)); }

bool IsRussianLetter(char32_t code) {
  return (code >= U'А' && code <= U'я') || code == U'Ё' || code == U'ё';
}

std::string Hex(std::string_view bytes) {
  std::string out;
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    out += kDigits[value >> 4];
    out += kDigits[value & 0xF];
    out += ' ';
  }
  return out;
}

struct Case {
  const char* test_name;
  std::string_view name;
  std::string_view latin;
};

// clang-format off
const auto kCases = std::to_array<Case>({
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
    // U+0080, U+07FF, U+0800, U+D7FF, U+E000, U+FFFF, U+10000, U+10FFFF: the edges of each length
    // and of the surrogates are valid, so the letters beside them are replaced.
    {"EdgesOfValidUtf8", "Ёж\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"
                         "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF" "я",
                         "Yozh\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"
                         "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF" "ya"},
    // "Рёв и Сёмга.mp3" in Windows-1251: Р ё (D0 B8) reads as UTF-8 и.
    {"Windows1251WithAUtf8LetterInsideKeptWhole",
     "\xD0\xB8\xE2 \xE8 \xD1\xB8\xEC\xE3\xE0.mp3", "\xD0\xB8\xE2 \xE8 \xD1\xB8\xEC\xE3\xE0.mp3"},
    {"Windows1251KeptWhole", "\xC7\xE2\xE5\xE7\xE4\xE0.mp3", "\xC7\xE2\xE5\xE7\xE4\xE0.mp3"},
    {"InvalidBytesBetweenLettersKeptWhole", "\xFF" "Да\x80\xC0" "Нет\xE9", "\xFF" "Да\x80\xC0" "Нет\xE9"},
    {"LoneLeadByteAtEndKeptWhole", "Да\xD0", "Да\xD0"},
    {"LeadByteBeforeNonContinuationKeptWhole", "\xD0" "Да\xD1" "A", "\xD0" "Да\xD1" "A"},
    {"StrayContinuationAfterALetterKeptWhole", "Ж\x80ук", "Ж\x80ук"},
    {"OverlongLetterKeptWhole", "\xE0\x90\x97везда.mp3", "\xE0\x90\x97везда.mp3"},
    {"OverlongSlashKeptWhole", "Да\xC0\xAFНет", "Да\xC0\xAFНет"},
    {"SurrogateKeptWhole", "Звезда \xED\xA0\xBD\xED\xB8\x80.mp3", "Звезда \xED\xA0\xBD\xED\xB8\x80.mp3"},
    {"PastU10FFFFKeptWhole", "Звезда \xF4\x90\x80\x80.mp3", "Звезда \xF4\x90\x80\x80.mp3"},
    {"TruncatedAtEndKeptWhole", "Звезда\xE2\x82", "Звезда\xE2\x82"},
    {"DecomposedCapitalYo", "Е\u0308лка", "Yolka"},
    {"DecomposedSmallYo", "е\u0308лка", "yolka"},
    {"DecomposedCapitalShortI", "И\u0306од", "Yod"},
    {"DecomposedSmallShortI", "Мои\u0306", "Moy"},
    {"DecomposedAtEnd", "Все\u0308", "Vsyo"},
    {"OtherMarkOnELeavesMark", "Е\u0306", "E\u0306"},
    {"DiaeresisOnIIsNotShortI", "И\u0308", "I\u0308"},
    {"MarkOnLatinLetterStays", "E\u0308 и\u0306", "E\u0308 y"},
    {"MarkWithoutBaseStays", "\u0308\u0306", "\u0308\u0306"},
    {"TruncatedMarkKeptWhole", "е\xCC", "е\xCC"},
    {"TruncatedMarkBeforeLetterKeptWhole", "е\xCCя", "е\xCCя"},
    {"UpperCaseExtensionKept", "Песня.MP3", "Pesnya.MP3"},
    {"DotName", ".Скрытый.mp3", ".Skrytyy.mp3"},
});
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
                         testing::PrintToStringParamName());

TEST(TransliterateName, EmptiesTheResultFirst) {
  std::string latin = "left over from an earlier name";
  TransliterateName("Да", latin);
  EXPECT_EQ(latin, "Da");
  TransliterateName("\xFF", latin);
  EXPECT_EQ(latin, "\xFF");
  TransliterateName("", latin);
  EXPECT_EQ(latin, "");
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  for (std::size_t space = text.find(' '); space != std::string_view::npos;
       space = text.find(' ')) {
    words.push_back(text.substr(0, space));
    text.remove_prefix(space + 1);
  }
  words.push_back(text);
  return words;
}

TEST(TransliterateName, EachLetterGivesItsOwnLatinAmidText) {
  const std::vector<std::string_view> letters = Words(
      "А Б В Г Д Е Ё Ж З И Й К Л М Н О П Р С Т У Ф Х Ц Ч Ш Щ Ъ Ы Ь Э Ю Я "
      "а б в г д е ё ж з и й к л м н о п р с т у ф х ц ч ш щ ъ ы ь э ю я");
  const std::vector<std::string_view> latin = Words(
      "A B V G D E Yo Zh Z I Y K L M N O P R S T U F H Ts Ch Sh Chsh '' Y ' E Yu Ya "
      "a b v g d e yo zh z i y k l m n o p r s t u f h ts ch sh chsh '' y ' e yu ya");
  ASSERT_EQ(letters.size(), 66U);
  ASSERT_EQ(latin.size(), letters.size());
  for (std::size_t k = 0; k < letters.size(); ++k) {
    const std::string name = "x" + std::string(letters[k]) + "y";
    EXPECT_EQ(Latin(name), "x" + std::string(latin[k]) + "y") << letters[k];
  }
}

TEST(TransliterateName, EveryOtherCyrillicCodePointPassesUnchanged) {
  for (char32_t code = 0x400; code < 0x530; ++code) {
    if (IsRussianLetter(code)) continue;
    const std::string name = Utf8(code);
    EXPECT_EQ(Latin(name), name) << "U+" << std::hex << static_cast<unsigned>(code);
  }
}

// Every code point UTF-8 allows is kept, and does not stop the letters around it being replaced.
TEST(TransliterateName, EveryValidCodePointBetweenLettersIsKept) {
  for (char32_t code = 0; code <= 0x10FFFF; ++code) {
    if (code == 0xD800) code = 0xE000;
    if (IsRussianLetter(code)) continue;
    const std::string name = "Ёж" + Utf8(code) + "я";
    ASSERT_EQ(Latin(name), "Yozh" + Utf8(code) + "ya") << Hex(name);
  }
}

// Whether a name holding `bad` comes back whole, wherever in the name `bad` is.
bool KeptWholeWherever(std::string_view bad) {
  const std::string around = "Ёж";
  const std::string whole(bad);
  const std::array<std::string, 4> names = {whole, around + whole, whole + around,
                                            around + whole + around};
  return std::ranges::all_of(names, [](const std::string& name) { return Latin(name) == name; });
}

TEST(TransliterateName, NameWithAnOverlongFormIsKeptWhole) {
  for (char32_t code = 0; code < 0x10000; ++code) {
    for (int length = ShortestLength(code) + 1; length <= 4; ++length) {
      ASSERT_TRUE(KeptWholeWherever(Encode(code, length))) << Hex(Encode(code, length));
    }
  }
}

TEST(TransliterateName, NameWithASurrogateIsKeptWhole) {
  for (char32_t code = 0xD800; code < 0xE000; ++code) {
    ASSERT_TRUE(KeptWholeWherever(Encode(code, 3))) << Hex(Encode(code, 3));
  }
}

TEST(TransliterateName, NameWithACodePointPastU10FFFFIsKeptWhole) {
  // F4 90..BF, and F5..F7, which only such code points have as lead bytes. The step gives every
  // first two bytes once, each time with other last two bytes.
  for (char32_t code = 0x110000; code < 0x200000; code += 0x1001) {
    ASSERT_TRUE(KeptWholeWherever(Encode(code, 4))) << Hex(Encode(code, 4));
  }
}

TEST(TransliterateName, NameWithATruncatedSequenceIsKeptWhole) {
  const auto first_of_length = std::to_array<char32_t>({0, 0, 0x80, 0x800, 0x10000, 0x110000});
  for (int length = 2; length <= 4; ++length) {
    for (int cut = 1; cut < length; ++cut) {
      // Code points that differ only in the bytes cut off give the same part: one of each.
      const char32_t step = 1U << (6U * static_cast<unsigned>(length - cut));
      const auto at = static_cast<std::size_t>(length);
      for (char32_t code = first_of_length[at]; code < first_of_length[at + 1]; code += step) {
        if (code >= 0xD800 && code < 0xE000) continue;
        const std::string part = Encode(code, length).substr(0, static_cast<std::size_t>(cut));
        // Followed by the letters, the cut sequence meets a lead byte; followed by a space, ASCII;
        // at the end, the end of the name.
        ASSERT_TRUE(KeptWholeWherever(part)) << Hex(part);
        ASSERT_TRUE(KeptWholeWherever(part + " ")) << Hex(part);
      }
    }
  }
}

TEST(TransliterateName, NameWithAStrayContinuationByteIsKeptWhole) {
  for (int byte = 0x80; byte < 0xC0; ++byte) {
    const std::string stray(1, static_cast<char>(byte));
    // Alone, after a letter, after a mark that made a letter, after a longer sequence.
    for (const std::string& bad : {stray, "Ж" + stray, "е\u0308" + stray, "日" + stray}) {
      ASSERT_TRUE(KeptWholeWherever(bad)) << Hex(bad);
    }
  }
}

// D0 and D1 start every letter; followed by a byte that is not a continuation, they are not one.
TEST(TransliterateName, LetterLeadBeforeANonContinuationByteIsKeptWhole) {
  for (const char lead : {'\xD0', '\xD1'}) {
    for (int byte = 0xC0; byte < 0x100; ++byte) {
      const std::string pair = {lead, static_cast<char>(byte)};
      EXPECT_EQ(Latin(pair), pair) << Hex(pair);
      const std::string mixed = "Звезда " + pair + " Луна.mp3";
      EXPECT_EQ(Latin(mixed), mixed) << Hex(pair);
    }
  }
}

TEST(TransliterateName, EverySingleByteAndBytePairWithoutLettersPassesUnchanged) {
  for (int first = 0; first < 256; ++first) {
    const std::string single(1, static_cast<char>(first));
    ASSERT_EQ(Latin(single), single) << Hex(single);
    for (int second = 0; second < 256; ++second) {
      const std::string name = {static_cast<char>(first), static_cast<char>(second)};
      const bool is_russian_letter =
          (first == 0xD0 && second >= 0x90 && second < 0xC0) || (first == 0xD0 && second == 0x81) ||
          (first == 0xD1 && second >= 0x80 && second < 0x90) || (first == 0xD1 && second == 0x91);
      if (is_russian_letter) {
        ASSERT_NE(Latin(name), name) << Hex(name);
      } else {
        ASSERT_EQ(Latin(name), name) << Hex(name);
      }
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

}  // namespace
