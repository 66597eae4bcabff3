#include "rename_pass.h"

#include <algorithm>
#include <cstddef>

void RenamePairs(const NameList& FoundNames, const NameList& LatinNames,
                 platform::WorkingFolder& folder) {
  const std::size_t pairs = std::min(FoundNames.size(), LatinNames.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    // A name without Russian letters is already its own Latin form: nothing to ask the disk.
    if (FoundNames[i] == LatinNames[i]) continue;
    // The outcome does not matter here: a taken or refused name leaves the entry as it was.
    (void)folder.RenameWithoutReplacing(FoundNames[i], LatinNames[i]);
  }
}
