#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// The 66 letters of the Russian alphabet by Unicode code point: the 33 capitals in alphabetical
// order with Ё right after Е, then the 33 small letters in the same order.
inline constexpr std::array<char32_t, 66> CyrillicLetters = {
    U'А', U'Б', U'В', U'Г', U'Д', U'Е', U'Ё', U'Ж', U'З', U'И', U'Й',
    U'К', U'Л', U'М', U'Н', U'О', U'П', U'Р', U'С', U'Т', U'У', U'Ф',
    U'Х', U'Ц', U'Ч', U'Ш', U'Щ', U'Ъ', U'Ы', U'Ь', U'Э', U'Ю', U'Я',  //
    U'а', U'б', U'в', U'г', U'д', U'е', U'ё', U'ж', U'з', U'и', U'й',
    U'к', U'л', U'м', U'н', U'о', U'п', U'р', U'с', U'т', U'у', U'ф',
    U'х', U'ц', U'ч', U'ш', U'щ', U'ъ', U'ы', U'ь', U'э', U'ю', U'я',
};

// LatinReplacements[k] is what CyrillicLetters[k] becomes. Щ "Chsh", Х "H" and the apostrophes for
// Ъ Ь are this scheme's own and stay fixed: changing one would give a song a second Latin name.
inline constexpr std::array<std::string_view, 66> LatinReplacements = {
    "A", "B", "V", "G", "D", "E", "Yo", "Zh", "Z",  "I",    "Y",  "K", "L", "M", "N",  "O",  "P",
    "R", "S", "T", "U", "F", "H", "Ts", "Ch", "Sh", "Chsh", "''", "Y", "'", "E", "Yu", "Ya",  //
    "a", "b", "v", "g", "d", "e", "yo", "zh", "z",  "i",    "y",  "k", "l", "m", "n",  "o",  "p",
    "r", "s", "t", "u", "f", "h", "ts", "ch", "sh", "chsh", "''", "y", "'", "e", "yu", "ya",
};

// Puts into `latin` (emptied first) the UTF-8 name `name` with each of the 66 letters replaced by
// its Latin string and every other character kept. A name that is not valid UTF-8 as RFC 3629
// defines it (a stray or missing continuation byte, an overlong form, a UTF-16 surrogate, a code
// point past U+10FFFF) is copied whole, byte for byte: it was written in another encoding, such as
// Windows-1251, where a pair of bytes that reads as a letter in UTF-8 is something else. Ё ё Й й
// written decomposed (Е/е + U+0308, И/и + U+0306) count as those letters.
void TransliterateName(std::string_view name, std::string& latin);

// True when `text` is valid UTF-8 as RFC 3629 defines it (the names TransliterateName changes).
bool IsValidUtf8(std::string_view text);

// The length in bytes of the valid UTF-8 sequence that starts at byte `at` of `text`, 0 where none
// does.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);
