#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

// What became of one ".mp3" entry, as the user is told.
enum class EntryOutcome {
  kRenamed,              // renamed, or with --dry-run: would be renamed
  kNameTaken,            // kept: an entry of the Latin name exists
  kTakenByEarlierEntry,  // kept: an entry listed before it has the same Latin name
  kNotUtf8,              // kept: the name is not valid UTF-8
  kNameTooLong,          // kept: the file system cannot hold the Latin name
  kNotPermitted,         // kept: the folder is read-only, or not the user's to change
  kGone,                 // kept: the entry was no longer there
  kLinkFollowed,         // kept: a link that the system's rename would follow (Wine)
  kFailed,               // kept: refused for another reason (the last: kEntryOutcomeCount)
};

inline constexpr std::size_t kEntryOutcomeCount =
    static_cast<std::size_t>(EntryOutcome::kFailed) + 1;

// How many entries came to each outcome in one folder, or in a folder and every subfolder of it.
struct FolderTally {
  std::array<std::size_t, kEntryOutcomeCount> entries{};  // by outcome
  std::size_t folders_not_listed = 0;  // subfolders that could not be opened (with --recursive)

  std::size_t& operator[](EntryOutcome outcome) {
    return entries[static_cast<std::size_t>(outcome)];
  }
  std::size_t operator[](EntryOutcome outcome) const {
    return entries[static_cast<std::size_t>(outcome)];
  }
  void Count(EntryOutcome outcome) { ++(*this)[outcome]; }
  void Add(const FolderTally& other);
  // Every entry kept, whatever the reason.
  [[nodiscard]] std::size_t Kept() const;
};

// One folder the user named (or the working folder, shown as "."), and what the run did there.
struct FolderSummary {
  std::string folder;                                            // as the user gave it, not escaped
  platform::OpenFailure failure = platform::OpenFailure::kNone;  // why it could not be listed
  FolderTally tally;  // with --recursive, its subfolders' entries too
};

// The words that say why an entry was kept: "name taken", "not valid UTF-8", ...; empty for
// kRenamed.
std::string_view ReasonFor(EntryOutcome outcome);

// The words that say why a folder could not be listed: "no such file or folder", ...
std::string_view ReasonFor(platform::OpenFailure failure);

// Sets `text` to a tally in words, such as "3 renamed, 2 kept (1 name taken, 1 not valid
// UTF-8)", or with `dry_run` "3 to rename, 2 to keep (...)"; "nothing to rename" when no entry
// has a Russian name.
void DescribeTally(const FolderTally& tally, bool dry_run, std::string& text);

// Sets `path` to the name `name` inside the folder shown as `folder` ("" for the working folder).
void JoinShown(std::string_view folder, std::string_view name, std::string& path);

// Appends `text` to `line` so that it reads as one line: control characters, a backslash, and
// bytes that are not valid UTF-8 are written as \n, \t, \\ or \xHH.
void AppendEscaped(std::string_view text, std::string& line);

// Appends `byte` as \xhh (two small hexadecimal digits): how every line and notification shows a
// byte that cannot be shown as it is.
void AppendEscapedByte(unsigned char byte, std::string& line);

// Says what the run does, as the options ask: with `list_entries` one line per entry on standard
// output; errors about folders on standard error; and a tally for every folder named.
class Report {
 public:
  // With `keep_tallies` the tallies are kept also where no entry is listed.
  Report(bool list_entries, bool dry_run, bool keep_tallies = false);

  // Room for a summary per folder named; called before the first rename.
  void Reserve(std::size_t folders);
  // The next folder the user named (or "." for the working folder).
  void BeginNamedFolder(std::string_view folder);
  // That folder could not be opened.
  void NamedFolderFailed(platform::OpenFailure failure);

  // A folder is about to be renamed in, shown as `shown` ("" for the working folder when no
  // folder was named); `longest_name` is the longest name that will be passed in for it. Makes
  // every bit of room the folder's report needs, so that Entry allocates nothing.
  void BeginFolder(std::string_view shown, std::size_t longest_name);
  // One entry of the folder begun last: its name and Latin name, and what became of it.
  void Entry(std::string_view name, std::string_view latin, EntryOutcome outcome);
  // The folder begun last is done.
  void EndFolder();
  // The listing of the folder shown as `shown` failed after some of its entries: those were done.
  static void ListingCutShort(std::string_view shown, platform::OpenFailure failure);
  // The subfolder shown as `shown` could not be opened.
  void SubfolderFailed(std::string_view shown, platform::OpenFailure failure);

  // True when the report needs to know what became of every entry.
  [[nodiscard]] bool WantsOutcomes() const { return list_entries_ || keep_tallies_; }
  [[nodiscard]] const std::vector<FolderSummary>& Summaries() const { return summaries_; }

 private:
  // Writes "mp3translit: " and `pattern` with the folder `shown` and the `reason` filled in.
  static void WriteError(const char* pattern, std::string_view shown, std::string_view reason);

  bool list_entries_;
  bool keep_tallies_;
  // The words of an entry's line in the user's language, one reason per EntryOutcome.
  std::string_view renamed_word_;
  std::string_view kept_word_;
  std::array<std::string_view, kEntryOutcomeCount> reasons_{};
  std::string shown_;  // the folder begun last, with its separator when not empty
  std::string line_;
  FolderTally folder_tally_;
  std::vector<FolderSummary> summaries_;
};
