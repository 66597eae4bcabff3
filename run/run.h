#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "progress.h"
#include "report.h"
#include "schemes.h"

// True when `name` ends in ".mp3" in any mix of ASCII letter case.
bool IsMp3Name(std::string_view name);

// True when `name` ends in "." and `extension` (in small ASCII letters), in any mix of ASCII
// letter case.
bool HasExtension(std::string_view name, std::string_view extension);

// How a run ended.
enum class RunEnd {
  kFinished,     // every folder listed to its end had every rename tried; the others were told
  kOutOfMemory,  // the system had no memory to list a folder; nothing was renamed in that one
};

// What the options ask of a run.
struct RunSettings {
  bool dry_run = false;    // rename nothing; the report tells what a run would do
  bool recursive = false;  // every subfolder too, never through a symbolic link
  Scheme scheme = Scheme::kClassic;
  bool all = false;                          // every entry, folders included, whatever its name
  std::vector<std::string> extensions = {};  // the entries renamed, by HasExtension; none: ".mp3"
  Progress* progress = nullptr;              // told of every folder and entry done, if given
};

// Why the folder at `path` cannot be opened or its listing begun, or kNone when it can: every
// folder named is checked before the first rename anywhere.
platform::OpenFailure CheckFolder(const std::string& path);

// Does each folder of `folders` in turn, or the working folder when there is none, as a run in
// the working folder does, telling `report` about every entry. With `recursive`, each folder is
// listed whole and renamed in before its subfolders are done, and a subfolder renamed is entered
// under its new name. Allocates only before the first rename in each folder, so memory running
// out leaves the folder it happens in untouched; the folders done before it keep their renames.
// Folders are held open one per level below a folder named, so a tree deeper than the
// descriptors the process may hold has its deepest subfolders reported as not listed. A folder
// whose listing fails partway is reported as not listed, with nothing renamed in it and none of
// its subfolders done. A listing the system had no memory for ends the whole run there, with
// nothing renamed in that folder.
[[nodiscard]] RunEnd RunFolders(const std::vector<std::string>& folders,
                                const RunSettings& settings, Report& report);
