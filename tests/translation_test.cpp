// The program in Russian where the user's language is Russian, and in today's English, byte for
// byte, wherever it is not (LC_ALL=C, or a language without a catalog): the built program run in
// fresh folders under a Russian locale, made for the test with localedef where the system lacks
// one, and the tallies' plural forms.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "i18n.h"
#include "report.h"
#include "tests/support/run_program.h"
#include "tests/support/skip_or_fail.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Describe;
using testing_support::File;
using testing_support::ProgramOptions;
using testing_support::ProgramRun;
using testing_support::RunProgram;
using testing_support::TempFolder;
using testing_support::Tree;

// A Russian UTF-8 locale: the system's, or one made by localedef into the build tree's
// MP3TRANSLIT_TEST_LOCALES, which LOCPATH names. Made once for all the tests (each test is a
// process of its own): where one is there already, it is used.
class RussianLocale {
 public:
  // "" when it is ready; otherwise why it could not be made.
  static const std::string& Failure() {
    Get();
    return failure_;
  }
  // The settings that make a program's language Russian, as a Russian desktop's are, whatever
  // the tests' own environment says.
  static std::vector<std::string> Environment() {
    Get();
    std::vector<std::string> settings = {
        "LANG=ru_RU.UTF-8", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE=",
        // No notification service: --notify writes on standard error.
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
    // Where the locale is the system's (or an inherited LOCPATH's), the environment stays as it is.
    if (!locpath_.empty()) settings.push_back("LOCPATH=" + locpath_);
    return settings;
  }

 private:
  static void Get() {
    if (made_) return;
    made_ = true;
    if (std::setlocale(LC_MESSAGES, "ru_RU.UTF-8") != nullptr) {
      (void)std::setlocale(LC_MESSAGES, "C");
      return;
    }
    const fs::path locales = MP3TRANSLIT_TEST_LOCALES;
    const fs::path locale = locales / "ru_RU.UTF-8";
    std::error_code error;
    fs::create_directories(locales, error);
    if (!fs::exists(locale / "LC_MESSAGES", error)) {
      // Made beside it and renamed into place whole: tests started side by side each make one,
      // and the first to finish gives it.
      std::string made = (locales / "making-XXXXXX").string();
      if (::mkdtemp(made.data()) == nullptr) {
        failure_ = "cannot make a folder in " + locales.string();
        return;
      }
      ProgramOptions options;
      options.arguments = {"-i", "ru_RU", "-f", "UTF-8", made + "/ru_RU.UTF-8"};
      const ProgramRun run = RunProgram("/usr/bin/localedef", made, options);
      if (!run.exited || run.exit_status != 0) {
        failure_ = "localedef could not make ru_RU.UTF-8 (package locales): " + Describe(run);
      } else {
        fs::rename(made + "/ru_RU.UTF-8", locale, error);
      }
      fs::remove_all(made, error);
      if (!failure_.empty()) return;
    }
    locpath_ = locales.string();
  }

  static inline bool made_ = false;
  static inline std::string locpath_;
  static inline std::string failure_;
};

// `settings` with each of `over` in place of the setting of its name.
std::vector<std::string> Overridden(std::vector<std::string> settings,
                                    const std::vector<std::string>& over) {
  for (const std::string& setting : over) {
    const std::string name = setting.substr(0, setting.find('=') + 1);
    std::erase_if(settings, [&](const std::string& old) { return old.starts_with(name); });
    settings.push_back(setting);
  }
  return settings;
}

// The lines of `text` in order of their bytes: the program tells entries in listing order.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Characters, not bytes: a Cyrillic letter is two bytes and one column.
std::size_t Columns(std::string_view line) {
  std::size_t columns = 0;
  for (const char c : line) columns += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
  return columns;
}

class RussianProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!RussianLocale::Failure().empty()) {
      MP3TRANSLIT_SKIP_OR_FAIL << RussianLocale::Failure();
    }
  }

  ProgramRun RunInRussian(std::vector<std::string> arguments,
                          const char* program = MP3TRANSLIT_PROGRAM) const {
    ProgramOptions options;
    options.arguments = std::move(arguments);
    options.environment = RussianLocale::Environment();
    return RunProgram(program, folder_.path(), options);
  }

  TempFolder folder_;
};

// An album with one name to rename, one whose Latin name is taken and one that is not UTF-8.
const Tree kAlbum = {{"Звезда.mp3", File("star")},
                     {"Кино.mp3", File("cinema")},
                     {"Kino.mp3", File("Latin cinema")},
                     {"\xcf\xe5.mp3", File("Windows-1251")}};

TEST_F(RussianProgramTest, VerboseLinesAndTheTallyAreRussianAndTheFormatStays) {
  ASSERT_EQ(folder_.Make(kAlbum), "");
  const ProgramRun run = RunInRussian({"-v", "--notify"});
  ASSERT_TRUE(run.exited && run.exit_status == 0) << Describe(run);
  EXPECT_EQ(SortedLines(run.out),
            (std::vector<std::string>{R"(оставлено: \xcf\xe5.mp3 (не в кодировке UTF-8))",
                                      "оставлено: Кино.mp3 -> Kino.mp3 (имя занято)",
                                      "переименовано: Звезда.mp3 -> Zvezda.mp3"}));
  // The notification, written where no service shows it: its title, then the folder's line.
  EXPECT_EQ(run.err,
            "mp3translit: 1 файл переименован, 2 файла оставлены как есть (имя занято: 1, не в "
            "кодировке UTF-8: 1)\n"
            ".: 1 файл переименован, 2 файла оставлены как есть (имя занято: 1, не в кодировке "
            "UTF-8: 1)\n");
  Tree after = kAlbum;
  after.erase("Звезда.mp3");
  after["Zvezda.mp3"] = File("star");
  EXPECT_TRUE(folder_.Read() == after) << Describe(folder_.Read());
}

TEST_F(RussianProgramTest, PreviewWordsAreRussianAndNothingIsRenamed) {
  ASSERT_EQ(folder_.Make({{"Звезда.mp3", File("star")}, {"Кино.mp3", File("cinema")}}), "");
  const ProgramRun run = RunInRussian({"-n", "--notify"});
  ASSERT_TRUE(run.exited && run.exit_status == 0) << Describe(run);
  EXPECT_EQ(SortedLines(run.out),
            (std::vector<std::string>{"будет переименовано: Звезда.mp3 -> Zvezda.mp3",
                                      "будет переименовано: Кино.mp3 -> Kino.mp3"}));
  EXPECT_EQ(run.err, "mp3translit: 2 файла будут переименованы\n.: 2 файла будут переименованы\n");
  EXPECT_TRUE(folder_.Read() == Tree({{"Звезда.mp3", File("star")}, {"Кино.mp3", File("cinema")}}));
}

TEST_F(RussianProgramTest, UsageErrorsAreRussian) {
  ProgramRun run = RunInRussian({"-x"});
  EXPECT_TRUE(run.exited && run.exit_status == 2) << Describe(run);
  EXPECT_EQ(run.err,
            "mp3translit: недопустимый параметр — «x»\n"
            "По команде «mp3translit --help» можно получить дополнительную информацию.\n");
  run = RunInRussian({"Нет такой"});
  EXPECT_TRUE(run.exited && run.exit_status == 2) << Describe(run);
  EXPECT_EQ(run.err,
            "mp3translit: не удаётся прочитать папку «Нет такой»: нет такого файла или папки\n"
            "По команде «mp3translit --help» можно получить дополнительную информацию.\n");
}

// Outside "C" itself glibc reads LANGUAGE, in "C.UTF-8" too (as many containers set it): the
// program looks for its catalog there, although with LANGUAGE unset it has none to find.
TEST_F(RussianProgramTest, LanguageRussianInTheCUtf8LocaleIsRussian) {
  ProgramOptions options;
  options.arguments = {"-x"};
  options.environment = Overridden(RussianLocale::Environment(), {"LANG=C.UTF-8", "LANGUAGE=ru"});
  const ProgramRun run = RunProgram(MP3TRANSLIT_PROGRAM, folder_.path(), options);
  EXPECT_TRUE(run.exited && run.exit_status == 2) << Describe(run);
  EXPECT_EQ(run.err,
            "mp3translit: недопустимый параметр — «x»\n"
            "По команде «mp3translit --help» можно получить дополнительную информацию.\n");
}

// The words of --version are translated; where the build comes from is, when it is the words
// of a build from source, and a package's own words are left as they are.
TEST_F(RussianProgramTest, VersionWordsAreRussian) {
  const ProgramRun run = RunInRussian({"--version"});
  ASSERT_TRUE(run.exited && run.exit_status == 0) << Describe(run);
  const std::string origin = std::string_view(MP3TRANSLIT_TEST_ORIGIN) == "built from source"
                                 ? "собрано из исходного кода"
                                 : MP3TRANSLIT_TEST_ORIGIN;
  EXPECT_TRUE(run.out.starts_with("mp3translit " MP3TRANSLIT_TEST_VERSION "\n" + origin +
                                  "\nCopyright (c) 2026 разработчики mp3translit.\n"
                                  "Лицензия MIT: <https://opensource.org/licenses/MIT>.\n"))
      << run.out;
}

// A translation that runs past the 80 columns of a terminal, or that leaves an option in
// English, shows at once in the help.
TEST_F(RussianProgramTest, HelpIsRussianAndFitsEightyColumns) {
  const ProgramRun run = RunInRussian({"--help"});
  ASSERT_TRUE(run.exited && run.exit_status == 0) << Describe(run);
  EXPECT_TRUE(run.out.starts_with("Использование: mp3translit [ПАРАМЕТР]... [ПАПКА]...\n"))
      << run.out;
  EXPECT_NE(run.out.find("  -n, --dry-run     не менять ничего;"), std::string::npos) << run.out;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    EXPECT_LE(Columns(line), 80U) << line;
  }
}

// The reason is the C library's own message, in Russian where its catalog is installed
// (libc-l10n), and in UTF-8 as every line is, not spelt in Latin letters.
TEST_F(RussianProgramTest, WriteErrorIsRussianWithTheSystemsReasonInUtf8) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ProgramOptions options;
  options.arguments = {"-c", "exec \"$@\" >/dev/full", "sh"};
  for (const std::string& part : testing_support::CommandStarting(MP3TRANSLIT_PROGRAM)) {
    options.arguments.push_back(part);
  }
  options.arguments.emplace_back("--help");
  options.environment = RussianLocale::Environment();
  const ProgramRun run = RunProgram("/bin/sh", folder_.path(), options);
  EXPECT_TRUE(run.exited && run.exit_status == 1) << Describe(run);
  const std::string reason = fs::exists("/usr/share/locale/ru/LC_MESSAGES/libc.mo")
                                 ? "На устройстве не осталось свободного места"
                                 : "No space left on device";
  EXPECT_EQ(run.err, "mp3translit: ошибка записи: " + reason + "\n");
}

#ifdef MP3TRANSLIT_PROGRAM_LISTING_OUT_OF_MEMORY
// Its one message was looked up before memory ran out.
TEST_F(RussianProgramTest, OutOfMemoryIsRussian) {
  ASSERT_EQ(folder_.Make({{"Звезда.mp3", File("star")}}), "");
  ProgramOptions options;
  options.environment =
      Overridden(RussianLocale::Environment(), {"MP3TRANSLIT_TEST_OUT_OF_MEMORY_AT=open"});
  const ProgramRun run =
      RunProgram(MP3TRANSLIT_PROGRAM_LISTING_OUT_OF_MEMORY, folder_.path(), options);
  EXPECT_TRUE(run.exited && run.exit_status == 1) << Describe(run);
  EXPECT_EQ(run.err, "mp3translit: Недостаточно памяти\n");
  EXPECT_TRUE(folder_.Read() == Tree({{"Звезда.mp3", File("star")}}));
}
#endif

// Where the language is not Russian, or messages are asked for in "C", the program says exactly
// what it said before it could speak Russian: scripts read these lines.
struct EnglishCase {
  const char* name;
  std::vector<std::string> environment;
};

void PrintTo(const EnglishCase& c, std::ostream* out) { *out << c.name; }

const std::vector<EnglishCase> kEnglishCases = {
    {"LcAllCOverRussian", {"LANG=ru_RU.UTF-8", "LC_ALL=C", "LANGUAGE="}},
    // glibc leaves LANGUAGE unread in the C locale.
    {"LcAllCWithLanguageRussian", {"LANG=ru_RU.UTF-8", "LC_ALL=C", "LANGUAGE=ru"}},
    {"MessagesInCOfARussianLocale", {"LANG=ru_RU.UTF-8", "LC_ALL=", "LC_MESSAGES=C"}},
    {"LanguageWithoutACatalog", {"LANG=C.UTF-8", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE=de"}},
    // Where neither the locale nor the catalog is looked for at all.
    {"CUtf8WithoutLanguage", {"LANG=C.UTF-8", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="}},
    {"PosixOverRussian", {"LANG=ru_RU.UTF-8", "LC_ALL=POSIX", "LANGUAGE=ru"}},
    {"MessagesInCUtf8OfARussianLocale",
     {"LANG=ru_RU.UTF-8", "LC_ALL=", "LC_MESSAGES=C.UTF-8", "LANGUAGE="}},
};

class EnglishTest : public testing::TestWithParam<EnglishCase> {
 protected:
  void SetUp() override {
    if (!RussianLocale::Failure().empty()) {
      MP3TRANSLIT_SKIP_OR_FAIL << RussianLocale::Failure();
    }
  }
};

TEST_P(EnglishTest, IsTodaysEnglishByteForByte) {
  const TempFolder folder;
  ASSERT_EQ(folder.Make(kAlbum), "");
  ProgramOptions options;
  options.environment = Overridden(RussianLocale::Environment(), GetParam().environment);
  options.arguments = {"-n", "--notify", "Нет такой"};
  ProgramRun run = RunProgram(MP3TRANSLIT_PROGRAM, folder.path(), options);
  EXPECT_EQ(run.err,
            "mp3translit: cannot list 'Нет такой': no such file or folder\n"
            "Try 'mp3translit --help' for more information.\n"
            "mp3translit: nothing renamed\n"
            "cannot list 'Нет такой': no such file or folder\n");
  options.arguments = {"-n", "--notify"};
  run = RunProgram(MP3TRANSLIT_PROGRAM, folder.path(), options);
  EXPECT_EQ(SortedLines(run.out),
            (std::vector<std::string>{R"(would keep: \xcf\xe5.mp3 (not valid UTF-8))",
                                      "would keep: Кино.mp3 -> Kino.mp3 (name taken)",
                                      "would rename: Звезда.mp3 -> Zvezda.mp3"}));
  EXPECT_EQ(run.err,
            "mp3translit: 1 to rename, 2 to keep (1 name taken, 1 not valid UTF-8)\n"
            ".: 1 to rename, 2 to keep (1 name taken, 1 not valid UTF-8)\n");
  options.arguments = {"--help"};
  run = RunProgram(MP3TRANSLIT_PROGRAM, folder.path(), options);
  ProgramOptions bare;
  bare.environment = {"LANG=", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="};
  bare.arguments = {"--help"};
  const ProgramRun english = RunProgram(MP3TRANSLIT_PROGRAM, folder.path(), bare);
  EXPECT_TRUE(english.out.starts_with("Usage: mp3translit [OPTION]... [FOLDER]...\n"));
  EXPECT_EQ(run.out, english.out);
}

INSTANTIATE_TEST_SUITE_P(Environments, EnglishTest, testing::ValuesIn(kEnglishCases),
                         testing::PrintToStringParamName());

// Russian's three plural forms, chosen by the last two digits: 1, 21, 101 take the first; 2, 22
// the second; 5, 11, 25, 111 the third, as 0 would, which the tally says in words of its own.
struct PluralCase {
  const char* name;
  std::size_t count;
  const char* renamed;
  const char* kept_in_preview;
  const char* subfolders;
};

void PrintTo(const PluralCase& c, std::ostream* out) { *out << c.name; }

const std::vector<PluralCase> kPluralCases = {
    {"Zero", 0, "переименовывать нечего", "переименовывать нечего", "переименовывать нечего"},
    {"One", 1, "1 файл переименован", "1 файл останется как есть (имя занято: 1)",
     "1 вложенную папку не удалось открыть"},
    {"Two", 2, "2 файла переименованы", "2 файла останутся как есть (имя занято: 2)",
     "2 вложенные папки не удалось открыть"},
    {"Five", 5, "5 файлов переименовано", "5 файлов останется как есть (имя занято: 5)",
     "5 вложенных папок не удалось открыть"},
    {"Eleven", 11, "11 файлов переименовано", "11 файлов останется как есть (имя занято: 11)",
     "11 вложенных папок не удалось открыть"},
    {"TwentyOne", 21, "21 файл переименован", "21 файл останется как есть (имя занято: 21)",
     "21 вложенную папку не удалось открыть"},
    {"TwentyTwo", 22, "22 файла переименованы", "22 файла останутся как есть (имя занято: 22)",
     "22 вложенные папки не удалось открыть"},
    {"TwentyFive", 25, "25 файлов переименовано", "25 файлов останется как есть (имя занято: 25)",
     "25 вложенных папок не удалось открыть"},
    {"HundredAndOne", 101, "101 файл переименован", "101 файл останется как есть (имя занято: 101)",
     "101 вложенную папку не удалось открыть"},
    {"HundredAndEleven", 111, "111 файлов переименовано",
     "111 файлов останется как есть (имя занято: 111)", "111 вложенных папок не удалось открыть"},
};

class PluralTest : public testing::TestWithParam<PluralCase> {
 protected:
  // This process's messages in Russian, from the catalog the build made beside the program.
  static void SetUpTestSuite() {
    if (!RussianLocale::Failure().empty()) return;
    for (const std::string& setting : RussianLocale::Environment()) {
      const std::size_t equals = setting.find('=');
      (void)::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
    }
    i18n::UseUsersLanguage();
  }
  static void TearDownTestSuite() { (void)std::setlocale(LC_MESSAGES, "C"); }

  void SetUp() override {
    if (!RussianLocale::Failure().empty()) {
      MP3TRANSLIT_SKIP_OR_FAIL << RussianLocale::Failure();
    }
  }
};

TEST_P(PluralTest, TallyTakesTheFormOfItsCount) {
  const PluralCase& c = GetParam();
  std::string text;
  FolderTally renamed;
  renamed[EntryOutcome::kRenamed] = c.count;
  DescribeTally(renamed, false, text);
  EXPECT_EQ(text, c.renamed);
  FolderTally kept;
  kept[EntryOutcome::kNameTaken] = c.count;
  DescribeTally(kept, true, text);
  EXPECT_EQ(text, c.kept_in_preview);
  FolderTally subfolders;
  subfolders.folders_not_listed = c.count;
  DescribeTally(subfolders, false, text);
  EXPECT_EQ(text, c.count == 0 ? std::string(c.subfolders)
                               : "переименовывать нечего; " + std::string(c.subfolders));
}

INSTANTIATE_TEST_SUITE_P(Counts, PluralTest, testing::ValuesIn(kPluralCases),
                         testing::PrintToStringParamName());

}  // namespace
