#include "i18n.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <langinfo.h>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#endif

#include <array>
#include <cstring>
#include <string_view>

#ifndef MP3TRANSLIT_LOCALE_DIR
#define MP3TRANSLIT_LOCALE_DIR "/usr/local/share/locale"  // NOLINT(cppcoreguidelines-macro-usage)
#endif

namespace i18n {
namespace {

constexpr const char* kDomain = "mp3translit";

#ifndef _WIN32
// The catalogs of a program installed as PREFIX/bin/mp3translit, for any prefix: a ~/.local
// install, and the build tree (build/cli/mp3translit, build/share/locale), find their own. Fixed
// buffers: this runs before anything else, where memory may be as short as anywhere.
bool CatalogsBesideProgram(std::array<char, 4096>& folder) {
  const ssize_t length = ::readlink("/proc/self/exe", folder.data(), folder.size() - 1);
  if (length <= 0) return false;
  folder[static_cast<std::size_t>(length)] = '\0';
  // Two levels up: from PREFIX/bin/mp3translit to PREFIX.
  for (int level = 0; level < 2; ++level) {
    char* slash = std::strrchr(folder.data(), '/');
    if (slash == nullptr) return false;
    *slash = '\0';
  }
  constexpr std::string_view kLocale = "/share/locale";
  const std::size_t end = std::strlen(folder.data());
  if (end + kLocale.size() + 1 > folder.size()) return false;
  kLocale.copy(folder.data() + end, kLocale.size());
  folder[end + kLocale.size()] = '\0';
  // A program copied on its own elsewhere (/tmp/mp3translit) has no catalogs beside it, and the
  // installed ones are still its own.
  struct stat status {};
  return ::stat(folder.data(), &status) == 0 && S_ISDIR(status.st_mode);
}

// True where the environment asks for the messages as they are written: the locale setlocale
// would choose for LC_MESSAGES is "C" or "POSIX", where gettext ignores LANGUAGE, or "C.UTF-8"
// and its like without LANGUAGE, for which no catalog is made. Then neither the locale nor the
// catalog is looked for: loading them costs a run over an album a tenth of its time (the locale
// archive, the alias table, the character sets' table, the catalog's folder and three misses).
bool AsksForMessagesAsWritten() {
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    name = std::getenv(variable);  // NOLINT(concurrency-mt-unsafe): before any thread
    if (name != nullptr && *name != '\0') break;
    name = nullptr;
  }
  if (name == nullptr) return true;
  const std::string_view locale = name;
  if (locale == "C" || locale == "POSIX") return true;
  if (!locale.starts_with("C.")) return false;
  const char* language = std::getenv("LANGUAGE");  // NOLINT(concurrency-mt-unsafe): as above
  return language == nullptr || *language == '\0';
}

// Whether a catalog was bound: until then gettext would give every message as written, and is
// not asked (it would read the environment again and take its lock for every message).
bool catalog_bound = false;
#endif

}  // namespace

#ifndef _WIN32
void UseUsersLanguage() {
  if (AsksForMessagesAsWritten()) return;
  // Only LC_MESSAGES: LC_ALL would change LC_CTYPE, and with it how the C library reads names
  // (and LC_COLLATE, LC_NUMERIC, the numbers' digits).
  if (std::setlocale(LC_MESSAGES, "") == nullptr) return;
  // Linked whole (MP3TRANSLIT_LINK_WHOLE), the C library loads only the categories of a locale
  // whose data the program refers to, and gettext's own lookups do not count: without this
  // reference LC_MESSAGES stays "C" and every message would be given as written.
  (void)::nl_langinfo(YESEXPR);
  std::array<char, 4096> folder{};
  (void)::bindtextdomain(kDomain,
                         CatalogsBesideProgram(folder) ? folder.data() : MP3TRANSLIT_LOCALE_DIR);
  // With LC_CTYPE "C" gettext would turn every Cyrillic letter into "?": the messages' charset
  // is the one every line is written in, UTF-8.
  (void)::bind_textdomain_codeset(kDomain, "UTF-8");
  // The C library's own messages (strerror's, in "write error: ...") likewise: it would spell
  // them in Latin letters for LC_CTYPE "C" ("Na ustrojstve ne ostalos`...").
  (void)::bind_textdomain_codeset("libc", "UTF-8");
  (void)::textdomain(kDomain);
  catalog_bound = true;
}

const char* Translate(const char* message) {
  return catalog_bound ? ::dgettext(kDomain, message) : message;
}

// As gettext answers where no catalog has the message: the singular for 1, the plural otherwise.
const char* TranslatePlural(const char* singular, const char* plural, std::size_t count) {
  if (!catalog_bound) return count == 1 ? singular : plural;
  return ::dngettext(kDomain, singular, plural, static_cast<unsigned long>(count));
}
#else
// mingw-w64 has no libintl: the build makes the Russian translations of po/ru.po into a table
// (i18n/po_table.py), used where the user's Windows speaks Russian.
namespace {

struct Translation {
  const char* message;
  const char* plural;                // nullptr for a message without plural forms
  std::array<const char*, 3> forms;  // Russian's three plural forms, or the one translation
};

constexpr Translation kRussian[] = {
#include "ru_table.inc"
};

bool russian = false;

// Russian's plural rule, as ru.po's Plural-Forms header says it.
std::size_t RussianForm(std::size_t n) {
  if (n % 10 == 1 && n % 100 != 11) return 0;
  if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 10 || n % 100 >= 20)) return 1;
  return 2;
}

const Translation* RussianOf(const char* message) {
  for (const Translation& translation : kRussian) {
    if (std::strcmp(translation.message, message) == 0) return &translation;
  }
  return nullptr;
}

}  // namespace

void UseUsersLanguage() {
  // The language of Windows' own menus and boxes, which the user chose, rather than the
  // formats of the region.
  russian = PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_RUSSIAN;
}

const char* Translate(const char* message) {
  const Translation* translation = russian ? RussianOf(message) : nullptr;
  return translation != nullptr && translation->plural == nullptr ? translation->forms[0] : message;
}

const char* TranslatePlural(const char* singular, const char* plural, std::size_t count) {
  const Translation* translation = russian ? RussianOf(singular) : nullptr;
  if (translation == nullptr || translation->plural == nullptr) {
    return count == 1 ? singular : plural;
  }
  const char* form = translation->forms[RussianForm(count)];
  return form != nullptr ? form : plural;
}
#endif

void Format(std::string_view pattern, std::initializer_list<std::string_view> values,
            std::string& text) {
  text.clear();
  std::size_t next = 0;
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    if (pattern[at] != '%' || at + 1 == pattern.size()) {
      text += pattern[at];
      continue;
    }
    if (pattern[at + 1] == '%') {
      text += '%';
      ++at;
      continue;
    }
    std::size_t index = next;
    std::size_t conversion = at + 1;
    // %N$s: the Nth value, 1 to 9.
    if (conversion + 2 < pattern.size() && pattern[conversion] >= '1' &&
        pattern[conversion] <= '9' && pattern[conversion + 1] == '$') {
      index = static_cast<std::size_t>(pattern[conversion] - '1');
      conversion += 2;
    }
    if (pattern[conversion] != 's') {
      text += pattern[at];
      continue;
    }
    if (index < values.size()) text += *(values.begin() + index);
    if (index == next) ++next;
    at = conversion;
  }
}

}  // namespace i18n
