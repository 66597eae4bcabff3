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
#include "schemes.h"
#include "translit.h"

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// A folder listed and renamed in, whose subfolders are still to be done.
struct Level {
  std::unique_ptr<platform::Folder> folder;
  std::string shown;
  std::vector<std::string> open_names;   // each subfolder's name as it is now
  std::vector<std::string> shown_names;  // and as shown: with --dry-run, what a real run gives it
  std::size_t next = 0;                  // the next subfolder to do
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
    case platform::RenameOutcome::kLinkFollowed:
      return EntryOutcome::kLinkFollowed;
    case platform::RenameOutcome::kFailed:
      return EntryOutcome::kFailed;
  }
  return EntryOutcome::kFailed;
}

// What the folders of a run are done with, kept from one folder to the next: a tree of a thousand
// folders would otherwise make and free every list and table a thousand times, and the C library
// would hand the larger ones back to the system at each free, to ask for them again.
struct Workspace {
  std::vector<std::string> keys;  // only the first latin_names.size() are in use
  std::vector<std::size_t> order;
  std::vector<std::size_t> earlier;
  std::vector<std::string_view> found_names;
  std::vector<std::string_view> latin_names;
  std::vector<platform::RenameOutcome> outcomes;
  std::string latin;
};

// Sets `earlier`, for each pair, to the nearest pair before it whose Latin name is the same to the
// file system (in any letter case, on Windows and where `ignores_case`), or kNone.
void EarlierWithSameName(const std::vector<std::string_view>& LatinNames, bool ignores_case,
                         Workspace& work) {
  std::vector<std::string>& keys = work.keys;
  const std::size_t count = LatinNames.size();
  // Grown, never shrunk: each key keeps its room for the next folder's.
  if (keys.size() < count) keys.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    platform::NameKey(LatinNames[i], keys[i]);
    if (!ignores_case) continue;
    for (char& c : keys[i]) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  std::vector<std::size_t>& order = work.order;
  order.resize(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  work.earlier.assign(count, kNone);
  for (std::size_t k = 1; k < count; ++k) {
    if (keys[order[k]] == keys[order[k - 1]]) work.earlier[order[k]] = order[k - 1];
  }
}

// Whether the folder's file system takes names that differ in letter case for one, asked of the
// first name listed whose form in swapped case the listing did not give (on a file system that
// tells them apart, both forms could be there).
bool IgnoresLetterCase(const platform::Folder& folder,
                       const std::vector<std::string_view>& FoundNames) {
  const auto swapped_is_listed = [&](std::string_view name) {
    return std::any_of(FoundNames.begin(), FoundNames.end(), [&](std::string_view other) {
      return other != name && other.size() == name.size() &&
             std::equal(other.begin(), other.end(), name.begin(), [](char a, char b) {
               const auto lower = [](char c) {
                 return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(a) == lower(b);
             });
    });
  };
  for (const std::string_view name : FoundNames) {
    if (!swapped_is_listed(name)) return folder.IgnoresLetterCase(std::string(name));
  }
  return false;
}

// Tells `report` what became of each pair whose names differ, and leaves in `outcomes` kRenamed
// only for those renamed (or, previewed, to be renamed), and for the pairs of equal names. A name
// that an earlier entry of the folder has taken meanwhile is taken by that entry, not by something
// that was there: the real run finds it taken, the preview finds it free on disk; both say why it
// is kept alike.
void TellOutcomes(const std::vector<std::string_view>& FoundNames,
                  const std::vector<std::string_view>& LatinNames,
                  const std::vector<std::size_t>& earlier,
                  std::vector<platform::RenameOutcome>& outcomes, Report& report) {
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (FoundNames[i] == LatinNames[i]) {
      if (!IsValidUtf8(FoundNames[i]))
        report.Entry(FoundNames[i], LatinNames[i], EntryOutcome::kNotUtf8);
      continue;
    }
    EntryOutcome outcome = EntryOutcomeOf(outcomes[i]);
    if (outcome == EntryOutcome::kRenamed || outcome == EntryOutcome::kNameTaken) {
      for (std::size_t j = earlier[i]; j != kNone; j = earlier[j]) {
        // An entry whose name is its own Latin form holds it already: a real run finds it taken.
        if (outcomes[j] != platform::RenameOutcome::kRenamed || FoundNames[j] == LatinNames[j]) {
          continue;
        }
        // A real run cannot have renamed both; only a preview says so, and the later one waits.
        if (outcome == EntryOutcome::kRenamed) outcomes[i] = platform::RenameOutcome::kNameTaken;
        outcome = EntryOutcome::kTakenByEarlierEntry;
        break;
      }
    }
    report.Entry(FoundNames[i], LatinNames[i], outcome);
  }
}

// Sets `in_order` to each name of `names`, in order, for the reports that look names up by their
// place.
void InOrder(const NameList& names, std::vector<std::string_view>& in_order) {
  in_order.assign(names.begin(), names.end());
}

// Whether the run gives `name` a new name: with --all every entry, with -e those of the
// extensions, and otherwise the ".mp3" entries.
bool IsSelected(std::string_view name, const RunSettings& settings) {
  if (settings.all) return true;
  if (settings.extensions.empty()) return IsMp3Name(name);
  return std::any_of(
      settings.extensions.begin(), settings.extensions.end(),
      [name](const std::string& extension) { return HasExtension(name, extension); });
}

// What one folder's listing holds: its ".mp3" names with their Latin forms and, with
// --recursive, its subfolders. One is kept for the whole run and cleared for each folder.
struct Listing {
  NameList FoundNames;
  NameList LatinNames;
  NameList subfolders;
  std::vector<std::size_t> subfolder_pairs;  // for each subfolder, its pair or kNone
  bool read_any = false;                     // the listing gave at least one entry

  // Empties it, keeping its memory for the next folder's.
  void Clear() {
    FoundNames.Clear();
    LatinNames.Clear();
    subfolders.Clear();
    subfolder_pairs.clear();
    read_any = false;
  }
};

// Lists `folder` whole into `listing`. The whole listing comes before the first rename, so a
// renamed entry is never met again. A name without Russian letters is its own Latin form: there
// is nothing to rename, so unless `keep_unchanged` (a report tells of such a name where it is not
// UTF-8) it is not held either: in a mixed collection, half the names.
void ListFolder(platform::Folder& folder, const RunSettings& settings, bool keep_unchanged,
                Listing& listing, std::string& latin) {
  listing.Clear();
  std::string_view name;
  while (folder.NextName(name)) {
    listing.read_any = true;
    const bool selected = IsSelected(name, settings);
    if (settings.recursive && folder.ListedIsSubfolder()) {
      listing.subfolders.Append(name);
      listing.subfolder_pairs.push_back(selected ? listing.FoundNames.Size() : kNone);
    }
    if (!selected) continue;
    TransliterateName(name, settings.scheme, latin);
    if (latin == name && !keep_unchanged) continue;
    listing.FoundNames.Append(name);
    listing.LatinNames.Append(latin);
  }
  folder.EndListing();
}

// Notes in `level` the subfolders of `listing` to do next, each under the name it has now and
// the name it is shown with.
void NoteSubfolders(const Listing& listing, const std::vector<std::string_view>& latin_names,
                    const std::vector<platform::RenameOutcome>& outcomes, bool dry_run,
                    Level& level) {
  std::size_t s = 0;
  for (const std::string_view subfolder_name : listing.subfolders) {
    const std::size_t pair = listing.subfolder_pairs[s++];
    // A name that is its own Latin form has the outcome kRenamed, with nothing done.
    const bool renamed = pair != kNone && latin_names[pair] != subfolder_name &&
                         outcomes[pair] == platform::RenameOutcome::kRenamed;
    level.shown_names.emplace_back(renamed ? latin_names[pair] : subfolder_name);
    level.open_names.emplace_back(renamed && !dry_run ? latin_names[pair] : subfolder_name);
  }
}

// How one folder's turn ended.
enum class FolderEnd {
  kDone,         // listed to its end, and every rename tried
  kNotListed,    // its listing failed before it gave any entry: nothing in it was renamed
  kOutOfMemory,  // the system had no memory to list it: nothing in it was renamed, the run ends
};

// Lists the level's folder whole, then renames (or previews) its ".mp3" entries and tells
// `report`; with --recursive, notes the subfolders to do next in `level`. A listing that fails
// at its first read is a folder that cannot be listed (sshfs opens a folder its server will not
// list). One that fails later ends like its end: the names read still go through the renames,
// each checked as always, and a line says that the folder was not listed to its end. A listing
// the system had no memory for ends the run.
FolderEnd DoFolder(Level& level, const RunSettings& settings, Report& report, Listing& listing,
                   Workspace& work) {
  platform::Folder& folder = *level.folder;
  if (settings.progress != nullptr) settings.progress->BeginFolder();
  const bool wants_outcomes = report.WantsOutcomes() || settings.recursive;
  ListFolder(folder, settings, wants_outcomes, listing, work.latin);
  if (folder.RanOutOfMemory()) return FolderEnd::kOutOfMemory;
  const platform::OpenFailure cut_short = folder.Failure();
  if (cut_short != platform::OpenFailure::kNone && !listing.read_any) {
    if (settings.progress != nullptr) settings.progress->EndFolder();
    return FolderEnd::kNotListed;
  }
  const NameList& FoundNames = listing.FoundNames;
  const NameList& LatinNames = listing.LatinNames;

  std::vector<std::string_view>& found_names = work.found_names;
  std::vector<std::string_view>& latin_names = work.latin_names;
  std::vector<platform::RenameOutcome>& outcomes = work.outcomes;
  const std::vector<std::size_t>& earlier = work.earlier;
  found_names.clear();
  latin_names.clear();
  outcomes.clear();
  work.earlier.clear();
  if (wants_outcomes) {
    InOrder(FoundNames, found_names);
    InOrder(LatinNames, latin_names);
    EarlierWithSameName(latin_names, IgnoresLetterCase(folder, found_names), work);
    outcomes.reserve(FoundNames.Size());
  }
  report.BeginFolder(level.shown, std::max(FoundNames.LongestSize(), LatinNames.LongestSize()));
  if (settings.progress != nullptr) settings.progress->FolderListed(FoundNames.Size());
  RenamePairs(FoundNames, LatinNames, folder, wants_outcomes ? &outcomes : nullptr,
              settings.dry_run, settings.progress);
  if (wants_outcomes) TellOutcomes(found_names, latin_names, earlier, outcomes, report);
  report.EndFolder();
  if (settings.progress != nullptr) settings.progress->EndFolder();
  if (cut_short != platform::OpenFailure::kNone) Report::ListingCutShort(level.shown, cut_short);
  NoteSubfolders(listing, latin_names, outcomes, settings.dry_run, level);
  return FolderEnd::kDone;
}

// The folder `root`, shown as `shown`, and with --recursive every folder below it, depth first.
// A root that the user `named` and that fails to list is told as one that fails to open is; the
// working folder, as when it cannot be opened, is not. The levels are kept on the heap, not on
// the stack of calls: a tree as deep as the descriptors allow must not overflow the stack.
RunEnd DoTree(std::unique_ptr<platform::Folder> root, std::string_view shown, bool named,
              const RunSettings& settings, Report& report, Listing& listing, Workspace& work) {
  std::vector<Level> levels;
  levels.push_back(Level{std::move(root), std::string(shown), {}, {}, 0});
  const FolderEnd root_end = DoFolder(levels.back(), settings, report, listing, work);
  if (root_end == FolderEnd::kOutOfMemory) return RunEnd::kOutOfMemory;
  if (root_end == FolderEnd::kNotListed) {
    if (named) report.NamedFolderFailed(levels.back().folder->Failure());
    return RunEnd::kFinished;
  }
  std::string shown_child;
  while (!levels.empty()) {
    Level& top = levels.back();
    if (top.next == top.open_names.size()) {
      levels.pop_back();
      continue;
    }
    const std::size_t next = top.next++;
    JoinShown(top.shown, top.shown_names[next], shown_child);
    auto child = std::make_unique<platform::Folder>(*top.folder, top.open_names[next]);
    if (!child->IsOpen()) {
      if (child->RanOutOfMemory()) return RunEnd::kOutOfMemory;
      report.SubfolderFailed(shown_child, child->Failure());
      continue;
    }
    levels.push_back(Level{std::move(child), shown_child, {}, {}, 0});
    const FolderEnd end = DoFolder(levels.back(), settings, report, listing, work);
    if (end == FolderEnd::kOutOfMemory) return RunEnd::kOutOfMemory;
    if (end == FolderEnd::kNotListed) {
      report.SubfolderFailed(shown_child, levels.back().folder->Failure());
    }
  }
  return RunEnd::kFinished;
}

// Tells the progress, if there is one, that a folder named is passed over.
void PassFolder(const RunSettings& settings) {
  if (settings.progress != nullptr) settings.progress->PassFolder();
}

}  // namespace

bool IsMp3Name(std::string_view name) { return HasExtension(name, "mp3"); }

bool HasExtension(std::string_view name, std::string_view extension) {
  if (name.size() < extension.size() + 1) return false;
  const std::string_view tail = name.substr(name.size() - extension.size());
  if (name[name.size() - extension.size() - 1] != '.') return false;
  for (std::size_t i = 0; i < extension.size(); ++i) {
    // ASCII folding only: the letters of other scripts must not pass for "mp3".
    const char folded =
        (tail[i] >= 'A' && tail[i] <= 'Z') ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
    if (folded != extension[i]) return false;
  }
  return true;
}

platform::OpenFailure CheckFolder(const std::string& path) {
  if (path.empty()) return platform::OpenFailure::kMissing;
  platform::Folder folder(path);
  // A network file system can open a folder that its server then refuses to list (sshfs: the
  // open succeeds, the first read fails), so listing it is part of the check.
  std::string_view name;
  if (folder.IsOpen()) (void)folder.NextName(name);
  return folder.Failure();
}

RunEnd RunFolders(const std::vector<std::string>& folders, const RunSettings& settings,
                  Report& report) {
  report.Reserve(std::max<std::size_t>(folders.size(), 1));
  Listing listing;
  Workspace work;
  if (folders.empty()) {
    report.BeginNamedFolder(".");
    auto working = std::make_unique<platform::Folder>();
    if (!working->IsOpen()) {
      return working->RanOutOfMemory() ? RunEnd::kOutOfMemory : RunEnd::kFinished;
    }
    return DoTree(std::move(working), "", false, settings, report, listing, work);
  }
  // A folder named twice ("a a", "a ./a", a link to it) is done once: its second turn would find
  // every Latin name taken by its first, and a preview would list every rename twice.
  std::vector<platform::FolderIdentity> done;
  done.reserve(folders.size());
  for (const std::string& path : folders) {
    auto folder = std::make_unique<platform::Folder>(path);
    if (platform::FolderIdentity identity; folder->IsOpen() && folder->Identify(identity)) {
      if (std::find(done.begin(), done.end(), identity) != done.end()) {
        PassFolder(settings);
        continue;
      }
      done.push_back(identity);
    }
    report.BeginNamedFolder(path);
    // Checked before the first rename; a folder gone or changed since then is told, not fatal.
    if (!folder->IsOpen()) {
      if (folder->RanOutOfMemory()) return RunEnd::kOutOfMemory;
      report.NamedFolderFailed(folder->Failure());
      PassFolder(settings);
      continue;
    }
    if (DoTree(std::move(folder), path, true, settings, report, listing, work) ==
        RunEnd::kOutOfMemory) {
      return RunEnd::kOutOfMemory;
    }
  }
  return RunEnd::kFinished;
}
