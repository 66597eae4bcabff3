#include "schemes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "scheme_tables.h"
#include "translit.h"

namespace {

using scheme_tables::Spelling;
using scheme_tables::Table;

constexpr auto kTables = std::to_array<Table>({
    {},  // classic: TransliterateName's own table
    {.shared = scheme_tables::kRussianShared, .letters = scheme_tables::kIso9Letters},
    {.shared = scheme_tables::kRussianShared,
     .letters = scheme_tables::kGost779BLetters,
     .before = scheme_tables::kGost779BBefore},
    {.shared = scheme_tables::kRussianShared,
     .letters = scheme_tables::kBgnPcgnLetters,
     .after = scheme_tables::kBgnPcgnAfter,
     .before = scheme_tables::kBgnPcgnBefore},
    {.shared = scheme_tables::kRussianShared, .letters = scheme_tables::kIcaoLetters},
    {.shared = scheme_tables::kRussianShared, .letters = scheme_tables::kAlaLcLetters},
    {.shared = scheme_tables::kRussianShared,
     .letters = scheme_tables::kWikipediaLetters,
     .after = scheme_tables::kWikipediaAfter,
     .before = scheme_tables::kWikipediaBefore,
     .endings = scheme_tables::kAdjectiveEndingsY},
    {.shared = scheme_tables::kRussianShared, .letters = scheme_tables::kScientificLetters},
    {.shared = scheme_tables::kRussianShared,
     .letters = scheme_tables::kGost52290Letters,
     .after = scheme_tables::kGost52290After,
     .before = scheme_tables::kGost52290Before},
    {.shared = scheme_tables::kRussianShared, .letters = scheme_tables::kUngegnLetters},
    {.shared = scheme_tables::kRussianShared,
     .letters = scheme_tables::kBs2979Letters,
     .endings = scheme_tables::kAdjectiveEndingsY},
    {.shared = scheme_tables::kRussianShared,
     .letters = scheme_tables::kMosmetroLetters,
     .after = scheme_tables::kMosmetroAfter,
     .before = scheme_tables::kMosmetroBefore,
     .endings = scheme_tables::kAdjectiveEndingsY},
    {.shared = scheme_tables::kRussianShared, .letters = scheme_tables::kTelegramLetters},
    {.shared = scheme_tables::kRussianShared,
     .letters = scheme_tables::kYandexMapsLetters,
     .after = scheme_tables::kYandexMapsAfter,
     .before = scheme_tables::kYandexMapsBefore,
     .endings = scheme_tables::kYandexMapsEndings},
    {.shared = scheme_tables::kRussianShared, .letters = scheme_tables::kGost7034Letters},
    {.letters = scheme_tables::kUkrainianLetters,
     .after = scheme_tables::kUkrainianAfter,
     .apostrophe_inside_words = true},
    {.letters = scheme_tables::kBulgarianLetters,
     .endings = scheme_tables::kBulgarianEndings,
     .words = scheme_tables::kBulgarianWords},
});

static_assert(kTables.size() == SchemeNames.size());
static_assert(
    [] {
      for (std::size_t k = 0; k < SchemeNames.size(); ++k) {
        if (static_cast<std::size_t>(SchemeNames[k].scheme) != k) return false;
      }
      return true;
    }(),
    "SchemeNames is not in the order of Scheme");

// Every letter of the alphabets lies in U+0400..U+04FF.
constexpr char32_t kFirstCode = 0x400;
constexpr std::size_t kCodeCount = 0x100;

// Past U+045F the Cyrillic block and its supplement pair each capital with the small letter after
// it, but for the signs U+0482..U+0489, the palochka U+04C0 and U+04C1..U+04CE, where the pairs
// start one later.
constexpr bool IsPairedCyrillic(char32_t code) {
  return code >= 0x460 && code < 0x530 && (code < 0x482 || code > 0x489) && code != 0x4C0 &&
         code != 0x4CF;
}

constexpr bool IsCyrillicCapital(char32_t code) {
  if (code >= 0x400 && code < 0x430) return true;
  if (code == 0x4C0) return true;
  const bool odd_capitals = code >= 0x4C1 && code <= 0x4CE;
  return IsPairedCyrillic(code) && (code % 2 == (odd_capitals ? 1 : 0));
}

constexpr bool IsCyrillicSmall(char32_t code) {
  if (code >= 0x430 && code < 0x460) return true;
  if (code == 0x4CF) return true;
  const bool odd_capitals = code >= 0x4C1 && code <= 0x4CE;
  return IsPairedCyrillic(code) && (code % 2 == (odd_capitals ? 0 : 1));
}

constexpr char32_t CyrillicCapitalOf(char32_t small) {
  if (small >= 0x430 && small < 0x450) return small - 0x20;
  if (small >= 0x450 && small < 0x460) return small - 0x50;
  return small - 1;
}

// The small Latin letters with diacritics the tables use, and their capitals, all precomposed:
// writing them so is what makes the output NFC.
struct CasePair {
  char32_t small;
  char32_t capital;
};
constexpr auto kLatinCasePairs = std::to_array<CasePair>({
    {U'ë', U'Ë'},
    {U'ž', U'Ž'},
    {U'č', U'Č'},
    {U'š', U'Š'},
    {U'ŝ', U'Ŝ'},
    {U'è', U'È'},
    {U'û', U'Û'},
    {U'â', U'Â'},
    {U'ĭ', U'Ĭ'},
    {U'ė', U'Ė'},
    {U'ȳ', U'Ȳ'},
    {U'é', U'É'},
});
// Marks and signs without case that the tables use: the hard and soft sign primes, the quotes
// and the middle dot of BGN/PCGN, and ALA-LC's tie (U+0361), which has no precomposed form.
constexpr auto kCaselessSigns = std::to_array<char32_t>({U'ʺ', U'ʹ', U'”', U'’', U'·', 0x361});

constexpr char32_t CapitalOf(char32_t code) {
  if (code >= 'a' && code <= 'z') return code - 0x20;
  for (const CasePair& pair : kLatinCasePairs) {
    if (pair.small == code) return pair.capital;
  }
  return code;
}

struct Decoded {
  char32_t code;
  std::size_t length;
};

// The code point that starts at `at` of valid UTF-8 `text`.
constexpr Decoded DecodeAt(std::string_view text, std::size_t at) {
  const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 2;
  char32_t code = lead & 0x1FU;
  if (lead >= 0xF0) {
    length = 4;
    code = lead & 0x07U;
  } else if (lead >= 0xE0) {
    length = 3;
    code = lead & 0x0FU;
  }
  for (std::size_t k = 1; k < length; ++k) code = (code << 6U) | (byte(at + k) & 0x3FU);
  return {code, length};
}

// Up to 8 bytes of UTF-8: the longest spelling, ALA-LC's t͡s, takes 4.
struct Latin {
  std::array<char, 8> bytes{};
  std::uint8_t size = 0;

  constexpr void Append(char32_t code) {
    if (code < 0x80) {
      bytes[size++] = static_cast<char>(code);
    } else if (code < 0x800) {
      bytes[size++] = static_cast<char>(0xC0U | (code >> 6U));
      bytes[size++] = static_cast<char>(0x80U | (code & 0x3FU));
    } else {
      bytes[size++] = static_cast<char>(0xE0U | (code >> 12U));
      bytes[size++] = static_cast<char>(0x80U | ((code >> 6U) & 0x3FU));
      bytes[size++] = static_cast<char>(0x80U | (code & 0x3FU));
    }
  }
  [[nodiscard]] constexpr std::string_view View() const { return {bytes.data(), size}; }
};

enum class Case : std::uint8_t { kSmall, kFirstCapital, kAllCapitals };

struct Forms {
  std::array<Latin, 3> by_case;  // indexed by Case
};

constexpr Forms MakeForms(std::string_view small) {
  Forms forms;
  bool first_done = false;
  for (std::size_t at = 0; at < small.size();) {
    const Decoded decoded = DecodeAt(small, at);
    at += decoded.length;
    const char32_t capital = CapitalOf(decoded.code);
    forms.by_case[0].Append(decoded.code);
    forms.by_case[1].Append(first_done ? decoded.code : capital);
    forms.by_case[2].Append(capital);
    if (capital != decoded.code) first_done = true;
  }
  return forms;
}

constexpr std::size_t kMaxLetters = 34;
constexpr std::size_t kMaxForms = 128;
// A letter's neighbour: none (the word starts or ends there), a letter of the alphabet (its
// index + 1), or a letter of another alphabet or script.
constexpr std::uint8_t kNoNeighbour = 0;
constexpr std::uint8_t kOtherLetter = kMaxLetters + 1;
constexpr std::size_t kNeighbours = kMaxLetters + 2;
constexpr std::uint8_t kNoRule = 0xFF;
constexpr std::uint8_t kNotALetter = 0xFF;

using RuleGrid = std::array<std::array<std::uint8_t, kNeighbours>, kMaxLetters>;

constexpr RuleGrid EmptyGrid() {
  RuleGrid grid{};
  for (auto& row : grid) row.fill(kNoRule);
  return grid;
}

// A scheme's table in the form the loop reads: letters by code point, rules by letter pair.
struct Compiled {
  std::array<std::uint8_t, kCodeCount> letter_by_code{};  // capitals and small, kNotALetter
  std::array<char32_t, kMaxLetters> small_letters{};
  std::size_t letter_count = 0;
  std::array<Forms, kMaxForms> forms{};  // the letters' own first, then the rules'
  std::size_t form_count = 0;
  RuleGrid after = EmptyGrid();    // [letter][neighbour before]
  RuleGrid before = EmptyGrid();   // [letter][neighbour after]
  RuleGrid endings = EmptyGrid();  // [last but one letter][last letter]
  bool has_after = false;
  bool has_before = false;
  bool has_endings = false;
  std::span<const Spelling> words;
  bool apostrophe_inside_words = false;

  [[nodiscard]] constexpr std::uint8_t LetterOf(char32_t code) const {
    if (code < kFirstCode || code >= kFirstCode + kCodeCount) return kNotALetter;
    return letter_by_code[code - kFirstCode];
  }
  [[nodiscard]] constexpr std::uint8_t NeighbourOf(char32_t code) const {
    const std::uint8_t letter = LetterOf(code);
    return letter == kNotALetter ? kOtherLetter : static_cast<std::uint8_t>(letter + 1);
  }
};

constexpr std::uint8_t AddForm(Compiled& compiled, std::string_view latin) {
  compiled.forms[compiled.form_count] = MakeForms(latin);
  return static_cast<std::uint8_t>(compiled.form_count++);
}

constexpr void AddLetter(Compiled& compiled, const Spelling& spelling) {
  const char32_t small = spelling.letters[0];
  std::uint8_t& slot = compiled.letter_by_code[small - kFirstCode];
  if (slot == kNotALetter) {
    slot = static_cast<std::uint8_t>(compiled.letter_count++);
    compiled.letter_by_code[CyrillicCapitalOf(small) - kFirstCode] = slot;
    compiled.small_letters[slot] = small;
  }
  compiled.forms[slot] = MakeForms(spelling.latin);
}

constexpr void AddRules(Compiled& compiled, std::span<const Spelling> rules, RuleGrid& grid,
                        bool letter_first) {
  for (const Spelling& rule : rules) {
    const std::uint8_t form = AddForm(compiled, rule.latin);
    if (rule.letters.size() == 1) {
      grid[compiled.LetterOf(rule.letters[0])][kNoNeighbour] = form;
      continue;
    }
    const char32_t letter = letter_first ? rule.letters[0] : rule.letters[1];
    const char32_t neighbour = letter_first ? rule.letters[1] : rule.letters[0];
    grid[compiled.LetterOf(letter)][compiled.NeighbourOf(neighbour)] = form;
  }
}

constexpr Compiled Compile(const Table& table) {
  Compiled compiled;
  compiled.letter_by_code.fill(kNotALetter);
  for (const Spelling& spelling : table.shared) AddLetter(compiled, spelling);
  for (const Spelling& spelling : table.letters) AddLetter(compiled, spelling);
  compiled.form_count = compiled.letter_count;
  AddRules(compiled, table.after, compiled.after, false);
  AddRules(compiled, table.before, compiled.before, true);
  AddRules(compiled, table.endings, compiled.endings, true);
  compiled.has_after = !table.after.empty();
  compiled.has_before = !table.before.empty();
  compiled.has_endings = !table.endings.empty();
  compiled.words = table.words;
  compiled.apostrophe_inside_words = table.apostrophe_inside_words;
  return compiled;
}

constexpr auto kCompiled = [] {
  std::array<Compiled, kTables.size()> compiled{};
  for (std::size_t k = 1; k < kTables.size(); ++k) compiled[k] = Compile(kTables[k]);
  return compiled;
}();

constexpr bool IsWindowsForbidden(char32_t code) {
  return code < 0x20 || std::u32string_view(U"<>:\"/\\|?*").find(code) != std::u32string_view::npos;
}

constexpr bool IsKnownCodePoint(char32_t code) {
  if (code >= 0x20 && code < 0x7F) return true;
  for (const CasePair& pair : kLatinCasePairs) {
    if (pair.small == code || pair.capital == code) return true;
  }
  return std::ranges::find(kCaselessSigns, code) != kCaselessSigns.end();
}

// Each scheme's every spelling, in every case: no Cyrillic left in it (a second pass must change
// nothing), nothing Windows refuses in a name, only precomposed letters and the few caseless signs
// listed, and room for the longest.
static_assert(
    [] {
      for (std::size_t k = 1; k < kCompiled.size(); ++k) {
        const Compiled& compiled = kCompiled[k];
        if (compiled.letter_count > kMaxLetters || compiled.form_count > kMaxForms) return false;
        for (std::size_t f = 0; f < compiled.form_count; ++f) {
          for (const Latin& latin : compiled.forms[f].by_case) {
            const std::string_view text = latin.View();
            for (std::size_t at = 0; at < text.size();) {
              const Decoded decoded = DecodeAt(text, at);
              at += decoded.length;
              if (IsWindowsForbidden(decoded.code) || !IsKnownCodePoint(decoded.code)) {
                return false;
              }
            }
          }
        }
      }
      return true;
    }(),
    "a spelling holds a character that is not a Latin letter or sign of the list");

// The room TransliterateName makes: a letter is two bytes, a pair four, and no spelling in any case
// is longer than four; a whole word's spelling is at most twice its letters' bytes.
static_assert(
    [] {
      for (std::size_t k = 1; k < kCompiled.size(); ++k) {
        for (std::size_t f = 0; f < kCompiled[k].form_count; ++f) {
          for (const Latin& latin : kCompiled[k].forms[f].by_case) {
            if (latin.size > 4) return false;
          }
        }
        for (const Spelling& word : kTables[k].words) {
          if (MakeForms(word.latin).by_case[2].size > 4 * word.letters.size()) return false;
        }
      }
      return true;
    }(),
    "a spelling is longer than twice the letters it stands for");

constexpr bool IsApostrophe(char32_t code) { return code == U'\'' || code == U'’' || code == U'ʼ'; }

// Letters of any script, and the marks that combine with them, so that a word's start and end
// are where a reader sees them: the ranges left out are punctuation, symbols and emoji.
constexpr bool IsWordLetter(char32_t code) {
  if (code < 0x80) return (code | 0x20U) >= 'a' && (code | 0x20U) <= 'z';
  if (code < 0xC0 || code == 0xD7 || code == 0xF7) return false;
  if (code >= 0x2000 && code < 0x2C00) return false;
  if (code >= 0x3000 && code < 0x3040) return false;
  if (code >= 0xE000 && code < 0xF900) return false;
  if (code >= 0xFE30 && code < 0xFE70) return false;
  if (code >= 0xFF00 && code < 0xFF21) return false;
  return code < 0x1F000 || code >= 0x1FB00;
}

constexpr bool IsCapital(char32_t code) {
  if (code < 0x80) return code >= 'A' && code <= 'Z';
  if (code >= 0xC0 && code < 0xDF) return code != 0xD7;
  return IsCyrillicCapital(code);
}

constexpr bool IsSmall(char32_t code) {
  if (code < 0x80) return code >= 'a' && code <= 'z';
  if (code >= 0xDF && code < 0x100) return code != 0xF7;
  return IsCyrillicSmall(code);
}

// One character of the name: a code point, or a decomposed Ё Й as one letter.
struct Unit {
  char32_t code;
  std::uint32_t begin;
  std::uint8_t length;
  std::uint8_t letter;  // its index in the scheme's alphabet, or kNotALetter
  bool in_word;
};

// The code point at `at`, or Ё ё Й й where it is Е е И и and the combining mark that makes it so
// (U+0308 is CC 88, U+0306 CC 86) follows.
Decoded DecodeLetterAt(std::string_view name, std::size_t at) {
  const Decoded decoded = DecodeAt(name, at);
  if (decoded.length != 2 || at + 3 >= name.size() || name[at + 2] != '\xCC') return decoded;
  const char mark = name[at + 3];
  const char32_t code = decoded.code;
  if (mark == '\x88' && (code == U'Е' || code == U'е')) return {code == U'Е' ? U'Ё' : U'ё', 4};
  if (mark == '\x86' && (code == U'И' || code == U'и')) return {code == U'И' ? U'Й' : U'й', 4};
  return decoded;
}

// Reads `name` into `units`; false where it is not valid UTF-8.
bool Decode(const Compiled& scheme, std::string_view name, std::vector<Unit>& units) {
  units.clear();
  for (std::size_t at = 0; at < name.size();) {
    if (static_cast<unsigned char>(name[at]) >= 0x80 && Utf8SequenceLength(name, at) == 0) {
      return false;
    }
    const Decoded decoded = DecodeLetterAt(name, at);
    units.push_back({decoded.code, static_cast<std::uint32_t>(at),
                     static_cast<std::uint8_t>(decoded.length), scheme.LetterOf(decoded.code),
                     IsWordLetter(decoded.code)});
    at += decoded.length;
  }
  if (!scheme.apostrophe_inside_words) return true;
  for (std::size_t k = 1; k + 1 < units.size(); ++k) {
    if (IsApostrophe(units[k].code) && units[k - 1].letter != kNotALetter &&
        units[k + 1].letter != kNotALetter) {
      units[k].in_word = true;
      units[k].letter = kNotALetter;
      units[k].length = 0;  // left out of the Latin
    }
  }
  return true;
}

bool IsOmittedApostrophe(const Unit& unit) { return unit.length == 0; }

// Where the Latin is written: into room made beforehand, always a whole Latin's eight bytes at a
// time (a copy whose length varies from letter to letter costs a mispredicted branch), of which
// only the form's own are kept.
struct Output {
  char* at;

  void Write(const Forms& forms, Case letter_case) {
    const Latin& latin = forms.by_case[static_cast<std::size_t>(letter_case)];
    std::memcpy(at, latin.bytes.data(), latin.bytes.size());
    at += latin.size;
  }
  void Copy(std::string_view bytes) {
    std::memcpy(at, bytes.data(), bytes.size());
    at += bytes.size();
  }
};

// The index of the letter after `k` in the word [k, end), skipping left-out apostrophes, or `end`.
std::size_t NextInWord(std::span<const Unit> word, std::size_t k) {
  ++k;
  while (k < word.size() && IsOmittedApostrophe(word[k])) ++k;
  return k;
}

bool MatchesWord(std::span<const Unit> word, std::u16string_view spelling) {
  std::size_t at = 0;
  for (const Unit& unit : word) {
    if (IsOmittedApostrophe(unit)) continue;
    if (at == spelling.size()) return false;
    const char32_t small = spelling[at++];
    if (unit.code != small && unit.code != CyrillicCapitalOf(small)) return false;
  }
  return at == spelling.size();
}

// True when `word` is a word of capitals: two or more, and no small letter.
bool IsAllCapitals(std::span<const Unit> word) {
  std::size_t capitals = 0;
  for (const Unit& unit : word) {
    if (IsSmall(unit.code)) return false;
    if (IsCapital(unit.code)) ++capitals;
  }
  return capitals >= 2;
}

// The form a letter of the word takes between its neighbours `before` and `after`: the first
// rule that matches, the rules for what comes before first, or else the letter's own.
std::uint8_t FormOf(const Compiled& scheme, std::uint8_t letter, std::uint8_t before,
                    std::uint8_t after) {
  std::uint8_t form = scheme.has_after ? scheme.after[letter][before] : kNoRule;
  if (form == kNoRule && scheme.has_before) form = scheme.before[letter][after];
  return form == kNoRule ? letter : form;
}

void WriteWord(const Compiled& scheme, std::string_view name, std::span<const Unit> word,
               Output& out) {
  const bool all_capitals = IsAllCapitals(word);
  const auto case_of = [all_capitals](const Unit& unit) {
    if (all_capitals) return Case::kAllCapitals;
    return IsCapital(unit.code) ? Case::kFirstCapital : Case::kSmall;
  };
  for (const Spelling& spelling : scheme.words) {
    if (!MatchesWord(word, spelling.letters)) continue;
    out.Write(MakeForms(spelling.latin), case_of(word.front()));
    return;
  }
  std::uint8_t before = kNoNeighbour;
  for (std::size_t k = 0; k < word.size();) {
    const Unit& unit = word[k];
    const std::size_t next = NextInWord(word, k);
    if (unit.letter == kNotALetter) {
      out.Copy(name.substr(unit.begin, unit.length));
      before = IsOmittedApostrophe(unit) ? before : kOtherLetter;
      k = next;
      continue;
    }
    const std::uint8_t after =
        next < word.size() ? scheme.NeighbourOf(word[next].code) : kNoNeighbour;
    // An ending is the word's last two letters, after at least one other.
    const bool at_ending = scheme.has_endings && before != kNoNeighbour && next + 1 == word.size();
    if (const std::uint8_t ending = at_ending ? scheme.endings[unit.letter][after] : kNoRule;
        ending != kNoRule) {
      out.Write(scheme.forms[ending], case_of(unit));
      return;
    }
    out.Write(scheme.forms[FormOf(scheme, unit.letter, before, after)], case_of(unit));
    before = static_cast<std::uint8_t>(unit.letter + 1);
    k = next;
  }
}

// Where leaving a letter out would make a name that is not the same kind of name.
bool ChangesKind(std::string_view name, std::string_view latin) {
  if (latin.empty()) return true;
  if (latin.front() == '.' && name.front() != '.') return true;
  return (latin.back() == '.' || latin.back() == ' ') && latin.back() != name.back();
}

}  // namespace

std::optional<Scheme> FindScheme(std::string_view name) {
  for (const SchemeName& scheme : SchemeNames) {
    if (scheme.name == name) return scheme.scheme;
  }
  return std::nullopt;
}

void TransliterateName(std::string_view name, Scheme scheme, std::string& latin) {
  if (scheme == Scheme::kClassic) {
    TransliterateName(name, latin);
    return;
  }
  const Compiled& compiled = kCompiled[static_cast<std::size_t>(scheme)];
  // One buffer per thread for every name: a run asks for hundreds of thousands.
  thread_local std::vector<Unit> units;
  if (!Decode(compiled, name, units)) {
    latin.assign(name);
    return;
  }
  // No spelling is longer than twice the letters it stands for, and every other character is
  // copied as it is: the Latin fits in twice the name, and the last eight-byte copy in a Latin's
  // bytes more.
  latin.resize(2 * name.size() + Latin{}.bytes.size());
  Output out{latin.data()};
  for (std::size_t k = 0; k < units.size();) {
    if (!units[k].in_word) {
      out.Copy(name.substr(units[k].begin, units[k].length));
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < units.size() && units[end].in_word) ++end;
    WriteWord(compiled, name, std::span<const Unit>(units).subspan(k, end - k), out);
    k = end;
  }
  latin.resize(static_cast<std::size_t>(out.at - latin.data()));
  if (!name.empty() && ChangesKind(name, latin)) latin.assign(name);
}
