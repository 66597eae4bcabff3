#include "command_line.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "i18n.h"
#include "report.h"

#ifndef MP3TRANSLIT_VERSION
#define MP3TRANSLIT_VERSION "unknown"  // NOLINT(cppcoreguidelines-macro-usage): set by CMake
#endif
#ifndef MP3TRANSLIT_ORIGIN
#define MP3TRANSLIT_ORIGIN "built from source"  // NOLINT(cppcoreguidelines-macro-usage): by CMake
#endif

namespace {

using i18n::Format;
using i18n::ToTranslate;
using i18n::Translate;

using Action = CommandLine::Action;

// Takes the argument of an option into `command_line`; false, with `error` saying why, when it is
// not one the option takes.
using TakeArgument = bool (*)(std::string_view argument, CommandLine& command_line,
                              std::string& error);

// One option: adding an option is adding a line here (and its flag to CommandLine).
struct OptionRow {
  const char* long_name;
  char short_name;  // '\0' for a long option only
  bool CommandLine::*flag;
  CommandLine::Action action;           // what the option asks instead of a run, or kRun
  const char* help;                     // in English, translated where the help is shown
  const char* argument_name = nullptr;  // for an option that takes an argument; translated too
  TakeArgument take = nullptr;
};

bool TakeScheme(std::string_view argument, CommandLine& command_line, std::string& error) {
  const std::optional<Scheme> scheme = FindScheme(argument);
  if (!scheme) {
    std::string escaped;
    AppendEscaped(argument, escaped);
    Format(Translate("unknown scheme '%s' (--list-schemes lists them)"), {escaped}, error);
    return false;
  }
  command_line.scheme = *scheme;
  return true;
}

// Extensions are compared in ASCII letter case only, as .mp3 always was: a letter of another
// script must not pass for a Latin one.
bool TakeExtensions(std::string_view argument, CommandLine& command_line, std::string& error) {
  for (std::string_view rest = argument;;) {
    const std::size_t comma = rest.find(',');
    std::string_view extension = rest.substr(0, comma);
    if (extension.starts_with('.')) extension.remove_prefix(1);
    if (extension.empty() || extension.find('/') != std::string_view::npos) {
      std::string escaped;
      AppendEscaped(argument, escaped);
      Format(Translate("no extension in '%s': -e takes EXT[,EXT...], as in mp3,flac"), {escaped},
             error);
      return false;
    }
    std::string& folded = command_line.extensions.emplace_back(extension);
    for (char& c : folded) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

constexpr auto kOptions = std::to_array<OptionRow>({
    {"dry-run", 'n', &CommandLine::dry_run, Action::kRun,
     ToTranslate("rename nothing; list what would be renamed and kept, and why")},
    {"verbose", 'v', &CommandLine::verbose, Action::kRun,
     ToTranslate("list what is renamed and what kept, and why")},
    {"recursive", 'r', &CommandLine::recursive, Action::kRun,
     ToTranslate("do every subfolder too (symbolic links are not followed)")},
    {"scheme", 's', nullptr, Action::kRun, ToTranslate("write names in the Latin of scheme NAME"),
     ToTranslate("NAME"), TakeScheme},
    {"list-schemes", '\0', nullptr, Action::kListSchemes, ToTranslate("list the schemes and exit")},
    {"extension", 'e', nullptr, Action::kRun,
     ToTranslate("rename the entries ending in .EXT, not .mp3 (EXT,EXT... too)"),
     ToTranslate("EXT"), TakeExtensions},
    {"all", 'a', &CommandLine::all, Action::kRun,
     ToTranslate("rename every entry, folders too, whatever its name")},
#ifndef _WIN32
    // For the file managers' entries, which have no terminal to write to. Windows has no
    // notification service of this kind; Send To there shows its message box as any run does.
    {"notify", '\0', &CommandLine::notify, Action::kRun,
     ToTranslate("when done, say what was done in a desktop notification")},
#endif
    {"progress", '\0', &CommandLine::progress, Action::kRun,
     ToTranslate("show the progress even where standard error is no terminal")},
    {"help", '\0', nullptr, Action::kHelp, ToTranslate("show this help and exit")},
    {"version", '\0', nullptr, Action::kVersion, ToTranslate("show the version and exit")},
});

// getopt_long's code for the option in row `i`: its short name, or for an option with a long
// name only, a number past every char.
int CodeOf(std::size_t i) {
  constexpr int kLongOnly = 256;
  return kOptions[i].short_name != '\0' ? kOptions[i].short_name : kLongOnly + static_cast<int>(i);
}

// Why getopt_long refused `argument`, in the words GNU tools use.
std::string RefusalOf(std::string_view argument, int short_option) {
  std::string refusal;
  if (!argument.starts_with("--")) {
    // A letter of another script is several bytes, of which getopt sees only the first.
    if (short_option <= ' ' || short_option >= 0x7F) {
      std::string escaped;
      AppendEscaped(argument, escaped);
      Format(Translate("unrecognized option '%s'"), {escaped}, refusal);
      return refusal;
    }
    const char letter = static_cast<char>(short_option);
    Format(Translate("invalid option -- '%s'"), {std::string_view(&letter, 1)}, refusal);
    return refusal;
  }
  const std::string_view name = argument.substr(2, argument.find('=') - 2);
  std::size_t matches = 0;
  bool exact = false;
  for (const OptionRow& option : kOptions) {
    const std::string_view long_name = option.long_name;
    if (long_name.starts_with(name)) ++matches;
    if (long_name == name) exact = true;
  }
  std::string escaped;
  AppendEscaped(argument, escaped);
  if (matches > 1 && !exact) {
    Format(Translate("option '%s' is ambiguous"), {escaped}, refusal);
  } else if (matches == 1 || exact) {
    Format(Translate("option '--%s' doesn't allow an argument"), {name}, refusal);
  } else {
    Format(Translate("unrecognized option '%s'"), {escaped}, refusal);
  }
  return refusal;
}

// Why an option that takes an argument has none: it is the last argument.
std::string MissingArgument(std::string_view argument, int short_option) {
  std::string missing;
  if (argument.starts_with("--")) {
    std::string escaped;
    AppendEscaped(argument.substr(0, argument.find('=')), escaped);
    Format(Translate("option '%s' requires an argument"), {escaped}, missing);
    return missing;
  }
  const char letter = static_cast<char>(short_option);
  Format(Translate("option requires an argument -- '%s'"), {std::string_view(&letter, 1)}, missing);
  return missing;
}

// The argument getopt_long refused last. It moves on to the next argument only after the last
// letter of a cluster such as "-vx", so a letter refused within one leaves it where it was.
std::string_view RefusedArgument(const std::vector<char*>& argv, int argc, int short_option) {
  const std::string_view previous = argv[static_cast<std::size_t>(optind) - 1];
  if (optind >= argc || previous.starts_with("--") || short_option == 0) return previous;
  const std::string_view current = argv[static_cast<std::size_t>(optind)];
  const bool in_current =
      current.starts_with('-') && !current.starts_with("--") &&
      current.find(static_cast<char>(short_option), 1) != std::string_view::npos;
  const bool in_previous =
      previous.starts_with('-') && !previous.starts_with("--") &&
      previous.find(static_cast<char>(short_option), 1) != std::string_view::npos;
  return in_current && !in_previous ? current : previous;
}

// The options as getopt_long takes them.
void GetoptTables(std::string& short_options, std::vector<option>& long_options) {
  // "-" first: every operand comes back in order as the option code 1, so that operands and
  // options mix as in GNU tools whatever the environment says; without it glibc's getopt stops
  // at the first operand where POSIXLY_CORRECT is set, and "a -n" would name a folder "-n".
  // ":" next: a missing argument comes back as ':', told apart from an unknown option.
  short_options = "-:";
  long_options.reserve(kOptions.size() + 1);
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    const OptionRow& row = kOptions[i];
    const bool takes_argument = row.take != nullptr;
    if (row.short_name != '\0') short_options += row.short_name;
    if (row.short_name != '\0' && takes_argument) short_options += ':';
    long_options.push_back(
        {row.long_name, takes_argument ? required_argument : no_argument, nullptr, CodeOf(i)});
  }
  long_options.push_back({nullptr, 0, nullptr, 0});
}

// Notes option `row` (with `argument`, for one that takes one) in `command_line`; false where that
// ends the parse: its argument is not one it takes.
bool TakeOption(const OptionRow& row, const char* argument, CommandLine& command_line) {
  if (row.take != nullptr && command_line.action == Action::kRun &&
      !row.take(argument, command_line, command_line.error)) {
    command_line.action = Action::kUsageError;
    return false;
  }
  if (row.flag != nullptr) command_line.*(row.flag) = true;
  if (row.action != Action::kRun && command_line.action == Action::kRun) {
    command_line.action = row.action;
  }
  return true;
}

}  // namespace

void ParseCommandLine(const std::vector<std::string>& arguments, CommandLine& command_line) {
  command_line = {};
  // getopt_long permutes its argv, so it gets copies of our own.
  std::vector<std::string> copies = arguments;
#ifdef _WIN32
  // Windows programs' own form of options, "/?" and the letters in either case: "/n" would
  // otherwise name the folder \n of the current drive, and a preview asked for so would rename
  // there. Before "--" only; such a folder is named .\n or \n instead.
  for (std::size_t i = 1; i < copies.size() && copies[i] != "--"; ++i) {
    std::string& argument = copies[i];
    if (argument == "/?") {
      argument = "--help";
    } else if (argument.size() == 2 && argument[0] == '/') {
      const char letter = static_cast<char>(argument[1] | 0x20);
      if (letter == 'n' || letter == 'v' || letter == 'r') argument = std::string("-") + letter;
    }
  }
#endif
  std::vector<char*> argv;
  argv.reserve(copies.size() + 1);
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::string short_options;
  std::vector<option> long_options;
  GetoptTables(short_options, long_options);

  // Our own messages, so that Windows can show them in its box as well.
  opterr = 0;
  optind = 0;  // 0, not 1: glibc then starts afresh, whatever an earlier parse left
  const int argc = static_cast<int>(copies.size());
  for (;;) {
    const int code =
        getopt_long(argc, argv.data(), short_options.c_str(), long_options.data(), nullptr);
    if (code == -1) break;
    if (code == 1) {
      command_line.folders.emplace_back(optarg);
      continue;
    }
    const OptionRow* found = nullptr;
    for (std::size_t i = 0; i < kOptions.size(); ++i) {
      if (code == CodeOf(i)) found = &kOptions[i];
    }
    // The first of --help, --version and --list-schemes wins, as in GNU tools, which act on it
    // when they meet it: what follows it is never read.
    if (found == nullptr) {
      if (command_line.action != Action::kRun) return;
      command_line.action = Action::kUsageError;
      // mingw's getopt_long gives ':' for "--help=all" as well: an option with "=" has its
      // argument, one it does not allow.
      const std::string_view last = argv[static_cast<std::size_t>(optind) - 1];
      const bool given = last.starts_with("--") && last.find('=') != std::string_view::npos;
      command_line.error = code == ':' && !given
                               ? MissingArgument(last, optopt)
                               : RefusalOf(RefusedArgument(argv, argc, optopt), optopt);
      return;
    }
    if (!TakeOption(*found, optarg, command_line)) return;
  }
  for (int i = optind; i < argc; ++i)
    command_line.folders.emplace_back(argv[static_cast<std::size_t>(i)]);
#ifdef _WIN32
  // "D:\" and "D:\Music\" in quotes reach the program as D:" and D:\Music": Windows' rules for
  // arguments read \" as a quote. No folder name holds a quote, so it is the `\` it replaced.
  for (std::string& folder : command_line.folders) {
    if (folder.size() < 2 || !folder.ends_with('"')) continue;
    folder.back() = '\\';
  }
#endif
}

void HelpText(std::string& text) {
  text = Translate(
      "Usage: mp3translit [OPTION]... [FOLDER]...\n"
      "Give every entry of each FOLDER (the current folder by default) whose name ends\n"
      "in .mp3 its name in Latin letters in place of Russian Cyrillic ones, unless that\n"
      "name is taken. Nothing is ever replaced, deleted or overwritten.\n");
  text += '\n';
  constexpr std::size_t kHelpColumn = 20;
  const auto add_option = [&](std::string left, const char* help) {
    // An option too long for the column has its help on a line of its own.
    if (left.size() + 2 > kHelpColumn) left += '\n';
    left.resize(left.back() == '\n' ? left.size() + kHelpColumn : kHelpColumn, ' ');
    text += left;
    text += Translate(help);
    text += '\n';
  };
  for (const OptionRow& option : kOptions) {
    std::string left = option.short_name != '\0' ? std::string("  -") + option.short_name + ", "
                                                 : std::string("      ");
    left += "--";
    left += option.long_name;
    if (option.argument_name != nullptr) {
      left += '=';
      left += Translate(option.argument_name);
    }
    add_option(left, option.help);
  }
  add_option("  --", ToTranslate("what follows is a folder, even if it begins with -"));
#ifdef _WIN32
  add_option("  /n, /v, /r", ToTranslate("the same as -n, -v, -r (a folder of such a name: .\\n)"));
  add_option("  /?", ToTranslate("the same as --help"));
#endif
  text += '\n';
  // TRANSLATORS: the words before ": OLD" are those of the lines themselves ("renamed",
  // "would rename", "kept", "would keep"), and the reasons those in parentheses on them.
  text += Translate(
      "With -n or -v, each entry is one line on standard output:\n"
      "  renamed: OLD -> NEW               would rename: OLD -> NEW\n"
      "  kept: OLD -> NEW (REASON)         would keep: OLD -> NEW (REASON)\n"
      "  kept: OLD (not valid UTF-8)       would keep: OLD (not valid UTF-8)\n"
      "REASON is one of: name taken; same Latin name as an earlier entry; too long for\n"
      "the file system; permission denied; no longer there; rename refused");
#ifdef _WIN32
  text += Translate(";\na link, which Wine's rename would follow");
#endif
  text += ".\n";
  text += Translate(
      "Control characters, backslashes and bytes that are not UTF-8 in names are shown\n"
      "as \\n, \\t, \\\\ and \\xHH; invisible format characters (the bidirectional\n"
      "controls among them) as \\u{202E}; the > of an arrow in a name as \\x3e, so that\n"
      "a line holds one \" -> \".\n");
  text += '\n';
  text += Translate(
      "Given any argument, a run that takes more than a second shows its progress on\n"
      "standard error when that is a terminal and standard output goes into no other\n"
      "program (with --progress, wherever they go, as lines ending in a carriage return\n"
      "where it is no terminal): folders and entries done, how many renamed, how many\n"
      "a second, and how many are left in the folder at hand.\n");
#ifdef _WIN32
  text +=
      Translate("Started from Explorer or Send To, a small window shows it after a few seconds.\n");
#else
  text += Translate(
      "With --notify, a notification shows it after a few seconds, and the last one\n"
      "takes its place.\n");
#endif
  text += '\n';
  text += Translate("The schemes of -s, each with Щука in it:\n");
  std::string schemes;
  SchemeListText(schemes);
  for (std::size_t line = 0; line < schemes.size();) {
    const std::size_t end = schemes.find('\n', line) + 1;
    text += "  ";
    text.append(schemes, line, end - line);
    line = end;
  }
  text += '\n';
  text += Translate(
      "Exit status: 0 when the run is done, 1 if memory ran out (nothing renamed in the\n"
      "folder then at hand) or standard output could not be written, 2 on a wrong\n"
      "option or a folder that cannot be listed (nothing renamed anywhere).\n");
}

void SchemeListText(std::string& text) {
  text.clear();
  std::string example;
  // Columns by characters, not bytes: Ŝuka is four wide.
  const auto width = [](std::string_view utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  const auto pad = [&text, &width](std::string_view cell, std::size_t column) {
    text += cell;
    text.append(column - std::min(width(cell), column - 1), ' ');
  };
  for (const SchemeName& entry : SchemeNames) {
    TransliterateName("Щука", entry.scheme, example);
    constexpr std::size_t kNameColumn = 13;
    constexpr std::size_t kExampleColumn = 10;
    pad(entry.name, kNameColumn);
    pad(example, kExampleColumn);
    // A literal's characters, which end in NUL as gettext needs.
    text += Translate(entry.description.data());
    text += '\n';
  }
}

void VersionText(std::string& text) {
  // The origin a package gives is in its own words; only the default one is translated.
  constexpr std::string_view kOrigin = MP3TRANSLIT_ORIGIN;
  const char* from_source = ToTranslate("built from source");
  text = "mp3translit " MP3TRANSLIT_VERSION "\n";
  text += kOrigin == from_source ? std::string_view(Translate(from_source)) : kOrigin;
  text += '\n';
  text += Translate(
      "Copyright (c) 2026 the mp3translit developers.\n"
      "License MIT: <https://opensource.org/licenses/MIT>.\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n");
}

void UsageErrorText(const std::string& error, std::string& text) {
  text = "mp3translit: " + error + "\n";
  text += Translate("Try 'mp3translit --help' for more information.");
  text += '\n';
}
