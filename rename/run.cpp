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

void RunInWorkingFolder() {
  // Declared in this order so that they are released the other way round: the lists first, the
  // open folder after them, the work string last.
  std::string latin;
  platform::WorkingFolder folder;
  if (!folder.IsOpen()) return;
  NameList FoundNames;
  NameList LatinNames;

  // The whole listing comes before the first rename, so a renamed entry is never met again.
  std::string_view name;
  while (folder.NextName(name)) {
    if (!IsMp3Name(name)) continue;
    FoundNames.Append(name);
    TransliterateName(name, latin);
    LatinNames.Append(latin);
  }
  RenamePairs(FoundNames, LatinNames, folder);
}
