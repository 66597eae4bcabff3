#include "run.h"

#include <string>

#include "name_list.h"
#include "platform.h"
#include "rename_pass.h"
#include "translit.h"

bool IsMp3Name(std::string_view name) {
  constexpr std::string_view kExtension = ".mp3";
  if (name.size() < kExtension.size()) return false;
  const std::string_view tail = name.substr(name.size() - kExtension.size());
  for (std::size_t i = 0; i < kExtension.size(); ++i) {
    // ASCII folding only: the letters of other scripts must not pass for "mp3".
    const char folded =
        (tail[i] >= 'A' && tail[i] <= 'Z') ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
    if (folded != kExtension[i]) return false;
  }
  return true;
}

RunEnd RunInWorkingFolder() {
  // Declared in this order so that they are released the other way round: the lists first, the
  // open folder after them, the work string last.
  std::string latin;
  platform::WorkingFolder folder;
  // A listing the system had no memory for ends as memory running out here does, not as an
  // empty or a short folder: the run would otherwise seem whole with entries left out.
  if (!folder.IsOpen()) {
    return folder.ListingRanOutOfMemory() ? RunEnd::kOutOfMemory : RunEnd::kFinished;
  }
  NameList FoundNames;
  NameList LatinNames;

  // The whole listing comes before the first rename, so a renamed entry is never met again.
  std::string_view name;
  while (folder.NextName(name)) {
    if (!IsMp3Name(name)) continue;
    TransliterateName(name, latin);
    // A name without Russian letters is its own Latin form: there is nothing to rename, so it is
    // not held either (in a mixed collection, half the names).
    if (latin == name) continue;
    FoundNames.Append(name);
    LatinNames.Append(latin);
  }
  if (folder.ListingRanOutOfMemory()) return RunEnd::kOutOfMemory;
  RenamePairs(FoundNames, LatinNames, folder);
  return RunEnd::kFinished;
}
