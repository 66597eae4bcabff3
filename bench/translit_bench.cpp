// TransliterateName beside ICU's Russian-Latin/BGN transliterator, the reference a C++ programmer
// would pick instead, on the same song names and counted the same way: UTF-8 name in, UTF-8
// Latin name out, bytes of input per second.
#include <benchmark/benchmark.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "schemes.h"
#include "translit.h"

namespace {

constexpr std::size_t kNameCount = 10000;

std::vector<std::string> ReadWords() {
  std::ifstream file(MP3TRANSLIT_SONG_WORDS);
  std::vector<std::string> words;
  for (std::string word; std::getline(file, word);) {
    if (!word.empty()) words.push_back(word);
  }
  if (words.empty()) {
    std::fprintf(stderr, "no words in %s\n", MP3TRANSLIT_SONG_WORDS);
    std::exit(1);
  }
  return words;
}

// Russian words begin with a two-byte letter; its capital is 0x20 code points lower, which moves
// а..п (D0 B0..BF) to А..П (D0 90..9F), р..я (D1 80..8F) to Р..Я (D0 A0..AF) and ё to Ё.
std::string Capitalized(std::string word) {
  auto byte = [&word](std::size_t i) { return static_cast<unsigned char>(word[i]); };
  if (word.size() < 2) return word;
  if (byte(0) == 0xD0 && byte(1) >= 0xB0) {
    word[1] = static_cast<char>(byte(1) - 0x20);
  } else if (byte(0) == 0xD1 && byte(1) < 0x90) {
    word[0] = static_cast<char>(0xD0);
    word[1] = static_cast<char>(byte(1) + 0x20);
  } else if (byte(0) == 0xD1 && byte(1) == 0x91) {
    word[0] = static_cast<char>(0xD0);
    word[1] = static_cast<char>(0x81);
  }
  return word;
}

// Names shaped like a music folder's: "07. Artist Name - Title words.mp3".
std::vector<std::string> MakeRussianNames() {
  const std::vector<std::string> words = ReadWords();
  std::mt19937 random(20261218);
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  std::uniform_int_distribution<int> count(1, 4);
  std::vector<std::string> names;
  names.reserve(kNameCount);
  for (std::size_t n = 0; n < kNameCount; ++n) {
    char track[8];
    (void)std::snprintf(track, sizeof track, "%02zu. ", n % 20 + 1);
    std::string name = track;
    name += Capitalized(words[pick(random)]);
    if (count(random) > 2) name.append(" ").append(Capitalized(words[pick(random)]));
    name.append(" - ").append(Capitalized(words[pick(random)]));
    for (int extra = count(random) - 1; extra > 0; --extra) {
      name.append(" ").append(words[pick(random)]);
    }
    name += ".mp3";
    names.push_back(std::move(name));
  }
  return names;
}

// The same number of names, every other one Latin already, as in a folder of mixed music.
std::vector<std::string> MakeMixedNames() {
  std::vector<std::string> names = MakeRussianNames();
  std::string latin;
  for (std::size_t n = 1; n < names.size(); n += 2) {
    TransliterateName(names[n], latin);
    names[n] = latin;
  }
  return names;
}

const std::vector<std::string>& RussianNames() {
  static const std::vector<std::string> names = MakeRussianNames();
  return names;
}

const std::vector<std::string>& MixedNames() {
  static const std::vector<std::string> names = MakeMixedNames();
  return names;
}

std::int64_t TotalBytes(const std::vector<std::string>& names) {
  std::size_t bytes = 0;
  for (const std::string& name : names) bytes += name.size();
  return static_cast<std::int64_t>(bytes);
}

void Count(benchmark::State& state, const std::vector<std::string>& names) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
  state.SetBytesProcessed(state.iterations() * TotalBytes(names));
}

void RunTransliterateName(benchmark::State& state, const std::vector<std::string>& names) {
  std::string latin;
  for (auto _ : state) {
    for (const std::string& name : names) {
      TransliterateName(name, latin);
      benchmark::DoNotOptimize(latin.data());
    }
  }
  Count(state, names);
}

// A scheme with context rules (Wikipedia's: word-initial and after-vowel ye, ъ ь before vowels,
// -ий at a word's end) or one without (ICAO's), through the same entry point as -s.
void RunScheme(benchmark::State& state, Scheme scheme, const std::vector<std::string>& names) {
  std::string latin;
  for (auto _ : state) {
    for (const std::string& name : names) {
      TransliterateName(name, scheme, latin);
      benchmark::DoNotOptimize(latin.data());
    }
  }
  Count(state, names);
}

void RunIcu(benchmark::State& state, const std::vector<std::string>& names) {
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::Transliterator> transliterator(
      icu::Transliterator::createInstance("Russian-Latin/BGN", UTRANS_FORWARD, status));
  if (U_FAILURE(status) || !transliterator) {
    state.SkipWithError("ICU has no Russian-Latin/BGN transliterator");
    return;
  }
  std::string latin;
  for (auto _ : state) {
    for (const std::string& name : names) {
      icu::UnicodeString text = icu::UnicodeString::fromUTF8(
          icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
      transliterator->transliterate(text);
      latin.clear();
      text.toUTF8String(latin);
      benchmark::DoNotOptimize(latin.data());
    }
  }
  Count(state, names);
}

void BM_TransliterateName_Russian(benchmark::State& state) {
  RunTransliterateName(state, RussianNames());
}
void BM_TransliterateName_Mixed(benchmark::State& state) {
  RunTransliterateName(state, MixedNames());
}
void BM_SchemeWikipedia_Russian(benchmark::State& state) {
  RunScheme(state, Scheme::kWikipedia, RussianNames());
}
void BM_SchemeWikipedia_Mixed(benchmark::State& state) {
  RunScheme(state, Scheme::kWikipedia, MixedNames());
}
void BM_SchemeIcao_Russian(benchmark::State& state) {
  RunScheme(state, Scheme::kIcao, RussianNames());
}
void BM_IcuRussianLatinBgn_Russian(benchmark::State& state) { RunIcu(state, RussianNames()); }
void BM_IcuRussianLatinBgn_Mixed(benchmark::State& state) { RunIcu(state, MixedNames()); }

}  // namespace

BENCHMARK(BM_TransliterateName_Russian);
BENCHMARK(BM_SchemeWikipedia_Russian);
BENCHMARK(BM_SchemeIcao_Russian);
BENCHMARK(BM_IcuRussianLatinBgn_Russian);
BENCHMARK(BM_TransliterateName_Mixed);
BENCHMARK(BM_SchemeWikipedia_Mixed);
BENCHMARK(BM_IcuRussianLatinBgn_Mixed);

BENCHMARK_MAIN();
