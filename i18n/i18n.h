#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

// What a person reads, in their language: the messages come from the catalog of the
// "mp3translit" domain (GNU gettext) for the language LC_MESSAGES and LANGUAGE choose. Until
// UseUsersLanguage is called, and where no catalog has the message, every message is the English
// text it is written in, byte for byte.
namespace i18n {

// Chooses the user's language for messages, and only for messages: LC_CTYPE stays "C", so that
// names are read as the bytes they are whatever the locale. The catalog is looked for beside the
// program (`share/locale` next to its `bin/`), then under the prefix it was built for. Messages
// come out in UTF-8 in every locale. Allocates no C++ memory.
void UseUsersLanguage();

// `message` in the user's language. The text lives as long as the program.
const char* Translate(const char* message);

// The form of `singular` (with `plural`) that goes with `count` in the user's language: Russian
// has three, English two. The text lives as long as the program.
const char* TranslatePlural(const char* singular, const char* plural, std::size_t count);

// Marks `message` for the catalog's template where it is written, in a table that is translated
// later, where it is used.
constexpr const char* ToTranslate(const char* message) noexcept { return message; }

// Sets `text` to `pattern` with its %s filled in order by `values`, or %1$s, %2$s ... by the
// value of that number, as a translation may put them in another order; "%%" is one "%".
void Format(std::string_view pattern, std::initializer_list<std::string_view> values,
            std::string& text);

}  // namespace i18n
