#include "run.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <utility>

#include "name_list.h"
#include "platform.h"
#include "rename_pass.h"
#include "translit.h"

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// A folder listed and renamed in, whose subfolders are still to be done.
struct Level {
  std::unique_ptr<platform::WorkingFolder> folder;
  std::string shown;
  NameList open_names;   // each subfolder's name as it is now
  NameList shown_names;  // and as it is shown: with --dry-run, the name a real run gives it
  std::size_t next = 0;  // the next subfolder to do
};

EntryOutcome EntryOutcomeOf(platform::RenameOutcome outcome) {
  switch (outcome) {
    case platform::RenameOutcome::kRenamed:
      return EntryOutcome::kRenamed;
    case platform::RenameOutcome::kNameTaken:
      return EntryOutcome::kNameTaken;
    case platform::RenameOutcome::kNameTooLong:
      return EntryOutcome::kNameTooLong;
    case platform::RenameOutcome::kNotPermitted:
      return EntryOutcome::kNotPermitted;
    case platform::RenameOutcome::kGone:
      return EntryOutcome::kGone;
    case platform::RenameOutcome::kFailed:
      return EntryOutcome::kFailed;
  }
  return EntryOutcome::kFailed;
}

// For each pair, the nearest pair before it whose Latin name is the same to the file system
// (in any letter case, on Windows), or kNone.
std::vector<std::size_t> EarlierWithSameName(const NameList& LatinNames) {
  NameList keys;
  std::string key;
  for (std::size_t i = 0; i < LatinNames.Size(); ++i) {
    platform::NameKey(LatinNames[i], key);
    keys.Append(key);
  }
  std::vector<std::size_t> order(keys.Size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<std::size_t> earlier(keys.Size(), kNone);
  for (std::size_t k = 1; k < order.size(); ++k) {
    if (keys[order[k]] == keys[order[k - 1]]) earlier[order[k]] = order[k - 1];
  }
  return earlier;
}

// Tells `report` what became of each pair, and leaves in `outcomes` kRenamed only for the
// entries renamed (or, previewed, to be renamed). A name that an earlier entry of the folder has
// taken meanwhile is taken by that entry, not by something that was there: the real run finds
// it taken, the preview finds it free on disk; both say why it is kept alike.
void TellOutcomes(const NameList& FoundNames, const NameList& LatinNames,
                  const std::vector<std::size_t>& earlier,
                  std::vector<platform::RenameOutcome>& outcomes, Report& report) {
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (FoundNames[i] == LatinNames[i]) {
      outcomes[i] = platform::RenameOutcome::kFailed;  // not renamed: not a subfolder's new name
      if (!IsValidUtf8(FoundNames[i]))
        report.Entry(FoundNames[i], LatinNames[i], EntryOutcome::kNotUtf8);
      continue;
    }
    EntryOutcome outcome = EntryOutcomeOf(outcomes[i]);
    if (outcome == EntryOutcome::kRenamed || outcome == EntryOutcome::kNameTaken) {
      for (std::size_t j = earlier[i]; j != kNone; j = earlier[j]) {
        if (outcomes[j] != platform::RenameOutcome::kRenamed) continue;
        // A real run cannot have renamed both; only a preview says so, and the later one waits.
        if (outcome == EntryOutcome::kRenamed) outcomes[i] = platform::RenameOutcome::kNameTaken;
        outcome = EntryOutcome::kTakenByEarlierEntry;
        break;
      }
    }
    report.Entry(FoundNames[i], LatinNames[i], outcome);
  }
}

// Lists the level's folder whole, then renames (or previews) its ".mp3" entries and tells
// `report`; with --recursive, notes the subfolders to do next in `level`.
void DoFolder(Level& level, const RunSettings& settings, Report& report) {
  platform::WorkingFolder& folder = *level.folder;
  // Declared in this order so that they are released the other way round.
  std::string latin;
  std::string subfolder;
  NameList FoundNames;
  NameList LatinNames;
  NameList subfolders;
  std::vector<std::size_t> subfolder_pairs;  // for each subfolder, its pair or kNone

  // The whole listing comes before the first rename, so a renamed entry is never met again.
  std::string_view name;
  while (folder.NextName(name)) {
    const bool is_mp3 = IsMp3Name(name);
    if (settings.recursive) {
      subfolder.assign(name);
      if (folder.IsSubfolder(subfolder)) {
        subfolders.Append(name);
        subfolder_pairs.push_back(is_mp3 ? FoundNames.Size() : kNone);
      }
    }
    if (!is_mp3) continue;
    FoundNames.Append(name);
    TransliterateName(name, latin);
    LatinNames.Append(latin);
  }
  folder.EndListing();

  const bool wants_outcomes = report.WantsOutcomes() || settings.recursive;
  std::vector<platform::RenameOutcome> outcomes;
  std::vector<std::size_t> earlier;
  if (wants_outcomes) {
    earlier = EarlierWithSameName(LatinNames);
    outcomes.reserve(FoundNames.Size());
  }
  report.BeginFolder(level.shown, std::max(FoundNames.LongestSize(), LatinNames.LongestSize()));
  RenamePairs(FoundNames, LatinNames, folder, wants_outcomes ? &outcomes : nullptr,
              settings.dry_run);
  if (wants_outcomes) TellOutcomes(FoundNames, LatinNames, earlier, outcomes, report);
  report.EndFolder();

  for (std::size_t s = 0; s < subfolders.Size(); ++s) {
    const std::size_t pair = subfolder_pairs[s];
    const bool renamed = pair != kNone && outcomes[pair] == platform::RenameOutcome::kRenamed;
    level.shown_names.Append(renamed ? LatinNames[pair] : subfolders[s]);
    level.open_names.Append(renamed && !settings.dry_run ? LatinNames[pair] : subfolders[s]);
  }
}

// The folder `root`, shown as `shown`, and with --recursive every folder below it, depth first.
// The levels are kept on the heap, not on the stack of calls: a tree as deep as the
// descriptors allow must not overflow the stack.
void DoTree(std::unique_ptr<platform::WorkingFolder> root, std::string_view shown,
            const RunSettings& settings, Report& report) {
  std::vector<Level> levels;
  levels.push_back(Level{std::move(root), std::string(shown), {}, {}, 0});
  DoFolder(levels.back(), settings, report);
  std::string shown_child;
  while (!levels.empty()) {
    Level& top = levels.back();
    if (top.next == top.open_names.Size()) {
      levels.pop_back();
      continue;
    }
    const std::size_t next = top.next++;
    JoinShown(top.shown, top.shown_names[next], shown_child);
    auto child =
        std::make_unique<platform::WorkingFolder>(*top.folder, std::string(top.open_names[next]));
    if (!child->IsOpen()) {
      report.SubfolderFailed(shown_child, child->Failure());
      continue;
    }
    levels.push_back(Level{std::move(child), shown_child, {}, {}, 0});
    DoFolder(levels.back(), settings, report);
  }
}

}  // namespace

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
  Report silent(false, false);
  RunFolders({}, {}, silent);
}

platform::OpenFailure CheckFolder(const std::string& path) {
  if (path.empty()) return platform::OpenFailure::kMissing;
  const platform::WorkingFolder folder(path);
  return folder.Failure();
}

void RunFolders(const std::vector<std::string>& folders, const RunSettings& settings,
                Report& report) {
  report.Reserve(std::max<std::size_t>(folders.size(), 1));
  if (folders.empty()) {
    report.BeginNamedFolder(".");
    auto working = std::make_unique<platform::WorkingFolder>();
    if (!working->IsOpen()) return;
    DoTree(std::move(working), "", settings, report);
    return;
  }
  for (const std::string& path : folders) {
    report.BeginNamedFolder(path);
    auto folder = std::make_unique<platform::WorkingFolder>(path);
    // Checked before the first rename; a folder gone or changed since then is told, not fatal.
    if (!folder->IsOpen()) {
      report.NamedFolderFailed(folder->Failure());
      continue;
    }
    DoTree(std::move(folder), path, settings, report);
  }
}
