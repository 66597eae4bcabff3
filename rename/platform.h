#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// What became of one rename.
enum class RenameOutcome {
  kRenamed,    // the entry now bears the new name
  kNameTaken,  // an entry of the new name exists; nothing was changed
  kFailed,  // refused for another reason (permissions, name too long, entry gone); nothing changed
};

// The current working folder, opened once for one listing and the renames that follow it. Names
// are the entries' own names, as UTF-8 (or whatever bytes the file system holds).
class WorkingFolder {
 public:
  // Opens the working folder; IsOpen() tells whether that worked.
  WorkingFolder();
  ~WorkingFolder();
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  WorkingFolder(WorkingFolder&&) = delete;
  WorkingFolder& operator=(WorkingFolder&&) = delete;

  // True when the folder could be opened for listing.
  [[nodiscard]] bool IsOpen() const;

  // Sets `name` to the next entry's name (valid until the next call) and returns true, or returns
  // false when the listing is over or has failed. Every entry but "." and ".." comes once.
  [[nodiscard]] bool NextName(std::string_view& name);

  // Gives the entry `from` the name `to` unless an entry named `to` exists, never replacing an
  // entry, even one that appears meanwhile, where the system renames without replacing in one
  // step; elsewhere, in two steps checked against our entry up to two system calls before the
  // step that removes or replaces a name. Either way the entry ends with exactly one of its
  // names. A symbolic link is renamed itself, never followed. Signals that end the program are
  // held back from the first two-step rename until the folder is closed, but for a moment after
  // every 64 renames.
  RenameOutcome RenameWithoutReplacing(const std::string& from, const std::string& to);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Tells the user, in the platform's way, that the run ended on `failure`.
void ReportFatalError(std::string_view failure);

}  // namespace platform
