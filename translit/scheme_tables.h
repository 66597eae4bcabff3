#pragma once

// The letters of each scheme and the rules of its standard, as data. Only schemes.cpp reads them.

#include <array>
#include <span>
#include <string_view>

namespace scheme_tables {

// Cyrillic letters, always small, and the Latin they are spelled with, small too: capitals are
// worked out from these. What the letters mean depends on the list that holds the spelling.
struct Spelling {
  std::u16string_view letters;
  std::string_view latin;
};

struct Table {
  std::span<const Spelling> shared = {};   // the letters most schemes of the alphabet agree on
  std::span<const Spelling> letters = {};  // one letter each; these override `shared`
  std::span<const Spelling> after = {};    // "xy": y after the letter x; "y": y starting a word
  std::span<const Spelling> before = {};   // "xy": x right before the letter y
  std::span<const Spelling> endings = {};  // "xy": x and y as the last two letters of a word
  std::span<const Spelling> words = {};    // whole words with a spelling of their own
  // Ukrainian writes an apostrophe between two letters (п'ять); the standard leaves it out, and
  // the letter after it does not start a word.
  bool apostrophe_inside_words = false;
};

// The Russian letters that every Russian scheme here spells alike.
inline constexpr auto kRussianShared = std::to_array<Spelling>({
    {u"а", "a"}, {u"б", "b"}, {u"в", "v"}, {u"г", "g"}, {u"д", "d"}, {u"е", "e"}, {u"з", "z"},
    {u"и", "i"}, {u"к", "k"}, {u"л", "l"}, {u"м", "m"}, {u"н", "n"}, {u"о", "o"}, {u"п", "p"},
    {u"р", "r"}, {u"с", "s"}, {u"т", "t"}, {u"у", "u"}, {u"ф", "f"},
});

// ISO 9:1995, GOST 7.79-2000 System A: one Latin letter for each Cyrillic one.
inline constexpr auto kIso9Letters = std::to_array<Spelling>({
    {u"ё", "ë"},
    {u"ж", "ž"},
    {u"й", "j"},
    {u"х", "h"},
    {u"ц", "c"},
    {u"ч", "č"},
    {u"ш", "š"},
    {u"щ", "ŝ"},
    {u"ъ", "ʺ"},
    {u"ы", "y"},
    {u"ь", "ʹ"},
    {u"э", "è"},
    {u"ю", "û"},
    {u"я", "â"},
});

// GOST 7.79-2000 System B: ASCII only, ц is c before е и й ы.
inline constexpr auto kGost779BLetters = std::to_array<Spelling>({
    {u"ё", "yo"},
    {u"ж", "zh"},
    {u"й", "j"},
    {u"х", "x"},
    {u"ц", "cz"},
    {u"ч", "ch"},
    {u"ш", "sh"},
    {u"щ", "shh"},
    {u"ъ", "``"},
    {u"ы", "y`"},
    {u"ь", "`"},
    {u"э", "e`"},
    {u"ю", "yu"},
    {u"я", "ya"},
});
inline constexpr auto kGost779BBefore = std::to_array<Spelling>({
    {u"це", "c"},
    {u"ци", "c"},
    {u"цй", "c"},
    {u"цы", "c"},
});

// BGN/PCGN 1947: ye and yë at a word's start and after a vowel, й, ъ or ь; the middle dot keeps
// apart letter pairs that would read as another letter.
inline constexpr auto kBgnPcgnLetters = std::to_array<Spelling>({
    {u"ё", "ë"},
    {u"ж", "zh"},
    {u"й", "y"},
    {u"х", "kh"},
    {u"ц", "ts"},
    {u"ч", "ch"},
    {u"ш", "sh"},
    {u"щ", "shch"},
    {u"ъ", "”"},
    {u"ы", "y"},
    {u"ь", "’"},
    {u"э", "e"},
    {u"ю", "yu"},
    {u"я", "ya"},
});
inline constexpr auto kBgnPcgnAfter = std::to_array<Spelling>({
    {u"е", "ye"},  {u"ае", "ye"}, {u"ее", "ye"}, {u"ёе", "ye"}, {u"ие", "ye"}, {u"йе", "ye"},
    {u"ое", "ye"}, {u"уе", "ye"}, {u"ъе", "ye"}, {u"ые", "ye"}, {u"ье", "ye"}, {u"эе", "ye"},
    {u"юе", "ye"}, {u"яе", "ye"}, {u"ё", "yë"},  {u"аё", "yë"}, {u"её", "yë"}, {u"ёё", "yë"},
    {u"иё", "yë"}, {u"йё", "yë"}, {u"оё", "yë"}, {u"уё", "yë"}, {u"ъё", "yë"}, {u"ыё", "yë"},
    {u"ьё", "yë"}, {u"эё", "yë"}, {u"юё", "yë"}, {u"яё", "yë"}, {u"аы", "·y"}, {u"еы", "·y"},
    {u"ёы", "·y"}, {u"иы", "·y"}, {u"оы", "·y"}, {u"уы", "·y"}, {u"ыы", "·y"}, {u"эы", "·y"},
    {u"юы", "·y"}, {u"яы", "·y"}, {u"бэ", "·e"}, {u"вэ", "·e"}, {u"гэ", "·e"}, {u"дэ", "·e"},
    {u"жэ", "·e"}, {u"зэ", "·e"}, {u"кэ", "·e"}, {u"лэ", "·e"}, {u"мэ", "·e"}, {u"нэ", "·e"},
    {u"пэ", "·e"}, {u"рэ", "·e"}, {u"сэ", "·e"}, {u"тэ", "·e"}, {u"фэ", "·e"}, {u"хэ", "·e"},
    {u"цэ", "·e"}, {u"чэ", "·e"}, {u"шэ", "·e"}, {u"щэ", "·e"},
});
inline constexpr auto kBgnPcgnBefore = std::to_array<Spelling>({
    {u"йа", "y·"},
    {u"йу", "y·"},
    {u"йы", "y·"},
    {u"йэ", "y·"},
    {u"ыа", "y·"},
    {u"ыу", "y·"},
    {u"ыы", "y·"},
    {u"ыэ", "y·"},
    {u"тс", "t·"},
    {u"шч", "sh·"},
});

// ICAO Doc 9303 (7th edition), the machine-readable zone of Russian passports since 2013.
inline constexpr auto kIcaoLetters = std::to_array<Spelling>({
    {u"ё", "e"},
    {u"ж", "zh"},
    {u"й", "i"},
    {u"х", "kh"},
    {u"ц", "ts"},
    {u"ч", "ch"},
    {u"ш", "sh"},
    {u"щ", "shch"},
    {u"ъ", "ie"},
    {u"ы", "y"},
    {u"ь", ""},
    {u"э", "e"},
    {u"ю", "iu"},
    {u"я", "ia"},
});

// ALA-LC romanization, without the optional diacritics but with the ligature tie.
inline constexpr auto kAlaLcLetters = std::to_array<Spelling>({
    {u"ё", "ë"},
    {u"ж", "zh"},
    {u"й", "ĭ"},
    {u"х", "kh"},
    {u"ц", "t͡s"},
    {u"ч", "ch"},
    {u"ш", "sh"},
    {u"щ", "shch"},
    {u"ъ", "ʺ"},
    {u"ы", "y"},
    {u"ь", "ʹ"},
    {u"э", "ė"},
    {u"ю", "i͡u"},
    {u"я", "i͡a"},
});

// English Wikipedia's romanization of Russian.
inline constexpr auto kWikipediaLetters = std::to_array<Spelling>({
    {u"ё", "yo"},
    {u"ж", "zh"},
    {u"й", "y"},
    {u"х", "kh"},
    {u"ц", "ts"},
    {u"ч", "ch"},
    {u"ш", "sh"},
    {u"щ", "shch"},
    {u"ъ", ""},
    {u"ы", "y"},
    {u"ь", ""},
    {u"э", "e"},
    {u"ю", "yu"},
    {u"я", "ya"},
});
inline constexpr auto kWikipediaAfter = std::to_array<Spelling>({
    {u"е", "ye"},
    {u"ае", "ye"},
    {u"ие", "ye"},
    {u"ое", "ye"},
    {u"уе", "ye"},
    {u"эе", "ye"},
    {u"юе", "ye"},
    {u"яе", "ye"},
    {u"ье", "ye"},
    {u"ъе", "ye"},
});
inline constexpr auto kWikipediaBefore = std::to_array<Spelling>({
    {u"ъа", "y"},
    {u"ъи", "y"},
    {u"ъо", "y"},
    {u"ъу", "y"},
    {u"ъы", "y"},
    {u"ъэ", "y"},
    {u"ьа", "y"},
    {u"ьи", "y"},
    {u"ьо", "y"},
    {u"ьу", "y"},
    {u"ьы", "y"},
    {u"ьэ", "y"},
});
inline constexpr auto kAdjectiveEndingsY = std::to_array<Spelling>({{u"ий", "y"}, {u"ый", "y"}});

// The scientific transliteration of linguists.
inline constexpr auto kScientificLetters = std::to_array<Spelling>({
    {u"ё", "ë"},
    {u"ж", "ž"},
    {u"й", "j"},
    {u"х", "x"},
    {u"ц", "c"},
    {u"ч", "č"},
    {u"ш", "š"},
    {u"щ", "šč"},
    {u"ъ", "ʺ"},
    {u"ы", "y"},
    {u"ь", "ʹ"},
    {u"э", "è"},
    {u"ю", "ju"},
    {u"я", "ja"},
});

// GOST R 52290-2004, road signs: ye after a vowel or a hard or soft sign, and for ё after a
// consonant; the signs themselves vanish before е ё.
inline constexpr auto kGost52290Letters = std::to_array<Spelling>({
    {u"ё", "yo"},
    {u"ж", "zh"},
    {u"й", "y"},
    {u"х", "kh"},
    {u"ц", "ts"},
    {u"ч", "ch"},
    {u"ш", "sh"},
    {u"щ", "shch"},
    {u"ъ", "'"},
    {u"ы", "y"},
    {u"ь", "'"},
    {u"э", "e"},
    {u"ю", "yu"},
    {u"я", "ya"},
});
inline constexpr auto kGost52290After = std::to_array<Spelling>({
    {u"ае", "ye"}, {u"ее", "ye"}, {u"ёе", "ye"}, {u"ие", "ye"}, {u"ое", "ye"}, {u"уе", "ye"},
    {u"ъе", "ye"}, {u"ые", "ye"}, {u"ье", "ye"}, {u"эе", "ye"}, {u"юе", "ye"}, {u"яе", "ye"},
    {u"бё", "ye"}, {u"вё", "ye"}, {u"гё", "ye"}, {u"дё", "ye"}, {u"зё", "ye"}, {u"кё", "ye"},
    {u"лё", "ye"}, {u"мё", "ye"}, {u"нё", "ye"}, {u"пё", "ye"}, {u"рё", "ye"}, {u"сё", "ye"},
    {u"тё", "ye"}, {u"фё", "ye"}, {u"хё", "ye"}, {u"цё", "ye"}, {u"жё", "e"},  {u"чё", "e"},
    {u"шё", "e"},  {u"щё", "e"},
});
inline constexpr auto kGost52290Before = std::to_array<Spelling>({
    {u"ъе", ""},
    {u"ье", ""},
    {u"ъё", ""},
    {u"ьё", ""},
});

// UNGEGN 1987 (resolution V/18), the GOST 16876-71 system the UN adopted for place names.
inline constexpr auto kUngegnLetters = std::to_array<Spelling>({
    {u"ё", "ë"},
    {u"ж", "ž"},
    {u"й", "j"},
    {u"х", "h"},
    {u"ц", "c"},
    {u"ч", "č"},
    {u"ш", "š"},
    {u"щ", "šč"},
    {u"ъ", "ʺ"},
    {u"ы", "y"},
    {u"ь", "ʹ"},
    {u"э", "è"},
    {u"ю", "ju"},
    {u"я", "ja"},
});

// British Standard 2979:1958, with ы as ȳ (as Oxford University Press writes it).
inline constexpr auto kBs2979Letters = std::to_array<Spelling>({
    {u"ё", "ë"},
    {u"ж", "zh"},
    {u"й", "ĭ"},
    {u"х", "kh"},
    {u"ц", "ts"},
    {u"ч", "ch"},
    {u"ш", "sh"},
    {u"щ", "shch"},
    {u"ъ", "ʺ"},
    {u"ы", "ȳ"},
    {u"ь", "ʹ"},
    {u"э", "é"},
    {u"ю", "yu"},
    {u"я", "ya"},
});

// The Moscow metro's signs and map since 2013.
inline constexpr auto kMosmetroLetters = std::to_array<Spelling>({
    {u"ё", "e"},
    {u"ж", "zh"},
    {u"й", "y"},
    {u"х", "kh"},
    {u"ц", "ts"},
    {u"ч", "ch"},
    {u"ш", "sh"},
    {u"щ", "sch"},
    {u"ъ", ""},
    {u"ы", "y"},
    {u"ь", ""},
    {u"э", "e"},
    {u"ю", "yu"},
    {u"я", "ya"},
});
inline constexpr auto kMosmetroAfter =
    std::to_array<Spelling>({{u"тц", "s"}, {u"ьё", "o"}, {u"ъё", "o"}});
inline constexpr auto kMosmetroBefore = std::to_array<Spelling>({
    {u"ьа", "y"},
    {u"ье", "y"},
    {u"ьё", "y"},
    {u"ьи", "y"},
    {u"ьо", "y"},
    {u"ьу", "y"},
    {u"ьэ", "y"},
    {u"ъа", "y"},
    {u"ъе", "y"},
    {u"ъё", "y"},
    {u"ъи", "y"},
    {u"ъо", "y"},
    {u"ъу", "y"},
    {u"ъэ", "y"},
});

// What Telegram suggests for a user name.
inline constexpr auto kTelegramLetters = std::to_array<Spelling>({
    {u"ё", "e"},
    {u"ж", "j"},
    {u"й", "i"},
    {u"х", "h"},
    {u"ц", "c"},
    {u"ч", "ch"},
    {u"ш", "sh"},
    {u"щ", "sc"},
    {u"ъ", ""},
    {u"ы", "y"},
    {u"ь", ""},
    {u"э", "e"},
    {u"ю", "iu"},
    {u"я", "ia"},
});

// Yandex Maps' street and place names.
inline constexpr auto kYandexMapsLetters = std::to_array<Spelling>({
    {u"ё", "yo"},
    {u"ж", "zh"},
    {u"й", "y"},
    {u"х", "kh"},
    {u"ц", "ts"},
    {u"ч", "ch"},
    {u"ш", "sh"},
    {u"щ", "sch"},
    {u"ъ", ""},
    {u"ы", "y"},
    {u"ь", ""},
    {u"э", "e"},
    {u"ю", "yu"},
    {u"я", "ya"},
});
inline constexpr auto kYandexMapsAfter = std::to_array<Spelling>({
    {u"е", "ye"},
    {u"ае", "ye"},
    {u"ие", "ye"},
    {u"ое", "ye"},
    {u"уе", "ye"},
    {u"эе", "ye"},
    {u"юе", "ye"},
    {u"яе", "ye"},
});
inline constexpr auto kYandexMapsBefore = std::to_array<Spelling>({{u"ъе", "y"}});
inline constexpr auto kYandexMapsEndings = std::to_array<Spelling>({{u"ый", "iy"}});

// GOST R 7.0.34-2014, library catalogues: the first of the standard's alternatives throughout.
inline constexpr auto kGost7034Letters = std::to_array<Spelling>({
    {u"ё", "yo"},
    {u"ж", "zh"},
    {u"й", "j"},
    {u"х", "x"},
    {u"ц", "c"},
    {u"ч", "ch"},
    {u"ш", "sh"},
    {u"щ", "shh"},
    {u"ъ", "''"},
    {u"ы", "y"},
    {u"ь", "'"},
    {u"э", "e"},
    {u"ю", "yu"},
    {u"я", "ya"},
});

// Ukraine's national system (Cabinet of Ministers resolution No. 55 of 27 January 2010).
inline constexpr auto kUkrainianLetters = std::to_array<Spelling>({
    {u"а", "a"}, {u"б", "b"},  {u"в", "v"},  {u"г", "h"},  {u"ґ", "g"},  {u"д", "d"},
    {u"е", "e"}, {u"є", "ie"}, {u"ж", "zh"}, {u"з", "z"},  {u"и", "y"},  {u"і", "i"},
    {u"ї", "i"}, {u"й", "i"},  {u"к", "k"},  {u"л", "l"},  {u"м", "m"},  {u"н", "n"},
    {u"о", "o"}, {u"п", "p"},  {u"р", "r"},  {u"с", "s"},  {u"т", "t"},  {u"у", "u"},
    {u"ф", "f"}, {u"х", "kh"}, {u"ц", "ts"}, {u"ч", "ch"}, {u"ш", "sh"}, {u"щ", "shch"},
    {u"ь", ""},  {u"ю", "iu"}, {u"я", "ia"},
});
inline constexpr auto kUkrainianAfter = std::to_array<Spelling>({
    {u"є", "ye"},
    {u"ї", "yi"},
    {u"й", "y"},
    {u"ю", "yu"},
    {u"я", "ya"},
    {u"зг", "gh"},
});

// Bulgaria's Streamlined System (Transliteration Act of 2009).
inline constexpr auto kBulgarianLetters = std::to_array<Spelling>({
    {u"а", "a"},  {u"б", "b"},   {u"в", "v"}, {u"г", "g"}, {u"д", "d"},  {u"е", "e"},
    {u"ж", "zh"}, {u"з", "z"},   {u"и", "i"}, {u"й", "y"}, {u"к", "k"},  {u"л", "l"},
    {u"м", "m"},  {u"н", "n"},   {u"о", "o"}, {u"п", "p"}, {u"р", "r"},  {u"с", "s"},
    {u"т", "t"},  {u"у", "u"},   {u"ф", "f"}, {u"х", "h"}, {u"ц", "ts"}, {u"ч", "ch"},
    {u"ш", "sh"}, {u"щ", "sht"}, {u"ъ", "a"}, {u"ь", "y"}, {u"ю", "yu"}, {u"я", "ya"},
});
inline constexpr auto kBulgarianEndings = std::to_array<Spelling>({{u"ия", "ia"}});
// The Act keeps the country's established name.
inline constexpr auto kBulgarianWords = std::to_array<Spelling>({{u"българия", "bulgaria"}});

}  // namespace scheme_tables
