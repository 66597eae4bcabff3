// libFuzzer target: on every input, TransliterateName must give byte for byte what a plain
// reference loop gives, and keep the promises it makes about any name; every other scheme must
// keep the promises all schemes make.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "schemes.h"
#include "translit.h"

namespace {

// The letters and their Latin strings written out here, not taken from the library, so that a
// wrong entry there shows as a difference.
struct Letter {
  char32_t code;
  std::string_view latin;
};

constexpr Letter kLetters[] = {
    {U'А', "A"},  {U'Б', "B"},  {U'В', "V"},    {U'Г', "G"},  {U'Д', "D"},  {U'Е', "E"},
    {U'Ё', "Yo"}, {U'Ж', "Zh"}, {U'З', "Z"},    {U'И', "I"},  {U'Й', "Y"},  {U'К', "K"},
    {U'Л', "L"},  {U'М', "M"},  {U'Н', "N"},    {U'О', "O"},  {U'П', "P"},  {U'Р', "R"},
    {U'С', "S"},  {U'Т', "T"},  {U'У', "U"},    {U'Ф', "F"},  {U'Х', "H"},  {U'Ц', "Ts"},
    {U'Ч', "Ch"}, {U'Ш', "Sh"}, {U'Щ', "Chsh"}, {U'Ъ', "''"}, {U'Ы', "Y"},  {U'Ь', "'"},
    {U'Э', "E"},  {U'Ю', "Yu"}, {U'Я', "Ya"},   {U'а', "a"},  {U'б', "b"},  {U'в', "v"},
    {U'г', "g"},  {U'д', "d"},  {U'е', "e"},    {U'ё', "yo"}, {U'ж', "zh"}, {U'з', "z"},
    {U'и', "i"},  {U'й', "y"},  {U'к', "k"},    {U'л', "l"},  {U'м', "m"},  {U'н', "n"},
    {U'о', "o"},  {U'п', "p"},  {U'р', "r"},    {U'с', "s"},  {U'т', "t"},  {U'у', "u"},
    {U'ф', "f"},  {U'х', "h"},  {U'ц', "ts"},   {U'ч', "ch"}, {U'ш', "sh"}, {U'щ', "chsh"},
    {U'ъ', "''"}, {U'ы', "y"},  {U'ь', "'"},    {U'э', "e"},  {U'ю', "yu"}, {U'я', "ya"},
};

const Letter* FindLetter(char32_t code) {
  for (const Letter& letter : kLetters) {
    if (letter.code == code) return &letter;
  }
  return nullptr;
}

// A base letter and the combining mark after it that together are one of the letters.
char32_t Composed(char32_t base, char32_t mark) {
  if (mark == 0x308 && base == U'Е') return U'Ё';
  if (mark == 0x308 && base == U'е') return U'ё';
  if (mark == 0x306 && base == U'И') return U'Й';
  if (mark == 0x306 && base == U'и') return U'й';
  return 0;
}

struct CodePoint {
  char32_t code;
  std::string_view bytes;
};

// Decodes by the bits of each byte, then rejects by the value decoded (overlong, surrogate, past
// U+10FFFF), the other way round from the library, which rejects by byte ranges. False where
// `text` is not UTF-8.
bool Decode(std::string_view text, std::vector<CodePoint>& code_points) {
  code_points.clear();
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if ((lead & 0xE0U) == 0xC0) {
      length = 2;
      code = lead & 0x1FU;
    } else if ((lead & 0xF0U) == 0xE0) {
      length = 3;
      code = lead & 0x0FU;
    } else if ((lead & 0xF8U) == 0xF0) {
      length = 4;
      code = lead & 0x07U;
    } else {
      return false;
    }
    if (text.size() - at < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[at + k]);
      if ((byte & 0xC0U) != 0x80) return false;
      code = (code << 6U) | (byte & 0x3FU);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length]) return false;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    if (code > 0x10FFFF) return false;
    code_points.push_back({code, text.substr(at, length)});
    at += length;
  }
  return true;
}

std::string Reference(std::string_view name) {
  std::vector<CodePoint> code_points;
  if (!Decode(name, code_points)) return std::string(name);
  std::string latin;
  for (std::size_t k = 0; k < code_points.size(); ++k) {
    char32_t code = code_points[k].code;
    if (k + 1 < code_points.size()) {
      if (const char32_t composed = Composed(code, code_points[k + 1].code); composed != 0) {
        code = composed;
        ++k;
      }
    }
    if (const Letter* letter = FindLetter(code); letter != nullptr) {
      latin += letter->latin;
    } else {
      latin += code_points[k].bytes;
    }
  }
  return latin;
}

bool IsUtf8(std::string_view text) {
  std::vector<CodePoint> code_points;
  return Decode(text, code_points);
}

// The two-byte UTF-8 form of a code point below U+0800.
std::string Utf8(char32_t code) {
  return {static_cast<char>(0xC0U | (code >> 6U)), static_cast<char>(0x80U | (code & 0x3FU))};
}

struct LetterForms {
  std::vector<std::string> encoded;     // the 66 letters as UTF-8, each two bytes
  std::vector<std::string> decomposed;  // Е е И и with the mark that makes them Ё ё Й й
};

const LetterForms& AllLetterForms() {
  static const LetterForms forms = [] {
    LetterForms built;
    for (const Letter& letter : kLetters) built.encoded.push_back(Utf8(letter.code));
    const std::string diaeresis = "\xCC\x88";
    const std::string breve = "\xCC\x86";
    built.decomposed = {Utf8(U'Е') + diaeresis, Utf8(U'е') + diaeresis, Utf8(U'И') + breve,
                        Utf8(U'и') + breve};
    return built;
  }();
  return forms;
}

// How many bytes of one of the letters (a decomposed Ё or Й included) start at `at`, 0 if none:
// by bytes, so that it finds the letters in a name that is not UTF-8 as well.
std::size_t LetterLengthAt(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  // Only for speed: every letter's UTF-8 form starts with one of these two bytes.
  if (rest.size() < 2 || (rest[0] != '\xD0' && rest[0] != '\xD1')) return 0;
  const LetterForms& forms = AllLetterForms();
  for (const std::string& letter : forms.decomposed) {
    if (rest.starts_with(letter)) return 4;
  }
  for (const std::string& letter : forms.encoded) {
    if (rest.starts_with(letter)) return 2;
  }
  return 0;
}

bool HoldsLetter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (LetterLengthAt(text, i) != 0) return true;
  }
  return false;
}

// The bytes of `name` that are not part of a letter, in their order.
std::string OtherBytes(std::string_view name) {
  std::string kept;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t letter = LetterLengthAt(name, i);
    if (letter != 0) {
      i += letter;
      continue;
    }
    kept.push_back(name[i]);
    ++i;
  }
  return kept;
}

bool IsSubsequence(std::string_view part, std::string_view whole) {
  std::size_t next = 0;
  for (const char byte : whole) {
    if (next < part.size() && part[next] == byte) ++next;
  }
  return next == part.size();
}

// The small letters of the alphabets the schemes spell; capitals are found from them.
constexpr std::u16string_view kRussianAlphabet = u"абвгдеёжзийклмнопрстуфхцчшщъыьэюя";
constexpr std::u16string_view kUkrainianAlphabet = u"абвгґдеєжзиіїйклмнопрстуфхцчшщьюя";
constexpr std::u16string_view kBulgarianAlphabet = u"абвгдежзийклмнопрстуфхцчшщъьюя";

std::u16string_view AlphabetOf(Scheme scheme) {
  if (scheme == Scheme::kUkrainian) return kUkrainianAlphabet;
  if (scheme == Scheme::kBulgarian) return kBulgarianAlphabet;
  return kRussianAlphabet;
}

bool InAlphabet(std::u16string_view alphabet, char32_t code) {
  for (const char16_t small : alphabet) {
    char32_t capital = small - 0x20;                              // а..я
    if (small >= 0x450 && small < 0x460) capital = small - 0x50;  // ё є і ї
    if (small >= 0x460) capital = small - 1;                      // ґ
    if (code == small || code == capital) return true;
  }
  return false;
}

// True when UTF-8 `text` holds a letter of `alphabet`, a decomposed Ё Й read as that letter.
bool HoldsLetterOf(std::u16string_view alphabet, std::string_view text) {
  std::vector<CodePoint> code_points;
  if (!Decode(text, code_points)) return false;
  for (std::size_t k = 0; k < code_points.size(); ++k) {
    char32_t code = code_points[k].code;
    if (k + 1 < code_points.size()) {
      if (const char32_t composed = Composed(code, code_points[k + 1].code); composed != 0) {
        code = composed;
        ++k;
      }
    }
    if (InAlphabet(alphabet, code)) return true;
  }
  return false;
}

void Fail(const char* broken) {
  (void)std::fprintf(stderr, "TransliterateName: %s\n", broken);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libFuzzer hands over bytes
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  std::string latin;
  TransliterateName(name, latin);

  if (latin != Reference(name)) Fail("the result differs from the reference loop's");

  if (!IsUtf8(name)) {
    if (latin != name) Fail("a name that is not UTF-8 was changed");
  } else if (HoldsLetter(latin)) {
    Fail("a Russian letter is left in the result");
  }
  if (!HoldsLetter(name) && latin != name) Fail("a name without Russian letters was changed");
  // The longest replacement, Chsh for Щ, is twice its two bytes; a decomposed letter shrinks.
  if (latin.size() > 2 * name.size()) Fail("the result is more than twice as long");
  if (!IsSubsequence(OtherBytes(name), latin)) Fail("the other bytes are lost or out of order");

  std::string again = "left over from before";  // the routine must empty its output first
  TransliterateName(latin, again);
  if (again != latin) Fail("transliterating the result changes it");

  for (const SchemeName& entry : SchemeNames) {
    if (entry.scheme == Scheme::kClassic) continue;
    const std::u16string_view alphabet = AlphabetOf(entry.scheme);
    TransliterateName(name, entry.scheme, latin);
    if (!IsUtf8(name) && latin != name) Fail("a scheme changed a name that is not UTF-8");
    // A name is either kept whole (one a left-out letter would empty, hide or have trimmed) or
    // has none of the alphabet's letters left.
    if (latin != name && HoldsLetterOf(alphabet, latin)) Fail("a scheme left a letter of its own");
    if (!HoldsLetterOf(alphabet, name) && latin != name) {
      Fail("a scheme changed a name without letters of its alphabet");
    }
    // No spelling is longer than 4 bytes for a letter's 2, a rule for two letters than 8 for 4.
    if (latin.size() > 2 * name.size()) Fail("a scheme's result is more than twice as long");
    again = "left over from before";
    TransliterateName(latin, entry.scheme, again);
    if (again != latin) Fail("a second pass of a scheme changes the result");
  }
  return 0;
}
