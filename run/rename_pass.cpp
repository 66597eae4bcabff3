#include "rename_pass.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

namespace {

using platform::Folder;
using platform::RenameOutcome;

// The pairs handed to the folder at once, and where each one's outcome goes.
struct Batch {
  std::array<std::string, Folder::kRenamesPerBatch> from;
  std::array<std::string, Folder::kRenamesPerBatch> to;
  std::array<std::size_t, Folder::kRenamesPerBatch> place{};
  std::array<RenameOutcome, Folder::kRenamesPerBatch> outcomes{};
  // How many pairs with nothing to rename came after each pair in the list, so that the progress
  // is told of them in list order too.
  std::array<std::size_t, Folder::kRenamesPerBatch> unchanged_after{};
  std::size_t size = 0;
};

// What became of one rename, told once it has ended; the renames of a batch end in any order,
// and are told here in list order.
void Ended(Folder& folder, const std::string& from, const std::string& to, std::size_t place,
           RenameOutcome outcome, std::vector<RenameOutcome>* outcomes, Progress* progress) {
  if (progress != nullptr) progress->EntryDone(outcome == RenameOutcome::kRenamed);
  if (outcomes == nullptr) return;
  // The two-step renames of file systems without the no-replace flag cannot always say why
  // they failed; a look afterwards, asking what the preview asks, mostly can.
  if (outcome == RenameOutcome::kFailed) {
    const RenameOutcome why = folder.PreviewRename(from, to);
    if (why != RenameOutcome::kRenamed) outcome = why;
  }
  (*outcomes)[place] = outcome;
}

void RenameBatch(Folder& folder, Batch& batch, std::vector<RenameOutcome>* outcomes,
                 Progress* progress) {
  const std::size_t size = batch.size;
  folder.RenameAll(std::span(batch.from).first(size), std::span(batch.to).first(size),
                   std::span(batch.outcomes).first(size));
  for (std::size_t k = 0; k < size; ++k) {
    Ended(folder, batch.from[k], batch.to[k], batch.place[k], batch.outcomes[k], outcomes,
          progress);
    for (; batch.unchanged_after[k] > 0; --batch.unchanged_after[k]) {
      if (progress != nullptr) progress->EntryDone(false);
    }
  }
  batch.size = 0;
}

}  // namespace

void RenamePairs(const NameList& FoundNames, const NameList& LatinNames, Folder& folder,
                 std::vector<RenameOutcome>* outcomes, bool preview, Progress* progress) {
  // Room for the longest names is made before the first rename, so the pass itself never
  // allocates: running out of memory can stop the run only while nothing has been renamed.
  Batch batch;
  for (std::string& from : batch.from) from.reserve(FoundNames.LongestSize());
  for (std::string& to : batch.to) to.reserve(LatinNames.LongestSize());

  const std::size_t pairs = std::min(FoundNames.Size(), LatinNames.Size());
  if (outcomes != nullptr) outcomes->assign(pairs, RenameOutcome::kRenamed);
  auto latin = LatinNames.begin();
  auto found = FoundNames.begin();
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::string_view found_name = *found++;
    const std::string_view latin_name = *latin++;
    // A name without Russian letters is already its own Latin form: nothing to ask the disk.
    if (found_name == latin_name) {
      if (batch.size > 0) {
        ++batch.unchanged_after[batch.size - 1];
      } else if (progress != nullptr) {
        progress->EntryDone(false);
      }
      continue;
    }
    std::string& from = batch.from[batch.size];
    std::string& to = batch.to[batch.size];
    from.assign(found_name);
    to.assign(latin_name);
    if (preview) {
      const RenameOutcome outcome = folder.PreviewRename(from, to);
      if (progress != nullptr) progress->EntryDone(outcome == RenameOutcome::kRenamed);
      if (outcomes != nullptr) (*outcomes)[i] = outcome;
      continue;
    }
    // A taken or refused name leaves the entry as it was; the pass goes on either way.
    batch.place[batch.size++] = i;
    if (batch.size == Folder::kRenamesPerBatch) RenameBatch(folder, batch, outcomes, progress);
  }
  if (batch.size > 0) RenameBatch(folder, batch, outcomes, progress);
}
