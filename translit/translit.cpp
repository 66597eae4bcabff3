#include "translit.h"

#include <cstddef>
#include <cstdint>

namespace {

// Every Russian letter lies in U+0400..U+047F, the code points whose UTF-8 forms are the lead
// byte D0 or D1 and one continuation byte; a name is scanned for those lead bytes only.
constexpr char32_t kFirstCode = 0x400;
constexpr std::size_t kCodeCount = 0x80;

// For each code point from kFirstCode, one more than its position in CyrillicLetters, 0 if none.
constexpr std::array<std::uint8_t, kCodeCount> kPositionByCode = [] {
  std::array<std::uint8_t, kCodeCount> positions{};
  for (std::size_t k = 0; k < CyrillicLetters.size(); ++k) {
    positions[CyrillicLetters[k] - kFirstCode] = static_cast<std::uint8_t>(k + 1);
  }
  return positions;
}();

constexpr std::size_t PositionOf(char32_t letter) {
  for (std::size_t k = 0; k < CyrillicLetters.size(); ++k) {
    if (CyrillicLetters[k] == letter) return k;
  }
  return CyrillicLetters.size();
}

// A base letter followed by a combining mark that together are canonically one of the 66 letters.
struct Decomposed {
  std::size_t base;
  unsigned char mark_second_byte;  // the marks are U+0306 (CC 86) and U+0308 (CC 88)
  std::size_t composed;
};

constexpr std::array<Decomposed, 4> kDecomposed = {{
    {PositionOf(U'Е'), 0x88, PositionOf(U'Ё')},
    {PositionOf(U'е'), 0x88, PositionOf(U'ё')},
    {PositionOf(U'И'), 0x86, PositionOf(U'Й')},
    {PositionOf(U'и'), 0x86, PositionOf(U'й')},
}};

constexpr bool IsLeadOfLetter(unsigned char byte) { return byte == 0xD0 || byte == 0xD1; }
constexpr bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

void TransliterateName(std::string_view name, std::string& latin) {
  latin.clear();
  const auto byte_at = [name](std::size_t i) { return static_cast<unsigned char>(name[i]); };
  std::size_t i = 0;
  while (i < name.size()) {
    std::size_t run_end = i;
    while (run_end < name.size() && !IsLeadOfLetter(byte_at(run_end))) ++run_end;
    latin.append(name, i, run_end - i);
    i = run_end;
    if (i == name.size()) break;

    // A lead byte without a continuation is invalid UTF-8 and, like all such bytes, stays.
    if (i + 1 == name.size() || !IsContinuation(byte_at(i + 1))) {
      latin.push_back(name[i]);
      ++i;
      continue;
    }
    const char32_t code = ((byte_at(i) & 0x1FU) << 6U) | (byte_at(i + 1) & 0x3FU);
    const std::size_t stored = kPositionByCode[code - kFirstCode];
    if (stored == 0) {  // a letter of another Cyrillic alphabet, such as Ukrainian І
      latin.append(name, i, 2);
      i += 2;
      continue;
    }
    std::size_t position = stored - 1;
    i += 2;
    if (i + 1 < name.size() && byte_at(i) == 0xCC) {
      for (const Decomposed& pair : kDecomposed) {
        if (pair.base == position && byte_at(i + 1) == pair.mark_second_byte) {
          position = pair.composed;
          i += 2;
          break;
        }
      }
    }
    latin.append(LatinReplacements[position]);
  }
}
