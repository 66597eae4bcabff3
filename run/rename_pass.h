#pragma once

#include <vector>

#include "name_list.h"
#include "platform.h"
#include "progress.h"

// Visits the pairs in list order and gives the entry FoundNames[i] the name LatinNames[i] unless
// that name is taken, seeing the renames made before it. Renames only as
// Folder::RenameWithoutReplacing promises, handing the folder a batch of pairs at a time
// (Folder::RenameAll), which on a share renames several at once; a refused rename is passed over
// and the pass goes on. Each rename is told, in list order, once its batch has ended (Ended in
// rename_pass.cpp). Allocates before the first rename only. Where `outcomes` is given, it is set to
// one outcome per pair (kRenamed for a pair of equal names, which needs nothing done), a failure
// told by its cause where a look afterwards finds one. With `preview`, nothing is renamed and each
// outcome is what Folder::PreviewRename foresees. Where `progress` is given, it is told of every
// pair done, on this thread, in list order, as soon as its batch has ended.
void RenamePairs(const NameList& FoundNames, const NameList& LatinNames, platform::Folder& folder,
                 std::vector<platform::RenameOutcome>* outcomes = nullptr, bool preview = false,
                 Progress* progress = nullptr);
