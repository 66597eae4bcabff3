#include "translit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Every Russian letter lies in U+0400..U+047F, the code points whose UTF-8 forms are the lead
// byte D0 or D1 and one continuation byte; only sequences with those lead bytes are looked up.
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

constexpr std::size_t kCapitalCount = CyrillicLetters.size() / 2;

constexpr bool IsAsciiLetterOrApostrophe(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '\'';
}

constexpr char AsciiSmall(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Every Latin string is plain ASCII that no file system treats specially, and never empty: a letter
// that vanished could merge two names into one.
static_assert(std::ranges::all_of(LatinReplacements, [](std::string_view latin) {
  return !latin.empty() && std::ranges::all_of(latin, IsAsciiLetterOrApostrophe);
}));

static_assert(
    [] {
      for (std::size_t k = 0; k < CyrillicLetters.size(); ++k) {
        for (std::size_t j = k + 1; j < CyrillicLetters.size(); ++j) {
          if (CyrillicLetters[k] == CyrillicLetters[j]) return false;
        }
      }
      return true;
    }(),
    "a letter is listed twice");

// The second half is the first half's small letters, at the same offsets: а..я lie 0x20 above
// А..Я, and ё 0x50 above Ё.
static_assert(
    [] {
      for (std::size_t k = 0; k < kCapitalCount; ++k) {
        const char32_t capital = CyrillicLetters[k];
        const char32_t small = CyrillicLetters[k + kCapitalCount];
        if (small != capital + (capital == U'Ё' ? 0x50 : 0x20)) return false;
      }
      return true;
    }(),
    "a small letter is not in its capital's place");

// A small letter's Latin is its capital's in small letters, so a name's letter case is kept.
static_assert(
    [] {
      for (std::size_t k = 0; k < kCapitalCount; ++k) {
        const std::string_view capital = LatinReplacements[k];
        const std::string_view small = LatinReplacements[k + kCapitalCount];
        if (capital.size() != small.size()) return false;
        for (std::size_t j = 0; j < capital.size(); ++j) {
          if (AsciiSmall(capital[j]) != small[j]) return false;
        }
      }
      return true;
    }(),
    "a small letter's Latin is not its capital's made small");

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

// What a byte that starts a UTF-8 sequence requires of the sequence: its length, and the range its
// second byte must lie in, which is what rules out overlong forms (C0 C1, E0 80..9F, F0 80..8F),
// the surrogates (ED A0..BF) and code points past U+10FFFF (F4 90..BF, F5..FF). A length of 0 is
// a byte that starts no sequence: a continuation byte or one of C0 C1 F5..FF.
struct Lead {
  std::uint8_t length;
  unsigned char second_low;
  unsigned char second_high;
};

constexpr std::array<Lead, 256> kLeads = [] {
  std::array<Lead, 256> leads{};
  for (std::size_t byte = 0; byte < 0x80; ++byte) leads[byte] = {1, 0, 0};
  for (std::size_t byte = 0xC2; byte < 0xE0; ++byte) leads[byte] = {2, 0x80, 0xBF};
  for (std::size_t byte = 0xE0; byte < 0xF0; ++byte) leads[byte] = {3, 0x80, 0xBF};
  for (std::size_t byte = 0xF0; byte < 0xF5; ++byte) leads[byte] = {4, 0x80, 0xBF};
  leads[0xE0].second_low = 0xA0;
  leads[0xED].second_high = 0x9F;
  leads[0xF0].second_low = 0x90;
  leads[0xF4].second_high = 0x8F;
  return leads;
}();

// The length of the valid UTF-8 sequence that starts at `at`, 0 if none does.
std::size_t SequenceLengthAt(std::string_view text, std::size_t at) {
  const auto byte_at = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const Lead& lead = kLeads[byte_at(at)];
  if (lead.length == 0 || text.size() - at < lead.length) return 0;
  if (lead.length == 1) return 1;
  const unsigned char second = byte_at(at + 1);
  if (second < lead.second_low || second > lead.second_high) return 0;
  for (std::size_t k = 2; k < lead.length; ++k) {
    if (!IsContinuation(byte_at(at + k))) return 0;
  }
  return lead.length;
}

// TransliterateName for a name found to be valid UTF-8 on the way; false, with `latin` holding
// part of a result, where it is not.
bool TransliterateIfValid(std::string_view name, std::string& latin) {
  // Two bytes of a letter become at most four, every other byte stays one byte, so the result is
  // never longer than twice the name; it is written into that room and trimmed at the end. After
  // consuming i bytes at most 2i are written, so the four-byte copy of a letter that ends at byte
  // i always fits in the room as well.
  latin.resize(2 * name.size());
  char* out = latin.data();
  const auto byte_at = [name](std::size_t i) { return static_cast<unsigned char>(name[i]); };
  std::size_t i = 0;
  while (i < name.size()) {
    if (byte_at(i) < 0x80) {
      *out++ = name[i++];
      continue;
    }
    if (!IsLeadOfLetter(byte_at(i))) {
      const std::size_t length = SequenceLengthAt(name, i);
      if (length == 0) return false;
      std::memcpy(out, name.data() + i, length);
      out += length;
      i += length;
      continue;
    }
    // D0 and D1 with any continuation byte are valid: U+0400..U+047F.
    if (i + 1 == name.size() || !IsContinuation(byte_at(i + 1))) return false;
    char32_t code = ((byte_at(i) & 0x1FU) << 6U) | (byte_at(i + 1) & 0x3FU);
    i += 2;
    // The marks are whole sequences (CC 86, CC 88); any other CC is checked as the next sequence.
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
  return true;
}

}  // namespace

void TransliterateName(std::string_view name, std::string& latin) {
  // Replacing the letters of a name in another encoding would leave it in neither: no converter
  // could repair it afterwards. Kept whole, it can still be converted and then renamed.
  if (!TransliterateIfValid(name, latin)) latin.assign(name);
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = SequenceLengthAt(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  return at < text.size() ? SequenceLengthAt(text, at) : 0;
}
