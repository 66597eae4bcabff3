/*
 * Checks the scheme table and the transliteration through it, mostly by comparing whole names with
 * literal results. Two tables drive the parameterized tests: one pairs a name with its expected
 * Latin, the other lists names that must come back unchanged. The expected Latin is also fed back
 * in as input, so one row tests both the conversion and its stability. The plain tests at the end
 * loop over the scheme list itself, so a scheme added there is covered by them without further
 * edits, while its spelling rules still need rows of their own.
 */
#include "schemes.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <string_view>

#include "translit.h"

namespace {

// Starts from a fresh string on each call, so a result can't carry anything over from an earlier
// one. For the same reason it can't show whether the output is emptied first; the test for that
// calls TransliterateName directly.
std::string Latin(std::string_view name, Scheme scheme) {
  std::string latin;
  TransliterateName(name, scheme, latin);
  return latin;
}

// One row of the conversion table. The views point at string literals, which live as long as the
// program, so rows can be copied freely into the test parameters.
struct Sample {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // ASCII letters, digits and underscores; GoogleTest refuses other names.
  const char* label;
  Scheme scheme;
  std::string_view cyrillic;
  // Compared byte by byte, so a letter with a diacritic must be typed in the same form, composed
  // or with a combining mark, as the conversion produces. Two spellings that look alike on screen
  // can still fail.
  std::string_view latin;
};

// GoogleTest finds this by the type of the parameter and uses it when it prints a row. Without it
// a failure would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Sample& sample) { return out << sample.label; }

// The sentence and place names each standard's published sample tables give (for the Russian
// schemes as the iuliia project collects them; for uk and bg the examples of the resolution and
// the Act), and the capitals rule.
constexpr std::string_view kSentence =
    "Юлия, съешь ещё этих мягких французских булок из Йошкар-Олы, да выпей алтайского чаю";
// Running one text through several schemes puts their differences side by side: улица gives ulitsa
// in BGN/PCGN and ulica in UNGEGN.
constexpr std::string_view kAddress = "Россия, город Йошкар-Ола, улица Яна Крастыня";

// to_array takes the size from the rows, so adding one needs no count. Many rows pin a rule that
// depends on the neighbouring letters. In GOST R 52290, ё is "yo" at the start of a word or after
// a vowel (Ё, Мякоё: Yo, Myakoyo), "ye" after the consonant in Крё (Krye), and "e" after щ
// (Щёкино: Shchekino). In Ukrainian, г is "h" but "gh" after з, so Згорани gives Zghorany. A row's
// Latin must also survive a second conversion, so Cyrillic may remain in it only where the scheme
// keeps that letter.
const auto kSamples = std::to_array<Sample>({
    {"Iso9Sentence", Scheme::kIso9, kSentence,
     "Ûliâ, sʺešʹ eŝë ètih mâgkih francuzskih bulok iz Joškar-Oly, da vypej altajskogo čaû"},
    {"Iso9Capitals", Scheme::kIso9, "ЩУКА Щука Жёлудь ЖЁЛУДЬ", "ŜUKA Ŝuka Žëludʹ ŽËLUDʹ"},

    {"Gost779BSentence", Scheme::kGost779B, kSentence,
     "Yuliya, s``esh` eshhyo e`tix myagkix franczuzskix bulok iz Joshkar-Oly`, da vy`pej "
     "altajskogo chayu"},
    {"Gost779BCBeforeEIJY", Scheme::kGost779B, "Цирк Цех Цыган Цаца", "Cirk Cex Cy`gan Czacza"},
    {"Gost779BCapitals", Scheme::kGost779B, "ЩУКА Щука", "SHHUKA Shhuka"},

    {"BgnPcgnSentence", Scheme::kBgnPcgn, kSentence,
     "Yuliya, s”yesh’ yeshchë etikh myagkikh frantsuzskikh bulok iz Yoshkar-Oly, da vypey "
     "altayskogo chayu"},
    {"BgnPcgnAddress", Scheme::kBgnPcgn, kAddress,
     "Rossiya, gorod Yoshkar-Ola, ulitsa Yana Krastynya"},
    {"BgnPcgnYeAtStartAndAfterVowel", Scheme::kBgnPcgn, "Елизово Чапаевск Мейеровка Юрьев объезд",
     "Yelizovo Chapayevsk Meyyerovka Yur’yev ob”yezd"},
    {"BgnPcgnYo", Scheme::kBgnPcgn, "Ёдва Змииёвка Айёган Воробьёво Кебанъёль Озёрный",
     "Yëdva Zmiiyëvka Ayyëgan Vorob’yëvo Keban”yël’ Ozërnyy"},
    {"BgnPcgnMiddleDot", Scheme::kBgnPcgn,
     "Тыайа Сайылык Ойусардах Тыэкан Суык-Су Улан-Удэ Вяртсиля Ташчишма",
     "Ty·ay·a Say·ylyk Oy·usardakh Ty·ekan Su·yk-Su Ulan-Ud·e Vyart·silya Tash·chishma"},
    {"BgnPcgnNoDot", Scheme::kBgnPcgn, "Йошкар-Ола Бийск Тында Электрогорск Руэм Белкино",
     "Yoshkar-Ola Biysk Tynda Elektrogorsk Ruem Belkino"},
    {"BgnPcgnCapitals", Scheme::kBgnPcgn, "ЩУКА Щука ЕЛЬ", "SHCHUKA Shchuka YEL’"},

    {"IcaoSentence", Scheme::kIcao, kSentence,
     "Iuliia, sieesh eshche etikh miagkikh frantsuzskikh bulok iz Ioshkar-Oly, da vypei "
     "altaiskogo chaiu"},
    {"IcaoNames", Scheme::kIcao,
     "Юлия Щеглова, Гайа Васильева, Андрей Видный, Артём Краевой, Мадыр Чёткий, Оксана "
     "Клеёнкина, Игорь Ильин, Ян Разъездной",
     "Iuliia Shcheglova, Gaia Vasileva, Andrei Vidnyi, Artem Kraevoi, Madyr Chetkii, Oksana "
     "Kleenkina, Igor Ilin, Ian Razieezdnoi"},
    {"IcaoPassportCapitals", Scheme::kIcao, "ЩУКА Щука ЮЛИЯ ЩЕГЛОВА",
     "SHCHUKA Shchuka IULIIA SHCHEGLOVA"},

    {"AlaLcSentence", Scheme::kAlaLc, kSentence,
     "I͡ulii͡a, sʺeshʹ eshchë ėtikh mi͡agkikh frant͡suzskikh bulok iz Ĭoshkar-Oly, da vypeĭ "
     "altaĭskogo chai͡u"},
    {"AlaLcCapitals", Scheme::kAlaLc, "ЩУКА Щука ЮЛИЯ ЦАРЬ", "SHCHUKA Shchuka I͡ULII͡A T͡SARʹ"},

    {"WikipediaSentence", Scheme::kWikipedia, kSentence,
     "Yuliya, syesh yeshchyo etikh myagkikh frantsuzskikh bulok iz Yoshkar-Oly, da vypey "
     "altayskogo chayu"},
    {"WikipediaAddress", Scheme::kWikipedia, kAddress,
     "Rossiya, gorod Yoshkar-Ola, ulitsa Yana Krastynya"},
    {"WikipediaPlaces", Scheme::kWikipedia,
     "Ельцин Раздольное Юрьев Белкин Бийск Подъярский Мусийкъонгийкоте Давыдов Усолье Выхухоль "
     "Дальнегорск Ильинский Красный Великий Набережные Челны",
     "Yeltsin Razdolnoye Yuryev Belkin Biysk Podyarsky Musiykyongiykote Davydov Usolye Vykhukhol "
     "Dalnegorsk Ilyinsky Krasny Veliky Naberezhnye Chelny"},
    {"WikipediaCapitals", Scheme::kWikipedia, "ЩУКА Щука ВЕЛИКИЙ", "SHCHUKA Shchuka VELIKY"},

    {"ScientificSentence", Scheme::kScientific, kSentence,
     "Julija, sʺešʹ eščë ètix mjagkix francuzskix bulok iz Joškar-Oly, da vypej altajskogo čaju"},
    {"ScientificCapitals", Scheme::kScientific, "ЩУКА Щука", "ŠČUKA Ščuka"},

    {"Gost52290Sentence", Scheme::kGost52290, kSentence,
     "Yuliya, syesh' eshche etikh myagkikh frantsuzskikh bulok iz Yoshkar-Oly, da vypey "
     "altayskogo chayu"},
    {"Gost52290Address", Scheme::kGost52290, kAddress,
     "Rossiya, gorod Yoshkar-Ola, ulitsa Yana Krastynya"},
    {"Gost52290Yo", Scheme::kGost52290, "Ё Крё Мякоё Щёкино", "Yo Krye Myakoyo Shchekino"},
    {"Gost52290Capitals", Scheme::kGost52290, "ЩУКА Щука", "SHCHUKA Shchuka"},

    {"UngegnSentence", Scheme::kUngegn, kSentence,
     "Julija, sʺešʹ eščë ètih mjagkih francuzskih bulok iz Joškar-Oly, da vypej altajskogo čaju"},
    {"UngegnAddress", Scheme::kUngegn, kAddress, "Rossija, gorod Joškar-Ola, ulica Jana Krastynja"},
    {"UngegnCapitals", Scheme::kUngegn, "ЩУКА Щука", "ŠČUKA Ščuka"},

    {"Bs2979Sentence", Scheme::kBs2979, kSentence,
     "Yuliya, sʺeshʹ eshchë étikh myagkikh frantsuzskikh bulok iz Ĭoshkar-Olȳ, da vȳpeĭ "
     "altaĭskogo chayu"},
    {"Bs2979Capitals", Scheme::kBs2979, "ЩУКА Щука ЫЙ", "SHCHUKA Shchuka ȲĬ"},

    {"MosmetroSentence", Scheme::kMosmetro, kSentence,
     "Yuliya, syesh esche etikh myagkikh frantsuzskikh bulok iz Yoshkar-Oly, da vypey altayskogo "
     "chayu"},
    {"MosmetroStations", Scheme::kMosmetro,
     "Битцевский парк, Верхние Лихоборы, Воробьёвы горы, Выхино, Зябликово, Измайловская, "
     "Кожуховская, Крылатское, Марьина Роща, Марьино, Молодёжная, Октябрьская, Ольховая, Парк "
     "Победы, Площадь Ильича, Площадь Революции, Пятницкое шоссе, Румянцево, Саларьево, "
     "Семёновская, Сходненская, Текстильщики, Тёплый стан, Третьяковская, Тропарёво, "
     "Фонвизинская, Чистые пруды, Шоссе Энтузиастов, Щёлковская, Электрозаводская, Юго-Западная",
     "Bitsevsky park, Verkhnie Likhobory, Vorobyovy gory, Vykhino, Zyablikovo, Izmaylovskaya, "
     "Kozhukhovskaya, Krylatskoe, Maryina Roscha, Maryino, Molodezhnaya, Oktyabrskaya, Olkhovaya, "
     "Park Pobedy, Ploschad Ilyicha, Ploschad Revolyutsii, Pyatnitskoe shosse, Rumyantsevo, "
     "Salaryevo, Semenovskaya, Skhodnenskaya, Tekstilschiki, Teply stan, Tretyakovskaya, "
     "Troparevo, Fonvizinskaya, Chistye prudy, Shosse Entuziastov, Schelkovskaya, "
     "Elektrozavodskaya, Yugo-Zapadnaya"},
    {"MosmetroCapitals", Scheme::kMosmetro, "ЩУКА Щука", "SCHUKA Schuka"},

    {"TelegramSentence", Scheme::kTelegram, kSentence,
     "Iuliia, sesh esce etih miagkih francuzskih bulok iz Ioshkar-Oly, da vypei altaiskogo chaiu"},
    {"TelegramCapitals", Scheme::kTelegram, "ЩУКА Щука ЖУК", "SCUKA Scuka JUK"},

    // The sentence as published gives "eschyo" for ещё, against the word-initial "ye" of the same
    // table and of its Елабуга sample; the rule is kept, so ещё is "yeschyo" here.
    {"YandexMapsSentence", Scheme::kYandexMaps, kSentence,
     "Yuliya, syesh yeschyo etikh myagkikh frantsuzskikh bulok iz Yoshkar-Oly, da vypey "
     "altayskogo chayu"},
    {"YandexMapsAddress", Scheme::kYandexMaps, kAddress,
     "Rossiya, gorod Yoshkar-Ola, ulitsa Yana Krastynya"},
    {"YandexMapsStreets", Scheme::kYandexMaps,
     "Санкт-Петербург, Подъездной пер; Москва, ул Подъёмная; Астрахань, ул Подъяпольского; "
     "Щегловитовка; Новый Уренгой; Елабуга; Бабаево; Белово",
     "Sankt-Peterburg, Podyezdnoy per; Moskva, ul Podyomnaya; Astrakhan, ul Podyapolskogo; "
     "Scheglovitovka; Noviy Urengoy; Yelabuga; Babayevo; Belovo"},
    {"YandexMapsCapitals", Scheme::kYandexMaps, "ЩУКА Щука НОВЫЙ", "SCHUKA Schuka NOVIY"},

    {"Gost7034Sentence", Scheme::kGost7034, kSentence,
     "Yuliya, s''esh' eshhyo etix myagkix francuzskix bulok iz Joshkar-Oly, da vypej altajskogo "
     "chayu"},
    {"Gost7034Capitals", Scheme::kGost7034, "ЩУКА Щука", "SHHUKA Shhuka"},

    {"UkrainianResolutionExamples", Scheme::kUkrainian,
     "Алушта Борщагівка Вінниця Гадяч Згорани Розгон Ґалаґан Рівне Єнакієве Гаєвич Житомир "
     "Закарпаття Іршава Їжакевич Кадиївка Йосипівка Стрий Олексій Київ Миколаїв Ужгород Харків "
     "Біла Церква Гоща Русь Юрій Крюківка Яготин Ічня Короп'є Знам’янка",
     "Alushta Borshchahivka Vinnytsia Hadiach Zghorany Rozghon Galagan Rivne Yenakiieve Haievych "
     "Zhytomyr Zakarpattia Irshava Yizhakevych Kadyivka Yosypivka Stryi Oleksii Kyiv Mykolaiv "
     "Uzhhorod Kharkiv Bila Tserkva Hoshcha Rus Yurii Kriukivka Yahotyn Ichnia Koropie Znamianka"},
    {"UkrainianCapitals", Scheme::kUkrainian, "ЩУКА Щука ЗГОРАНИ ЄНАКІЄВЕ ҐАЛАҐАН ЇЖАК",
     "SHCHUKA Shchuka ZGHORANY YENAKIIEVE GALAGAN YIZHAK"},
    {"UkrainianSongTitle", Scheme::kUkrainian, "Її Ґанок.mp3", "Yii Ganok.mp3"},
    // Outside a word, or next to no Ukrainian letter, an apostrophe is the name's own character.
    {"UkrainianApostropheOutsideWords", Scheme::kUkrainian, "'Щука' Rock'n'roll",
     "'Shchuka' Rock'n'roll"},

    {"BulgarianActExamples", Scheme::kBulgarian, "София България Щърбанов Самоков Пловдив",
     "Sofia Bulgaria Shtarbanov Samokov Plovdiv"},
    {"BulgarianIaAtWordEndOnly", Scheme::kBulgarian, "Мария Ямбол Ияков", "Maria Yambol Iyakov"},
    {"BulgarianCapitals", Scheme::kBulgarian, "ЩУКА Щука СОФИЯ БЪЛГАРИЯ",
     "SHTUKA Shtuka SOFIA BULGARIA"},

    // A one-letter capital word is not a word of capitals; a capital inside a small word keeps
    // the capital-first-letter rule.
    {"CapitalAloneIsFirstCapital", Scheme::kWikipedia, "Я и Ю", "Ya i Yu"},
    {"CapitalsWithLatinLettersInWord", Scheme::kIcao, "ЩУКАmix ЩУКАMIX", "ShchUKAmix SHCHUKAMIX"},
    {"DecomposedYoAndShortI", Scheme::kBgnPcgn, "Е\u0308лка и\u0306од", "Yëlka yod"},
    {"OtherCyrillicKeptInRussianScheme", Scheme::kWikipedia, "Її Ґанок", "Її Ґanok"},
    {"RussianOnlyLettersKeptInUkrainian", Scheme::kUkrainian, "Эхо", "Эkho"},
    {"ExtensionAndDigitsKept", Scheme::kIso9, "Хор-2 (live).MP3", "Hor-2 (live).MP3"},
});

// Empty because the base class supplies GetParam; the type only ties the two tests below to one
// set of rows.
class SchemeSampleTest : public testing::TestWithParam<Sample> {};

TEST_P(SchemeSampleTest, GivesPublishedLatin) {
  const Sample& sample = GetParam();
  EXPECT_EQ(Latin(sample.cyrillic, sample.scheme), sample.latin);
}

// Converting a name that is already converted must be harmless, for instance when the same files
// are processed twice. The input is the expected Latin from the table, not the output of a first
// pass, so this result doesn't depend on the other test passing. It also covers marks such as the
// backquotes of System B and the kept letters in "Эkho".
TEST_P(SchemeSampleTest, SecondPassChangesNothing) {
  const Sample& sample = GetParam();
  EXPECT_EQ(Latin(sample.latin, sample.scheme), sample.latin);
}

// The prefix, the suite and the label together make names such as
// Schemes/SchemeSampleTest.GivesPublishedLatin/Iso9Sentence, which can be picked with
// --gtest_filter.
INSTANTIATE_TEST_SUITE_P(Schemes, SchemeSampleTest, testing::ValuesIn(kSamples),
                         [](const testing::TestParamInfo<Sample>& sample) {
                           return std::string(sample.param.label);
                         });

// Two schemes sharing a name would fail here, since a lookup can return only one of them. An
// enumerator with no entry in SchemeNames goes unnoticed, because the loop sees only the table.
TEST(SchemeNames, EachNameFindsItsScheme) {
  for (const SchemeName& entry : SchemeNames) {
    // The optional is compared with a plain Scheme: an empty one equals no scheme, so a name that
    // isn't found fails here too.
    EXPECT_EQ(FindScheme(entry.name), entry.scheme) << entry.name;
  }
  // Case counts: "iso9" is in the table, "ISO9" is not.
  EXPECT_EQ(FindScheme("ISO9"), std::nullopt);
  // The beginning of a name is not enough, even where just one entry starts with it.
  EXPECT_EQ(FindScheme("iso"), std::nullopt);
  EXPECT_EQ(FindScheme(""), std::nullopt);
}

// The names cover a word of capitals, a single capital, a hard sign inside a word and a decomposed
// Ё, each compared with what the two-argument overload gives.
TEST(SchemeTransliterateName, ClassicIsTheDefaultTable) {
  for (const std::string_view name : {"ЖУК.mp3", "Щука.mp3", "Подъезд.mp3", "Е\u0308лка"}) {
    std::string latin;
    TransliterateName(name, latin);
    EXPECT_EQ(Latin(name, Scheme::kClassic), latin) << name;
  }
  // The loop compares two calls and would still pass if both changed together, so this pins a
  // literal. It also shows that classic doesn't follow the capitals rule of the other schemes: Ж
  // stays "Zh" in a word of capitals.
  EXPECT_EQ(Latin("ЖУК", Scheme::kClassic), "ZhUK");
}

TEST(SchemeTransliterateName, EmptiesTheResultFirst) {
  for (const SchemeName& entry : SchemeNames) {
    // Text already in the string makes appending visible: without the emptying, the result would
    // begin with "left over".
    std::string latin = "left over";
    TransliterateName("Щука", entry.scheme, latin);
    EXPECT_EQ(latin.find("left"), std::string::npos) << entry.name;
  }
}

// The first byte, D9, opens a two-byte UTF-8 sequence, but F3 can't continue one, so the name as a
// whole isn't UTF-8. The valid pair D0 A9 further on must then stay as it is, too; converting it
// alone would leave a name of mixed encodings.
TEST(SchemeTransliterateName, NameInAnotherEncodingIsKeptWhole) {
  // Windows-1251 "Щука" is not UTF-8; D0 A9 in the middle would read as Щ if it were.
  const std::string name = "\xD9\xF3\xEA\xE0 \xD0\xA9.mp3";
  for (const SchemeName& entry : SchemeNames) {
    EXPECT_EQ(Latin(name, entry.scheme), name) << entry.name;
  }
}

// Has no field for the Latin, because the expected result is the name itself.
struct KeptCase {
  const char* label;
  Scheme scheme;
  std::string_view name;
};

std::ostream& operator<<(std::ostream& out, const KeptCase& kept) { return out << kept.label; }

// Where a letter the scheme leaves out would give no name, a hidden one, or one that Windows
// trims (a last dot or space), the name is kept.
const auto kKept = std::to_array<KeptCase>({
    {"WouldBeEmpty", Scheme::kWikipedia, "ъь"},
    {"WouldBeHidden", Scheme::kTelegram, "ь.mp3"},
    {"WouldEndInSpace", Scheme::kIcao, "Песня ь"},
    {"WouldEndInDot", Scheme::kMosmetro, "Песня.ъ"},
    {"UkrainianSoftSignAlone", Scheme::kUkrainian, "ь"},
});

// Each row trips one condition of the fallback. In ICAO "Песня ь" would become "Pesnia " with a
// space at the end, and in Telegram "ь.mp3" would become ".mp3", a hidden file on Unix-like
// systems.
class SchemeKeptNameTest : public testing::TestWithParam<KeptCase> {};

TEST_P(SchemeKeptNameTest, NameIsKept) {
  // The whole name must come back, not just the letter that caused the trouble: "Песня" stays
  // Cyrillic although it could be converted by itself.
  EXPECT_EQ(Latin(GetParam().name, GetParam().scheme), GetParam().name);
}

// The prefix may repeat the one used above because the suite's name differs, which keeps the full
// test names distinct.
INSTANTIATE_TEST_SUITE_P(Schemes, SchemeKeptNameTest, testing::ValuesIn(kKept),
                         [](const testing::TestParamInfo<KeptCase>& kept) {
                           return std::string(kept.param.label);
                         });

// The counterpart of the kept names: dropping a letter is fine as long as the ends of the name
// stay acceptable.
TEST(SchemeTransliterateName, LeftOutLetterInsideANameIsLeftOut) {
  EXPECT_EQ(Latin("Соль.mp3", Scheme::kIcao), "Sol.mp3");
  // The result starts with a dot, but so did the name, so the fallback doesn't apply and the soft
  // sign is dropped, leaving the two dots next to each other.
  EXPECT_EQ(Latin(".ь.mp3", Scheme::kIcao), "..mp3");
}

}  // namespace
