#include "rename_pass.h"

#include <algorithm>
#include <string>

void RenamePairs(const NameList& FoundNames, const NameList& LatinNames, platform::Folder& folder,
                 std::vector<platform::RenameOutcome>* outcomes, bool preview, Progress* progress) {
  // Room for the longest names is made before the first rename, so the pass itself never
  // allocates: running out of memory can stop the run only while nothing has been renamed.
  std::string from;
  std::string to;
  from.reserve(FoundNames.LongestSize());
  to.reserve(LatinNames.LongestSize());

  const std::size_t pairs = std::min(FoundNames.Size(), LatinNames.Size());
  if (outcomes != nullptr) outcomes->assign(pairs, platform::RenameOutcome::kRenamed);
  auto latin = LatinNames.begin();
  auto found = FoundNames.begin();
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::string_view found_name = *found++;
    const std::string_view latin_name = *latin++;
    // A name without Russian letters is already its own Latin form: nothing to ask the disk.
    if (found_name == latin_name) {
      if (progress != nullptr) progress->EntryDone(false);
      continue;
    }
    from.assign(found_name);
    to.assign(latin_name);
    // A taken or refused name leaves the entry as it was; the pass goes on either way.
    platform::RenameOutcome outcome =
        preview ? folder.PreviewRename(from, to) : folder.RenameWithoutReplacing(from, to);
    if (progress != nullptr) progress->EntryDone(outcome == platform::RenameOutcome::kRenamed);
    if (outcomes == nullptr) continue;
    // The two-step renames of file systems without the no-replace flag cannot always say why
    // they failed; a look afterwards, asking what the preview asks, mostly can.
    if (outcome == platform::RenameOutcome::kFailed) {
      const platform::RenameOutcome why = folder.PreviewRename(from, to);
      if (why != platform::RenameOutcome::kRenamed) outcome = why;
    }
    (*outcomes)[i] = outcome;
  }
}
