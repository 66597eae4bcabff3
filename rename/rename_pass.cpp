#include "rename_pass.h"

#include <string>

void RenamePairs(const NameList& FoundNames, const NameList& LatinNames,
                 platform::WorkingFolder& folder) {
  // Room for the longest names is made before the first rename, so the pass itself never
  // allocates: running out of memory can stop the run only while nothing has been renamed.
  std::string from;
  std::string to;
  from.reserve(FoundNames.LongestSize());
  to.reserve(LatinNames.LongestSize());

  auto latin = LatinNames.begin();
  for (const std::string_view found : FoundNames) {
    if (latin == LatinNames.end()) return;
    const std::string_view latin_name = *latin++;
    // A name without Russian letters is already its own Latin form: nothing to ask the disk.
    if (found == latin_name) continue;
    from.assign(found);
    to.assign(latin_name);
    // The outcome does not matter here: a taken or refused name leaves the entry as it was.
    (void)folder.RenameWithoutReplacing(from, to);
  }
}
