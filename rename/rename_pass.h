#pragma once

#include "name_list.h"
#include "platform.h"

// Visits the pairs in list order and gives the entry FoundNames[i] the name LatinNames[i] unless
// that name is taken, seeing the renames made before it. Renames only as
// WorkingFolder::RenameWithoutReplacing promises; a refused rename is passed over and the pass goes
// on. Allocates before the first rename only.
void RenamePairs(const NameList& FoundNames, const NameList& LatinNames,
                 platform::WorkingFolder& folder);
