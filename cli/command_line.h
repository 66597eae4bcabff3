#pragma once

#include <string>
#include <vector>

#include "schemes.h"

// What the command line asks for.
struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kListSchemes, kUsageError };
  Action action = Action::kRun;
  bool dry_run = false;
  bool verbose = false;
  bool recursive = false;
  bool all = false;                     // every entry, folders included, whatever its name
  Scheme scheme = Scheme::kClassic;     // how names are written in Latin
  std::vector<std::string> extensions;  // in small ASCII letters, without the dot; none: mp3
  bool notify = false;                  // Linux only: a desktop notification says what was done
  bool progress = false;                // the progress on standard error, terminal or not
  std::vector<std::string> folders;     // the operands, in order
  std::string error;                    // for kUsageError: what is wrong, naming it
};

// Reads `arguments` (the program's name first, then what it was given, as UTF-8) the GNU way:
// options and folders in any order, "--" ending the options, long options abbreviated where
// that is unambiguous. On Windows "/?" asks for the help too.
void ParseCommandLine(const std::vector<std::string>& arguments, CommandLine& command_line);

// Sets `text` to what --help shows.
void HelpText(std::string& text);

// Sets `text` to what --list-schemes shows: one line per scheme, its name, what it is, and Щука in
// it.
void SchemeListText(std::string& text);

// Sets `text` to what --version shows: the name and version, where the build comes from, and
// the copyright.
void VersionText(std::string& text);

// Sets `text` to the lines a usage error shows: `error` and how to get the help.
void UsageErrorText(const std::string& error, std::string& text);
