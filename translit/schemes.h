#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The ways a name can be written in Latin letters.
enum class Scheme : std::uint8_t {
  kClassic,
  kIso9,
  kGost779B,
  kBgnPcgn,
  kIcao,
  kAlaLc,
  kWikipedia,
  kScientific,
  kGost52290,
  kUngegn,
  kBs2979,
  kMosmetro,
  kTelegram,
  kYandexMaps,
  kGost7034,
  kUkrainian,
  kBulgarian,
};

struct SchemeName {
  Scheme scheme;
  std::string_view name;         // what -s takes
  std::string_view description;  // one line for --list-schemes
};

// Marks a description for the message catalogs (po/), which translate it where it is shown; the
// library itself has no languages.
constexpr std::string_view Translatable(std::string_view text) { return text; }

// Every scheme, in the order --list-schemes shows them; classic, the default, first.
inline constexpr std::array<SchemeName, 17> SchemeNames = {{
    {Scheme::kClassic, "classic", Translatable("this program's own table, the default")},
    {Scheme::kIso9, "iso9", Translatable("ISO 9:1995 = GOST 7.79-2000 System A, diacritics")},
    {Scheme::kGost779B, "gost-7.79-b", Translatable("GOST 7.79-2000 System B, ASCII only")},
    {Scheme::kBgnPcgn, "bgn-pcgn", Translatable("BGN/PCGN 1947, British and American place names")},
    {Scheme::kIcao, "icao", Translatable("ICAO Doc 9303, as in Russian passports since 2013")},
    {Scheme::kAlaLc, "ala-lc", Translatable("ALA-LC, the Library of Congress romanization")},
    {Scheme::kWikipedia, "wikipedia", Translatable("English Wikipedia's romanization")},
    {Scheme::kScientific, "scientific",
     Translatable("the scientific transliteration of linguists")},
    {Scheme::kGost52290, "gost-52290", Translatable("GOST R 52290-2004, Russian road signs")},
    {Scheme::kUngegn, "ungegn", Translatable("UNGEGN 1987 (resolution V/18), UN place names")},
    {Scheme::kBs2979, "bs-2979", Translatable("British Standard 2979:1958")},
    {Scheme::kMosmetro, "mosmetro", Translatable("Moscow metro signs and map")},
    {Scheme::kTelegram, "telegram", Translatable("Telegram's user names")},
    {Scheme::kYandexMaps, "yandex-maps", Translatable("Yandex Maps' street and place names")},
    {Scheme::kGost7034, "gost-7.0.34", Translatable("GOST R 7.0.34-2014, library catalogues")},
    {Scheme::kUkrainian, "uk", Translatable("Ukrainian, the national system of 2010 (passports)")},
    {Scheme::kBulgarian, "bg", Translatable("Bulgarian, the Streamlined System of the 2009 Act")},
}};

// The scheme called `name` (exactly as SchemeNames spells it), none if there is no such scheme.
std::optional<Scheme> FindScheme(std::string_view name);

// Puts into `latin` (emptied first) the UTF-8 name `name` written in `scheme`. Classic is
// TransliterateName(name, latin). The others spell each letter of their alphabet (the Russian one,
// or Ukrainian's or Bulgarian's) as their standard does, by its place in the word: a word is a run
// of letters of any script. A capital in a word of capitals (two or more, no small letter) gives
// all capitals, any other capital a capital first letter. The result is NFC where the name was.
// What TransliterateName promises holds for every scheme: another encoding's name, and a letter of
// another alphabet, are kept; Ё Й written decomposed count as those letters. A name whose Latin
// would be empty, or would start or end with a dot or end with a space where the name did not, is
// kept whole: a letter the scheme leaves out must not hide a file or make a name Windows trims.
void TransliterateName(std::string_view name, Scheme scheme, std::string& latin);
