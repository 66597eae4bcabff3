// Runs the built program, as a user would, in fresh folders and checks everything on disk
// afterwards: names, kinds, file contents and link targets. Every case runs three times: with the
// real system calls, and with the file system refusing RENAME_NOREPLACE, or the flag and hard
// links, so that each way of renaming without replacing runs over real folders.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#ifndef _WIN32
#include "tests/support/file_system_probe.h"
#endif
#include "tests/support/programs.h"
#include "tests/support/run_program.h"
#include "tests/support/skip_or_fail.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Describe;
using testing_support::Entry;
using testing_support::Fifo;
using testing_support::File;
using testing_support::Folder;
using testing_support::FolderCase;
using testing_support::kNobody;
using testing_support::kPrograms;
using testing_support::Link;
using testing_support::Program;
using testing_support::ProgramOptions;
using testing_support::ProgramRun;
using testing_support::RunningAsRoot;
using testing_support::RunProgram;
using testing_support::TempFolder;
using testing_support::Tree;
using testing_support::Unchanged;

std::string Repeat(std::string_view text, std::size_t times) {
  std::string repeated;
  for (std::size_t i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// True when the file system under the test folders tells names apart by letter case.
bool NamesAreCaseSensitive() {
  const TempFolder probe;
  probe.AddFile("case-probe", "");
  std::error_code error;
  return !fs::exists(probe.path() / "CASE-PROBE", error);
}

class ProgramTest {
 protected:
  // Runs the program in the folder and expects what every run must do: exit 0, print nothing.
  static void RunSilently(const Program& program, const fs::path& folder,
                          const ProgramOptions& options = {}) {
    const ProgramRun run = RunProgram(program.path, folder, options);
    EXPECT_TRUE(run.SucceededSilently()) << program.path << "\n" << Describe(run);
  }

  void ExpectFolder(const Tree& expected, std::string_view when) const {
    const Tree actual = folder_.Read();
    EXPECT_TRUE(actual == expected) << "after " << when << " the folder holds:\n"
                                    << Describe(actual) << "where it should hold:\n"
                                    << Describe(expected);
  }

  TempFolder folder_;
};

std::string ParamName(const std::string& name, const Program& program) {
  return name + "_" + program.name;
}

// More names than one read of the listing returns, every one renamed.
FolderCase ManyNames() {
  FolderCase many{"NamesBeyondTheFirstListingRead", {}, {}};
  for (int i = 0; i < 600; ++i) {
    const std::string number = std::to_string(1000 + i);
    many.before[number + " " + Repeat("Звезда", 16) + ".mp3"] = File(number);
    many.after[number + " " + Repeat("Zvezda", 16) + ".mp3"] = File(number);
  }
  return many;
}

const std::string k255Bytes = Repeat("Щ", 62) + "abc.mp3";  // Chsh x 62 + abc.mp3
const std::string k256Bytes = Repeat("Щ", 62) + "abcd.mp3";

// clang-format off
const auto kCases = std::to_array<FolderCase>({
    {"RoadOfZvezda", {{"Звезда.mp3", File("star")}}, {{"Zvezda.mp3", File("star")}}},
    {"AlbumFolder",
     {{"01 - Кино - Группа крови.mp3", File("1")}, {"02 - Закрой за мной дверь.mp3", File("2")},
      {"03 - Щедрый Ёж и Объявление.mp3", File("3")}, {"cover.jpg", File("jpeg")},
      {"Обложка.jpg", File("cover")}, {"04 - Already Latin.mp3", File("4")}},
     {{"01 - Kino - Gruppa krovi.mp3", File("1")}, {"02 - Zakroy za mnoy dver'.mp3", File("2")},
      {"03 - Chshedryy Yozh i Ob''yavlenie.mp3", File("3")}, {"cover.jpg", File("jpeg")},
      {"Обложка.jpg", File("cover")}, {"04 - Already Latin.mp3", File("4")}}},
    {"ExtensionCaseKept",
     {{"Песня.MP3", File("1")}, {"Ёжик.Mp3", File("2")}, {"Дождь.mP3", File("3")}},
     {{"Pesnya.MP3", File("1")}, {"Yozhik.Mp3", File("2")}, {"Dozhd'.mP3", File("3")}}},
    Unchanged("OtherNamesUntouched",
        {{"Привет.mp3.txt", File("1")}, {"Song.mp3x", File("2")}, {"Песня.wav", File("3")},
         {"Звездаmp3", File("4")}, {"Звезда.m\xd1\x80" "3", File("Cyrillic er")},
         {".mp3", File("6")}, {"Альбом", Folder()}, {"Альбом/Песня.mp3", File("7")}}),
    // Windows drops a trailing space from every name it is given, so it cannot make this one.
    Unchanged("TrailingSpaceAfterExtension", {{"Песня.mp3 ", File("5")}}),
    {"FolderRenamedWithContentsUntouched",
     {{"Альбом.mp3", Folder()}, {"Альбом.mp3/Песня.mp3", File("song")},
      {"Альбом.mp3/Диск.mp3", Folder()}, {"Альбом.mp3/Диск.mp3/Звезда.mp3", File("star")},
      {"Пустая папка.mp3", Folder()}},
     {{"Al'bom.mp3", Folder()}, {"Al'bom.mp3/Песня.mp3", File("song")},
      {"Al'bom.mp3/Диск.mp3", Folder()}, {"Al'bom.mp3/Диск.mp3/Звезда.mp3", File("star")},
      {"Pustaya papka.mp3", Folder()}}},
    {"HiddenEntries",
     {{".Тайна.mp3", File("secret")}, {".Скрыто.mp3", Folder()}, {".Скрыто.mp3/.Тайна.mp3", File("inner")}},
     {{".Tayna.mp3", File("secret")}, {".Skryto.mp3", Folder()}, {".Skryto.mp3/.Тайна.mp3", File("inner")}}},
    {"LinkToARenamedFileKeepsItsTarget",
     {{"Звезда.mp3", File("star")}, {"Ссылка.mp3", Link("Звезда.mp3")}},
     {{"Zvezda.mp3", File("star")}, {"Ssylka.mp3", Link("Звезда.mp3")}}},
    {"LinkToAFolderIsRenamedNotFollowed",
     {{"Папка.mp3", Link("Альбом.mp3")}, {"Альбом.mp3", Folder()},
      {"Альбом.mp3/Песня.mp3", File("song")}},
     {{"Papka.mp3", Link("Альбом.mp3")}, {"Al'bom.mp3", Folder()},
      {"Al'bom.mp3/Песня.mp3", File("song")}}},
    {"DanglingAndLoopingLinks",
     {{"Пусто.mp3", Link("нет/такого.mp3")}, {"Кольцо.mp3", Link("Кольцо.mp3")}},
     {{"Pusto.mp3", Link("нет/такого.mp3")}, {"Kol'tso.mp3", Link("Кольцо.mp3")}}},
    Unchanged("NameTakenByAFile", {{"Звезда.mp3", File("Cyrillic")}, {"Zvezda.mp3", File("Latin")}}),
    Unchanged("NameTakenByAFolder",
        {{"Луна.mp3", File("moon")}, {"Luna.mp3", Folder()}, {"Luna.mp3/inside", File("inner")}}),
    // A plain rename would replace an empty folder with a folder.
    Unchanged("NameTakenByAnEmptyFolder",
        {{"Альбом.mp3", Folder()}, {"Альбом.mp3/Песня.mp3", File("song")}, {"Al'bom.mp3", Folder()},
         {"Диск.mp3", Folder()}, {"Disk.mp3", Folder()}}),
    Unchanged("NameTakenByADanglingLink",
        {{"Солнце.mp3", File("sun")}, {"Solntse.mp3", Link("nowhere")},
         {"Ссылка.mp3", Link("elsewhere")}, {"Ssylka.mp3", Link("nowhere")}}),
    // A plain rename would replace any entry but a folder, a named pipe too.
    Unchanged("NameTakenByAFifo", {{"Звезда.mp3", File("star")}, {"Zvezda.mp3", Fifo()}}),
    // Names on either side of the overlong ones in any listing order show the pass going on.
    {"NameTooLongKeepsItsNameOthersRenamed",
     {{Repeat("Щ", 100) + ".mp3", File("long")}, {k255Bytes, File("255")},
      {k256Bytes, File("256")}, {"Звезда.mp3", File("star")}, {"Альфа.mp3", File("alpha")},
      {"Яхта.mp3", File("yacht")}, {"Бета.mp3", File("beta")}, {"Юла.mp3", File("top")}},
     {{Repeat("Щ", 100) + ".mp3", File("long")}, {Repeat("Chsh", 62) + "abc.mp3", File("255")},
      {k256Bytes, File("256")}, {"Zvezda.mp3", File("star")}, {"Al'fa.mp3", File("alpha")},
      {"Yahta.mp3", File("yacht")}, {"Beta.mp3", File("beta")}, {"Yula.mp3", File("top")}}},
    // "Рёв и Сёмга.mp3" in Windows-1251 holds D0 B8, UTF-8 и: it must not come out half converted.
    Unchanged("InvalidUtf8KeptWhole",
        {{"\xff\xfe Песня.mp3", File("1")}, {"Песня\xd0.mp3", File("2")},
         {"\xd0\xd0\x97\xd0.mp3", File("3")}, {"\xcf\xe5\xf1\xed\xff.mp3", File("Windows-1251")},
         {"\xd0\xb8\xe2 \xe8 \xd1\xb8\xec\xe3\xe0.mp3", File("Windows-1251 with и")}}),
    {"NewlineKept",
     {{"Песня\nвторая.mp3", File("1")}, {"\nЗвезда.mp3", File("2")}, {"Луна.mp3\n", File("3")}},
     {{"Pesnya\nvtoraya.mp3", File("1")}, {"\nZvezda.mp3", File("2")}, {"Луна.mp3\n", File("3")}}},
    {"DecomposedLetters",
     {{"Мои\xcc\x86.mp3", File("1")}, {"Е\xcc\x88лка.mp3", File("2")}},
     {{"Moy.mp3", File("1")}, {"Yolka.mp3", File("2")}}},
    // Opening it would block the program until a writer came.
    {"FifoRenamedWithoutBeingOpened", {{"Труба.mp3", Fifo()}}, {{"Truba.mp3", Fifo()}}},
    {"NameDifferingOnlyInCaseIsNotTaken",
     {{"ZVEZDA.mp3", File("upper")}, {"Звезда.mp3", File("star")}},
     {{"ZVEZDA.mp3", File("upper")}, {"Zvezda.mp3", File("star")}}, {}, true},
    // The album folder itself, which no .mp3 names, is renamed, then entered under its new name;
    // its songs in .flac and .ogg are renamed, the cover too.
    {"AllRecursiveRenamesAFolderAndWhatIsInIt",
     {{"Кино", Folder()}, {"Кино/01 Группа крови.flac", File("1")},
      {"Кино/02 Звезда.OGG", File("2")}, {"Кино/Обложка.jpg", File("cover")}},
     {{"Kino", Folder()}, {"Kino/01 Gruppa krovi.flac", File("1")},
      {"Kino/02 Zvezda.OGG", File("2")}, {"Kino/Oblozhka.jpg", File("cover")}},
     {"-a", "-r"}},
    {"TwoExtensions",
     {{"Группа крови.flac", File("1")}, {"Звезда.OGG", File("2")}, {"Обложка.jpg", File("cover")}},
     {{"Gruppa krovi.flac", File("1")}, {"Zvezda.OGG", File("2")}, {"Обложка.jpg", File("cover")}},
     {"-e", "flac,ogg"}},
    {"UkrainianScheme",
     {{"Її Ґанок.mp3", File("1")}, {"Щука.mp3", File("2")}, {"Згорани.mp3", File("3")}},
     {{"Yii Ganok.mp3", File("1")}, {"Shchuka.mp3", File("2")}, {"Zghorany.mp3", File("3")}},
     {"--scheme=uk"}},
    ManyNames(),
});
// clang-format on

class ProgramCaseTest : public ProgramTest,
                        public testing::TestWithParam<std::tuple<FolderCase, Program>> {};

TEST_P(ProgramCaseTest, LeavesTheFolderAsExpectedAndASecondRunChangesNothing) {
  const auto& [c, program] = GetParam();
  if (c.needs_case_sensitive_names && !NamesAreCaseSensitive()) {
    GTEST_SKIP() << "this file system does not tell names apart by letter case";
  }
#ifndef _WIN32
  if (std::ranges::find(c.arguments, "-r") != c.arguments.end() &&
      testing_support::ShowsServerLinksAsFolders(folder_.path())) {
    GTEST_SKIP() << "on SMB -r enters no subfolder: ShareTreeTest shows what it does instead";
  }
#endif
  if (const std::string cannot = folder_.Make(c.before); !cannot.empty()) GTEST_SKIP() << cannot;

  ProgramOptions with_arguments;
  with_arguments.arguments = c.arguments;
  RunSilently(program, folder_.path(), with_arguments);
  ExpectFolder(c.after, "the first run");
  RunSilently(program, folder_.path());
  ExpectFolder(c.after, "the second run");
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramCaseTest,
                         testing::Combine(testing::ValuesIn(kCases), testing::ValuesIn(kPrograms)),
                         [](const auto& param) {
                           return ParamName(std::get<0>(param.param).name,
                                            std::get<1>(param.param));
                         });

// Entries whose Latin names are the same: the one listed first gets the name, each other keeps
// its own, whatever its kind.
struct Collision {
  std::vector<std::pair<std::string, Entry>> entries;
  std::string latin;
};

const auto kCollisions = std::to_array<Collision>({
    {{{"Мэр.mp3", File("E")}, {"Мер.mp3", File("Ye")}}, "Mer.mp3"},
    {{{"Йод.mp3", File("short i")}, {"Ыод.mp3", Folder()}, {"И\xcc\x86од.mp3", File("decomposed")}},
     "Yod.mp3"},
    {{{"Ёж.mp3", File("composed")}, {"Е\xcc\x88ж.mp3", File("decomposed")}}, "Yozh.mp3"},
    {{{"Объём.mp3", File("hard sign")}, {"Об''ём.mp3", File("apostrophes")}}, "Ob''yom.mp3"},
});

class CollisionTest : public ProgramTest, public testing::TestWithParam<Program> {};

TEST_P(CollisionTest, FirstInListingOrderGetsTheSharedName) {
  Tree before;
  for (const Collision& collision : kCollisions) {
    for (const auto& [name, entry] : collision.entries) before[name] = entry;
  }
  if (const std::string cannot = folder_.Make(before); !cannot.empty()) GTEST_SKIP() << cannot;

  Tree after = before;
  const std::vector<std::string> order = folder_.ListingOrder();
  for (const Collision& collision : kCollisions) {
    for (const std::string& listed : order) {
      const auto& entries = collision.entries;
      const auto member = std::find_if(entries.begin(), entries.end(),
                                       [&](const auto& entry) { return entry.first == listed; });
      if (member == entries.end()) continue;
      after.erase(listed);
      after[collision.latin] = member->second;
      break;
    }
  }

  RunSilently(GetParam(), folder_.path());
  ExpectFolder(after, "the run (listing order: " + testing::PrintToString(order) + ")");
  RunSilently(GetParam(), folder_.path());
  ExpectFolder(after, "the second run");
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, CollisionTest, testing::ValuesIn(kPrograms),
                         testing::PrintToStringParamName());

// Two names of one file (hard links): the Latin name is taken, though by the same file, so both
// stay. A fallback that took "same file" for "renamed already" and dropped the old name would
// leave one.
class HardLinkTest : public ProgramTest, public testing::TestWithParam<Program> {};

TEST_P(HardLinkTest, BothNamesOfOneFileStay) {
  folder_.AddFile("Звезда.mp3", "star");
  std::error_code error;
  fs::create_hard_link(folder_.path() / "Звезда.mp3", folder_.path() / "Zvezda.mp3", error);
  if (error) GTEST_SKIP() << "this file system has no hard links: " << error.message();
  const Tree both = {{"Zvezda.mp3", File("star")}, {"Звезда.mp3", File("star")}};

  RunSilently(GetParam(), folder_.path());
  ExpectFolder(both, "the run");
#ifndef _WIN32
  // bindfs --hide-hard-links and unionfs-fuse -o cow do not show the count.
  if (!testing_support::ShowsHardLinksAsOneEntry(folder_.path())) return;
#endif
  EXPECT_EQ(fs::hard_link_count(folder_.path() / "Zvezda.mp3"), 2U);
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, HardLinkTest, testing::ValuesIn(kPrograms),
                         testing::PrintToStringParamName());

// Permissions and address-space limits are POSIX; the Windows program's failures are tested in
// program_windows_test.cpp.
#ifndef _WIN32

// A folder the program may not change or may not even list: it changes nothing and still ends
// silently with status 0. Run as nobody when the tests are root, who may do anything.
struct Restriction {
  const char* name;
  mode_t mode;
  // A tool that must fail in the folder (as the program's user) to show the restriction holds.
  std::vector<std::string> probe;
};

const auto kRestrictions = std::to_array<Restriction>({
    {"ReadOnly", 0555, {"/usr/bin/touch", "probe"}},
    {"WritableButNotListable", 0333, {"/usr/bin/ls", "-a"}},
    {"SearchOnly", 0111, {"/usr/bin/ls", "-a"}},
});

void PrintTo(const Restriction& restriction, std::ostream* out) { *out << restriction.name; }

class RestrictedFolderTest : public ProgramTest,
                             public testing::TestWithParam<std::tuple<Restriction, Program>> {
 protected:
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(folder_.path(), fs::perms::owner_all, ignored);
  }
};

TEST_P(RestrictedFolderTest, NothingChangesAndTheRunEndsSilently) {
  const auto& [restriction, program] = GetParam();
  const Tree before = {{"Звезда.mp3", File("star")},
                       {"Альбом.mp3", Folder()},
                       {"Альбом.mp3/Песня.mp3", File("song")}};
  if (const std::string cannot = folder_.Make(before); !cannot.empty()) GTEST_SKIP() << cannot;

  const fs::path& path = folder_.path();
  // As the owner of the folder, the way a user meets a folder of their own made read-only. Where
  // the file system keeps no owners, the permissions for others bind nobody just as well.
  if (RunningAsRoot()) {
    // Failing where there are no owners; kept only because a fortified build may not ignore it.
    [[maybe_unused]] const int owned = ::chown(path.c_str(), kNobody, kNobody);
  }
  if (::chmod(path.c_str(), restriction.mode) != 0) {
    GTEST_SKIP() << "this file system keeps no permissions: " << std::strerror(errno);
  }
  if (!fs::exists(restriction.probe.front())) {
    MP3TRANSLIT_SKIP_OR_FAIL << "no " << restriction.probe.front()
                             << " to check the folder's permissions with";
  }
  ProgramOptions as_user;
  as_user.as_nobody_when_root = true;
  ProgramOptions probe = as_user;
  probe.arguments.assign(restriction.probe.begin() + 1, restriction.probe.end());
  const ProgramRun probed = RunProgram(restriction.probe.front(), path, probe);
  if (!probed.start_failure.empty()) {
    MP3TRANSLIT_SKIP_OR_FAIL << "cannot start a program as the user the permissions bind: "
                             << probed.start_failure;
  }
  if (probed.exited && probed.exit_status == 0) {
    std::error_code ignored;
    fs::remove(path / "probe", ignored);
    GTEST_SKIP() << restriction.probe.front() << " succeeded in a folder of mode 0" << std::oct
                 << restriction.mode
                 << ": the tests' user (or this file system) is not bound by its permissions";
  }

  RunSilently(program, path, as_user);
  ASSERT_EQ(::chmod(path.c_str(), 0700), 0) << std::strerror(errno);
  ExpectFolder(before, "the run");
}

INSTANTIATE_TEST_SUITE_P(Restrictions, RestrictedFolderTest,
                         testing::Combine(testing::ValuesIn(kRestrictions),
                                          testing::ValuesIn(kPrograms)),
                         [](const auto& param) {
                           return ParamName(std::get<0>(param.param).name,
                                            std::get<1>(param.param));
                         });

// A shared folder with the sticky bit, as /tmp: a user may rename only their own entries there.
// The other users' entries keep their names on every rename path, and gain no second one, even
// where the file system would let the user link to them.
class StickyFolderTest : public ProgramTest, public testing::TestWithParam<Program> {};

TEST_P(StickyFolderTest, OnlyTheUsersOwnEntriesAreRenamed) {
  if (!RunningAsRoot()) {
    MP3TRANSLIT_SKIP_OR_FAIL << "entries of another user can be made only as root";
  }
  const fs::path& path = folder_.path();
  const Tree before = {{"Звезда.mp3", File("root's")},
                       {"Альбом.mp3", Folder()},
                       {"Луна.mp3", File("nobody's")},
                       {"probe", File("")}};
  if (const std::string cannot = folder_.Make(before); !cannot.empty()) GTEST_SKIP() << cannot;
  // Writable by all, so that protected_hardlinks lets nobody link to root's file.
  std::error_code error;
  fs::permissions(
      path / "Звезда.mp3",
      fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec,
      error);
  fs::permissions(path / "probe", fs::perms::all, error);
  fs::permissions(path / "Альбом.mp3", fs::perms::all, error);
  if (error || ::chown((path / "Луна.mp3").c_str(), kNobody, kNobody) != 0 ||
      ::chmod(path.c_str(), 01777) != 0) {
    // Also where the share's one login is not root: the server then gives nothing away.
    GTEST_SKIP() << "this file system keeps no owners or permissions, or does not let the "
                    "tests' user give an entry to another";
  }
  ProgramOptions as_nobody;
  as_nobody.as_nobody_when_root = true;
  as_nobody.arguments = {"-f", "probe"};
  const ProgramRun probed = RunProgram("/usr/bin/rm", path, as_nobody);
  if (!fs::exists(path / "probe")) {
    GTEST_SKIP() << "this file system lets nobody remove root's entries from a sticky folder";
  }
  if (!probed.start_failure.empty()) {
    MP3TRANSLIT_SKIP_OR_FAIL << probed.start_failure;
  }
  as_nobody.arguments.clear();

  RunSilently(GetParam(), path, as_nobody);
  Tree after = before;
  after.erase("Луна.mp3");
  after["Luna.mp3"] = File("nobody's");
  ExpectFolder(after, "the run as nobody");
  EXPECT_EQ(fs::hard_link_count(path / "Звезда.mp3"), 1U);
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, StickyFolderTest, testing::ValuesIn(kPrograms),
                         testing::PrintToStringParamName());

// Entries whose status 32-bit types cannot hold: dated after 2038 (time_t), larger than 2 GiB
// (off_t). A build with those types fails every fstatat on them with EOVERFLOW, and with it the
// check before the old name goes and the undo of a link: such an entry was left with both names.
// They are made, and looked at, by the system's own tools, whatever types this test has.
struct OutsizedEntry {
  const char* name;
  std::vector<std::string> make;  // a tool and its arguments, the entry's name to follow
  const char* outsized;           // stat(1)'s format of what it makes 2^31 or more
};

const auto kOutsizedEntries = std::to_array<OutsizedEntry>({
    {"DatedAfter2038", {"/usr/bin/touch", "-m", "-d", "2040-01-01 00:00:00 UTC"}, "%Y"},
    // Sparse: no disk space is used.
    {"LargerThan2GiB", {"/usr/bin/truncate", "-s", "3G"}, "%s"},
});

void PrintTo(const OutsizedEntry& entry, std::ostream* out) { *out << entry.name; }

class OutsizedEntryTest : public ProgramTest,
                          public testing::TestWithParam<std::tuple<OutsizedEntry, Program>> {
 protected:
  // Runs a tool of the system in the folder; its output, or "" after noting why it failed.
  [[nodiscard]] std::string RunTool(std::vector<std::string> command) const {
    ProgramOptions options;
    options.arguments.assign(command.begin() + 1, command.end());
    const ProgramRun run = RunProgram(command.front(), folder_.path(), options);
    if (run.exited && run.exit_status == 0) return run.out;
    ADD_FAILURE() << command.front() << ": " << Describe(run);
    return "";
  }
  // Size and modification time, as stat(1) prints them. (Not the link count: FUSE file systems
  // may show it as it was before the old name went.)
  [[nodiscard]] std::string StatusOf(const std::string& name) const {
    return RunTool({"/usr/bin/stat", "-c", "%s %Y", "--", name});
  }
};

TEST_P(OutsizedEntryTest, IsRenamedWithItsStatusAndASecondRunChangesNothing) {
  const auto& [outsized, program] = GetParam();
  folder_.AddFile("Звезда.mp3", "star");
  folder_.AddFile("Луна.mp3", "moon");
  std::vector<std::string> make = outsized.make;
  make.emplace_back("Звезда.mp3");
  ProgramOptions options;
  options.arguments.assign(make.begin() + 1, make.end());
  const ProgramRun made = RunProgram(make.front(), folder_.path(), options);
  if (!made.start_failure.empty()) {
    MP3TRANSLIT_SKIP_OR_FAIL << "no " << make.front() << ": " << made.start_failure;
  }
  // bindfs, as mounted here, keeps no time it is given: touch succeeds, and the time stays.
  const std::string shown = RunTool({"/usr/bin/stat", "-c", outsized.outsized, "Звезда.mp3"});
  if (!made.exited || made.exit_status != 0 || shown.empty() ||
      std::stoll(shown) < (std::int64_t{1} << 31)) {
    GTEST_SKIP() << "this file system cannot hold the entry: " << Describe(made) << "stat -c "
                 << outsized.outsized << ": " << shown;
  }
  const std::string status = StatusOf("Звезда.mp3");
  ASSERT_FALSE(status.empty());

  const std::vector<std::string> renamed = {"Luna.mp3", "Zvezda.mp3"};
  for (const char* run : {"the first run", "the second run"}) {
    SCOPED_TRACE(run);
    RunSilently(program, folder_.path());
    std::vector<std::string> names = folder_.ListingOrder();
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, renamed);
    EXPECT_EQ(StatusOf("Zvezda.mp3"), status);
    EXPECT_EQ(RunTool({"/usr/bin/head", "-c", "4", "--", "Zvezda.mp3"}), "star");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRenamePath, OutsizedEntryTest,
                         testing::Combine(testing::ValuesIn(kOutsizedEntries),
                                          testing::ValuesIn(kPrograms)),
                         [](const auto& param) {
                           return ParamName(std::get<0>(param.param).name,
                                            std::get<1>(param.param));
                         });

// Exhausted memory: the program is run under address-space limits in small steps, from the
// smallest under which the system can begin to start it up to one under which it finishes, over a
// folder whose names need a megabyte. Under every limit it must either finish, or say that memory
// ran out with nothing renamed: never end by a signal, never rename some entries and give up.
class OutOfMemoryTest : public ProgramTest, public testing::TestWithParam<Program> {};

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * kKiB;
// Fine enough to land several times in every stretch where a different allocation is the one to
// fail (each a few pages wide at least), coarse enough for a few seconds in all.
constexpr std::uint64_t kLimitStep = 16 * kKiB;
// What the names of the test folder take in memory, each held twice (the name and its Latin form):
// many times the listing buffer, so that memory runs out at many points of the listing.
constexpr std::uint64_t kNamesNeed = kMiB;

ProgramRun RunLimited(const Program& program, const fs::path& folder, std::uint64_t limit) {
  ProgramOptions options;
  options.address_space_limit = limit;
  return RunProgram(program.path, folder, options);
}

// The smallest limit (to a step) under which the run ends by an exit of its own. Below it the
// kernel cannot even map the program and its dynamic loader, and kills the process in execve with
// SIGSEGV before any of their code runs; that signal tells nothing about the program. 0 when no
// limit up to 1 TiB lets it exit.
std::uint64_t SmallestLimitThatExits(const Program& program, const fs::path& folder) {
  std::uint64_t exits = kMiB;
  while (!RunLimited(program, folder, exits).exited) {
    if (exits >= std::uint64_t{1} << 40) return 0;
    exits *= 2;
  }
  std::uint64_t killed = 0;
  while (exits - killed > kLimitStep) {
    const std::uint64_t middle = killed + (exits - killed) / 2;
    (RunLimited(program, folder, middle).exited ? exits : killed) = middle;
  }
  return exits;
}

enum class Outcome { kNotStarted, kOutOfMemory, kFinished, kAnythingElse };

Outcome Judge(const ProgramRun& run) {
  // execve refused the limit, or the dynamic loader could not map or relocate the libraries: it
  // says why and exits 127, a status the program itself never uses.
  if (!run.start_failure.empty() || (run.exited && run.exit_status == 127 && run.out.empty())) {
    return Outcome::kNotStarted;
  }
  if (run.SucceededSilently()) return Outcome::kFinished;
  if (run.exited && run.exit_status == 1 && run.out.empty() &&
      run.err == "mp3translit: Out of memory\n") {
    return Outcome::kOutOfMemory;
  }
  return Outcome::kAnythingElse;
}

std::vector<std::string> SortedNames(const TempFolder& folder) {
  std::vector<std::string> names = folder.ListingOrder();
  std::sort(names.begin(), names.end());
  return names;
}

TEST_P(OutOfMemoryTest, UnderEveryLimitFinishesOrReportsItWithNothingRenamed) {
#ifdef MP3TRANSLIT_SANITIZERS
  GTEST_SKIP() << "AddressSanitizer reserves far more address space than RLIMIT_AS allows, so "
                  "the limit cannot be set to run out while the folder is listed";
#endif
  if (testing_support::UnderEmulator() && !testing_support::AddressSpaceLimitsHold()) {
    GTEST_SKIP() << "the program runs under qemu-user, which does not apply RLIMIT_AS";
  }
  const Program& program = GetParam();
  const TempFolder empty;
  const std::uint64_t lowest = SmallestLimitThatExits(program, empty.path());
  ASSERT_NE(lowest, 0U) << "the program never exited under a limited address space";

  // Names as long as a name can be whose Latin form has the same length: each one is held twice.
  Tree before;
  Tree renamed;
  std::uint64_t held = 0;
  for (int i = 0; held < kNamesNeed; ++i) {
    const std::string number = std::to_string(10000 + i) + " ";
    const std::string name = number + "Ж" + Repeat("ж", 121) + ".mp3";
    before[name] = File("");
    renamed[number + "Zh" + Repeat("zh", 121) + ".mp3"] = File("");
    held += 2 * name.size();
  }
  if (const std::string cannot = folder_.Make(before); !cannot.empty()) GTEST_SKIP() << cannot;
  std::vector<std::string> names_before;
  for (const auto& [name, entry] : before) names_before.push_back(name);

  // Each step runs out at a later allocation: the listing buffer, the lists as they grow, the work
  // strings; the runtime's own start-up allocations at the lowest limits.
  std::uint64_t started_at = 0;
  int out_of_memory_runs = 0;
  for (std::uint64_t limit = lowest;; limit += kLimitStep) {
    ASSERT_LT(limit, lowest + 64 * kNamesNeed) << "the program never finished";
    SCOPED_TRACE("limit " + std::to_string(limit) + " bytes; the run first exited under " +
                 std::to_string(lowest));
    const ProgramRun run = RunLimited(program, folder_.path(), limit);
    const Outcome outcome = Judge(run);
    ASSERT_TRUE(outcome != Outcome::kAnythingElse)
        << "neither finished nor reported that memory ran out\n"
        << Describe(run);
    if (outcome == Outcome::kFinished) break;
    ASSERT_FALSE(outcome == Outcome::kNotStarted && started_at != 0)
        << "did not start, having started under " << started_at << " bytes\n"
        << Describe(run);
    if (outcome == Outcome::kNotStarted) continue;
    ++out_of_memory_runs;
    if (started_at == 0) started_at = limit;
    // Names only: the files are empty, and a rename would show as a name.
    ASSERT_TRUE(SortedNames(folder_) == names_before) << "entries were renamed by a run that\n"
                                                      << Describe(run);
  }
  EXPECT_GE(out_of_memory_runs, 8) << "memory ran out under too few limits to show anything";
  ExpectFolder(renamed, "the run under the first limit that was enough");
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, OutOfMemoryTest, testing::ValuesIn(kPrograms),
                         testing::PrintToStringParamName());

// The kernel without the memory to open the folder or for a read of its listing (the test
// build fails the one or the other with ENOMEM): the run ends as memory running out does, and not
// as a folder that cannot be listed or that ends there; with -r, a subfolder's too.
struct ListingOutOfMemoryCase {
  const char* test_name;
  const char* fails_at;  // MP3TRANSLIT_TEST_OUT_OF_MEMORY_AT
  std::vector<std::string> arguments;
  std::string names_in = {};  // the subfolder that holds the names, or "" for the folder run in
};

void PrintTo(const ListingOutOfMemoryCase& c, std::ostream* out) { *out << c.test_name; }

const std::array<ListingOutOfMemoryCase, 7> kListingOutOfMemoryCases{{
    {"SecondReadOfTheListing", "listing", {}},
    {"OpeningTheWorkingFolder", "open", {}},
    {"OpeningAFolderNamed", "open", {"."}},
    {"OpeningAFolderNamedVerbosely", "open", {"-v", "-r", "."}},
    // Checked, then gone short of memory when its turn comes.
    {"OpeningAFolderNamedAfterItsCheck", "open:2", {"-v", "."}},
    // The working folder's listing is read twice (its entries, then its end).
    {"OpeningASubfolder", "open:2", {"-r"}, "Диск"},
    {"ReadingASubfoldersListing", "listing:3", {"-r"}, "Диск"},
}};

class ListingOutOfMemory : public testing::TestWithParam<ListingOutOfMemoryCase> {};

TEST_P(ListingOutOfMemory, EndsAsMemoryRunningOutDoesWithNothingRenamed) {
  const TempFolder folder;
  // Long names: one read of the listing holds a few hundred, far from all.
  Tree before;
  const std::string& names_in = GetParam().names_in;
  if (!names_in.empty()) before[names_in] = Folder();
  for (int i = 0; i < 1000; ++i) {
    const std::string name = std::to_string(1000 + i) + " Звезда" + Repeat("_", 180) + ".mp3";
    before[names_in.empty() ? name : names_in + "/" + name] = File("star");
  }
  ASSERT_EQ(folder.Make(before), "");
  ProgramOptions options;
  options.arguments = GetParam().arguments;
  options.environment = {std::string("MP3TRANSLIT_TEST_OUT_OF_MEMORY_AT=") + GetParam().fails_at};
  const ProgramRun run =
      RunProgram(MP3TRANSLIT_PROGRAM_LISTING_OUT_OF_MEMORY, folder.path(), options);
  EXPECT_TRUE(run.exited && run.exit_status == 1) << Describe(run);
  EXPECT_EQ(run.err, "mp3translit: Out of memory\n");
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(folder.Read() == before) << Describe(folder.Read());
}

INSTANTIATE_TEST_SUITE_P(Cases, ListingOutOfMemory, testing::ValuesIn(kListingOutOfMemoryCases),
                         testing::PrintToStringParamName());

#endif  // _WIN32

}  // namespace
