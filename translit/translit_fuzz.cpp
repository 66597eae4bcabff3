// libFuzzer target: checks on every input the promises TransliterateName makes about any name.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "translit.h"

namespace {

// Written out here rather than taken from the library, so a fault there cannot hide itself.
std::string Utf8(char32_t code) {
  return {static_cast<char>(0xC0U | (code >> 6U)), static_cast<char>(0x80U | (code & 0x3FU))};
}

struct Letters {
  std::vector<std::string> encoded;     // the 66 letters as UTF-8, each two bytes
  std::vector<std::string> decomposed;  // Е е И и with the mark that makes them Ё ё Й й
};

const Letters& AllLetters() {
  static const Letters letters = [] {
    Letters built;
    for (const char32_t letter : CyrillicLetters) built.encoded.push_back(Utf8(letter));
    const std::string diaeresis = "\xCC\x88";
    const std::string breve = "\xCC\x86";
    built.decomposed = {Utf8(U'Е') + diaeresis, Utf8(U'е') + diaeresis, Utf8(U'И') + breve,
                        Utf8(U'и') + breve};
    return built;
  }();
  return letters;
}

// How many bytes of one of the letters (a decomposed Ё or Й included) start at `at`, 0 if none.
std::size_t LetterLengthAt(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  // Only for speed: every letter's UTF-8 form starts with one of these two bytes.
  if (rest.size() < 2 || (rest[0] != '\xD0' && rest[0] != '\xD1')) return 0;
  const Letters& letters = AllLetters();
  for (const std::string& letter : letters.decomposed) {
    if (rest.starts_with(letter)) return 4;
  }
  for (const std::string& letter : letters.encoded) {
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

  if (HoldsLetter(latin)) Fail("a Russian letter is left in the result");
  if (!HoldsLetter(name) && latin != name) Fail("a name without Russian letters was changed");
  // The longest replacement, Chsh for Щ, is twice its two bytes; a decomposed letter shrinks.
  if (latin.size() > 2 * name.size()) Fail("the result is more than twice as long");
  if (!IsSubsequence(OtherBytes(name), latin)) Fail("the other bytes are lost or out of order");

  std::string again = "left over from before";  // the routine must empty its output first
  TransliterateName(latin, again);
  if (again != latin) Fail("transliterating the result changes it");
  return 0;
}
