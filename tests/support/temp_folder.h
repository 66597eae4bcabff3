#pragma once

// Test support: a fresh folder of our own, a picture of what is in it, and the folder a run of
// the program starts from and must leave.

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// What one entry is and holds: a file's content, a link's target, or nothing for a folder. A file
// that could not be read is kUnreadable, never a file with empty content, so that it matches no
// expected file.
struct Entry {
  enum class Kind { kFile, kFolder, kLink, kOther, kUnreadable };
  Kind kind{};
  std::string data;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Every entry below a folder by its path relative to it, folders' contents included.
using Tree = std::map<std::string, Entry>;

// The entries of a Tree, one for each kind.
Entry File(const std::string& content);
Entry Folder();
Entry Link(const std::string& target);  // a symbolic link to `target`, which need not exist
Entry Fifo();                           // a named pipe

// Prints a tree so that a failed comparison shows names and contents.
std::string Describe(const Tree& tree);

// One folder before and after a run of the program, for a table of cases.
struct FolderCase {
  const char* name;  // the test's name
  Tree before;
  Tree after;
  std::vector<std::string> arguments = {};  // given to the program
  bool needs_case_sensitive_names = false;
};

// Renames done in turn, each from one path of a Tree to another; a folder's contents move with it.
using Renames = std::vector<std::pair<std::string, std::string>>;

// `tree` after `renames`.
Tree WithRenames(Tree tree, const Renames& renames);

// A case whose folder the run must leave exactly as it was.
FolderCase Unchanged(const char* name, const Tree& tree);

// Names the case in a failure.
void PrintTo(const FolderCase& folder_case, std::ostream* out);

// A unique folder under the system's temporary folder (or under $MP3TRANSLIT_TEST_ROOT when that
// is set), removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  TempFolder(TempFolder&&) = delete;
  TempFolder& operator=(TempFolder&&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Creates a file `name` (relative to the folder) holding `content`.
  void AddFile(const std::string& name, const std::string& content) const;
  // Creates a folder `name`.
  void AddFolder(const std::string& name) const;
  // Creates a named pipe `name`.
  void AddFifo(const std::string& name) const;
  // Creates a symbolic link `name` pointing to `target`, which need not exist.
  void AddLink(const std::string& name, const std::string& target) const;
  // Makes every entry of `tree` and returns "", or returns why this file system cannot hold it
  // (a name it refuses or changes, a kind of entry it does not have), for a test to skip with.
  [[nodiscard]] std::string Make(const Tree& tree) const;

  // What the folder holds now. A file that cannot be read yet is read again for a while before it
  // is shown as unreadable.
  [[nodiscard]] Tree Read() const;
  // The names of the folder's own entries in the order the system's listing gives them, which is
  // the order the program meets them in.
  [[nodiscard]] std::vector<std::string> ListingOrder() const;

 private:
  std::filesystem::path path_;
};

// Makes the working folder `folder` until the end of the scope.
class WorkingFolderScope {
 public:
  explicit WorkingFolderScope(const std::filesystem::path& folder);
  ~WorkingFolderScope();
  WorkingFolderScope(const WorkingFolderScope&) = delete;
  WorkingFolderScope& operator=(const WorkingFolderScope&) = delete;
  WorkingFolderScope(WorkingFolderScope&&) = delete;
  WorkingFolderScope& operator=(WorkingFolderScope&&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace testing_support
