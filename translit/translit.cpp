#include "translit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Every Russian letter lies in U+0400..U+047F, the code points whose UTF-8 forms are the lead
// byte D0 or D1 and one continuation byte; a name is scanned for those lead bytes only.
constexpr char32_t kFirstCode = 0x400;
constexpr std::size_t kCodeCount = 0x80;

// A letter's Latin string padded to four bytes, so that it is always copied as four bytes: a copy
// whose length varies from letter to letter costs a mispredicted branch every few letters.
struct LatinForm {
  std::array<char, 4> bytes;
  std::uint8_t size;  // 0 for a code point that is not one of the 66 letters
};

constexpr std::array<LatinForm, kCodeCount> kLatinByCode = [] {
  std::array<LatinForm, kCodeCount> forms{};
  for (std::size_t k = 0; k < CyrillicLetters.size(); ++k) {
    LatinForm& form = forms[CyrillicLetters[k] - kFirstCode];
    for (std::size_t j = 0; j < LatinReplacements[k].size(); ++j) {
      form.bytes[j] = LatinReplacements[k][j];
    }
    form.size = static_cast<std::uint8_t>(LatinReplacements[k].size());
  }
  return forms;
}();

static_assert(std::ranges::all_of(LatinReplacements, [](std::string_view latin) {
  return latin.size() <= LatinForm{}.bytes.size();
}));

// A base letter followed by a combining mark that together are canonically one of the 66 letters.
struct Decomposed {
  char32_t base;
  unsigned char mark_second_byte;  // the marks are U+0306 (CC 86) and U+0308 (CC 88)
  char32_t composed;
};

constexpr std::array<Decomposed, 4> kDecomposed = {{
    {U'Е', 0x88, U'Ё'},
    {U'е', 0x88, U'ё'},
    {U'И', 0x86, U'Й'},
    {U'и', 0x86, U'й'},
}};

constexpr bool IsLeadOfLetter(unsigned char byte) { return byte == 0xD0 || byte == 0xD1; }
constexpr bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

void TransliterateName(std::string_view name, std::string& latin) {
  // Two bytes of a letter become at most four, every other byte stays one byte, so the result is
  // never longer than twice the name; it is written into that room and trimmed at the end. After
  // consuming i bytes at most 2i are written, so the four-byte copy of a letter that ends at byte
  // i always fits in the room as well.
  latin.resize(2 * name.size());
  char* out = latin.data();
  const auto byte_at = [name](std::size_t i) { return static_cast<unsigned char>(name[i]); };
  std::size_t i = 0;
  while (i < name.size()) {
    // A lead byte without a continuation is invalid UTF-8 and, like all such bytes, stays.
    if (!IsLeadOfLetter(byte_at(i)) || i + 1 == name.size() || !IsContinuation(byte_at(i + 1))) {
      *out++ = name[i++];
      continue;
    }
    char32_t code = ((byte_at(i) & 0x1FU) << 6U) | (byte_at(i + 1) & 0x3FU);
    i += 2;
    if (i + 1 < name.size() && byte_at(i) == 0xCC) {
      for (const Decomposed& pair : kDecomposed) {
        if (pair.base == code && byte_at(i + 1) == pair.mark_second_byte) {
          code = pair.composed;
          i += 2;
          break;
        }
      }
    }
    const LatinForm& form = kLatinByCode[code - kFirstCode];
    if (form.size == 0) {  // a letter of another Cyrillic alphabet, such as Ukrainian І
      *out++ = name[i - 2];
      *out++ = name[i - 1];
      continue;
    }
    std::memcpy(out, form.bytes.data(), form.bytes.size());
    out += form.size;
  }
  latin.resize(static_cast<std::size_t>(out - latin.data()));
}
