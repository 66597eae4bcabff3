#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What became of one rename.
enum class RenameOutcome {
  kRenamed,       // the entry now bears the new name
  kNameTaken,     // an entry of the new name exists; nothing was changed
  kNameTooLong,   // the file system cannot hold the new name; nothing was changed
  kNotPermitted,  // the folder is read-only, or the user may not rename there; nothing changed
  kGone,          // the entry is no longer there under its old name
  kLinkFollowed,  // a link that the system's rename would follow (Wine's); nothing was changed
  kFailed,        // refused for another reason; nothing was changed
};

// Why a folder could not be opened for listing, or its listing not read to its end.
enum class OpenFailure {
  kNone,
  kMissing,       // nothing of that name
  kNotAFolder,    // a file, or (for a subfolder) a symbolic link
  kNameTooLong,   // a name in the path, or the whole path, longer than the system takes
  kLinkLoop,      // symbolic links that lead round in a circle, or too many of them in a row
  kNotPermitted,  // the user may not list it
  kTooManyOpen,   // every descriptor the process may hold is in use (a very deep tree)
  kOutOfMemory,   // the system had no memory to open or list it: the run ends
  kMayBeLink,     // (for a subfolder) on SMB, where a symbolic link on the server looks like a
                  // folder, so that nothing shows whether it leads out of the tree: not opened
  kReadFailed,    // opened, but a read of its listing failed (a disk or a server failing)
  kSystemFolder,  // Windows' own folder or its system folder, where nothing is renamed
  kOther,
};

// What tells one folder from another (on Linux its device and inode number): two folders are the
// same folder exactly where their identities are equal.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  bool operator==(const FolderIdentity&) const = default;
};

// A folder opened once for one listing and the renames that follow it: the working folder, one
// named, or a subfolder. Names are the entries' own names, as UTF-8 (or whatever bytes the file
// system holds).
class Folder {
 public:
  // Opens the working folder; IsOpen() tells whether that worked.
  Folder();
  // Opens the folder at `path` (relative to the folder the program was started in), following
  // symbolic links as any path given by the user is followed.
  explicit Folder(const std::string& path);
  // Opens the subfolder `name` of `parent` itself: never through a symbolic link, and never
  // anything but the entry that `name` holds in `parent` at that moment, however the path to
  // `parent` changes meanwhile. Where `parent` is on a file system that shows a symbolic link on
  // its server as a folder (SMB), opens nothing (kMayBeLink).
  Folder(const Folder& parent, const std::string& name);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  Folder(Folder&&) = delete;
  Folder& operator=(Folder&&) = delete;

  // True when the folder could be opened for listing.
  [[nodiscard]] bool IsOpen() const;
  // Why the folder could not be opened, or, once NextName has returned false, why its listing
  // ended before its end; kNone when neither happened.
  [[nodiscard]] OpenFailure Failure() const;

  // Sets `name` to the next entry's name (valid until the next call) and returns true, or returns
  // false when the listing is over or has failed (Failure() then says why). Every entry but "."
  // and ".." comes once.
  [[nodiscard]] bool NextName(std::string_view& name);

  // True when opening or listing the folder failed because the system had no memory for it: then
  // the names given, if any, are not the whole folder.
  [[nodiscard]] bool RanOutOfMemory() const;

  // Gives the entry `from` the name `to` unless an entry named `to` exists, never replacing an
  // entry, even one that appears meanwhile, where the system renames without replacing in one
  // step; elsewhere, in two steps checked against our entry up to two system calls before the
  // step that removes or replaces a name. Either way the entry ends with exactly one of its
  // names. A symbolic link is renamed itself, never followed. Signals that end the program are
  // held back from the first two-step rename until the folder is closed, but for a moment after
  // every 64 renames.
  RenameOutcome RenameWithoutReplacing(const std::string& from, const std::string& to);

  // The most pairs one RenameAll takes.
  static constexpr std::size_t kRenamesPerBatch = 64;

  // Gives each entry from[i] the name to[i] as RenameWithoutReplacing does, setting outcomes[i],
  // for at most kRenamesPerBatch pairs, and returns once every one of them has ended. Where each
  // call waits on a server (a network share, FUSE), several are under way at a time, on threads
  // made before the folder's first rename and held until it is closed, which never take a
  // signal; the pairs whose names the file system could take for one another's are renamed one
  // after another, in their order, so that the first still gets a name both want. On a local
  // disk, one after another on the calling thread alone. Signals that end the program act only
  // between two calls, and no more often than RenameWithoutReplacing lets them through.
  void RenameAll(std::span<const std::string> from, std::span<const std::string> to,
                 std::span<RenameOutcome> outcomes);

  // What RenameWithoutReplacing(from, to) would do now, changing nothing: kNameTaken when an
  // entry named `to` exists, kNameTooLong, kNotPermitted, kGone, or kRenamed when nothing stands
  // in the way.
  [[nodiscard]] RenameOutcome PreviewRename(const std::string& from, const std::string& to) const;

  // True when the folder's file system takes two names that differ only in the letter case of
  // ASCII letters for one name (a Samba share, FAT): shown by `listed`, a name the listing gave,
  // found again with the case of its ASCII letters swapped, a form the listing did not give.
  [[nodiscard]] bool IgnoresLetterCase(const std::string& listed) const;

  // True when the entry `name` is a folder itself, not a symbolic link to one, as far as the
  // file system shows.
  [[nodiscard]] bool IsSubfolder(const std::string& name) const;

  // IsSubfolder for the entry NextName gave last: told by the listing itself where the file
  // system's listing says reliably what each entry is, asked of the file system otherwise.
  [[nodiscard]] bool ListedIsSubfolder() const;

  // Gives back the memory the listing needs, once it is over, to the next folder's listing; the
  // renames still work.
  void EndListing();

  // Sets `identity` to the open folder's; false when the system cannot tell it.
  [[nodiscard]] bool Identify(FolderIdentity& identity) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Sets `key` to a form of the entry name `name` that is the same for two names exactly where the
// file system takes them for one name: `name` itself on Linux; on Windows, which compares names
// without letter case, `name` in capitals.
void NameKey(std::string_view name, std::string& key);

// Where a text goes.
enum class Stream { kOutput, kError };

// Writes `text` to standard output or standard error. A Windows program started from Explorer
// has neither: there the text is gathered instead, for ShowGathered.
void Write(Stream stream, std::string_view text);

// True where what Write writes on `stream` is gathered and shown at the end rather than written:
// a Windows program started from Explorer or Send To, which has no command prompt to type in.
[[nodiscard]] bool IsGathered(Stream stream);

// Shows what Write gathered, if anything (Windows): with a `heading`, in a window that fits the
// screen, the heading first and then the whole text, which scrolls and can be copied; without
// one, in a message box. Elsewhere sends on what standard output holds back.
void ShowGathered(std::string_view heading = {});

// Milliseconds on a clock that never goes back (not the time of day), cheap enough to read
// between two renames; where they start does not matter.
[[nodiscard]] std::int64_t MonotonicMilliseconds();

// True when `stream` goes to a terminal (on Windows, a console).
[[nodiscard]] bool IsTerminal(Stream stream);

// True when what is written on `stream` is read by another program (a pipe or a socket), such as
// a pager that draws it on the same terminal.
[[nodiscard]] bool IsPipe(Stream stream);

// Shows `text` (valid UTF-8, one line) as the run's progress on standard error. On a terminal it
// is one line, cut to the terminal's width, drawn over the one shown before; Write takes it away
// before it writes on the same terminal and draws it again after. Elsewhere (a pipe, a file) each
// text is a record ending in a carriage return. Where what Write writes is gathered (Windows
// from Explorer), in a small window of its own. Allocates nothing.
void ShowProgress(std::string_view text);

// Takes the progress away: erases the line from a terminal, ends the last record elsewhere with
// a line feed, closes the window. Does nothing where none was shown.
void EraseProgress();

// Sends on what standard output still holds back and closes it. Returns false when a write to
// standard output, or its close, failed, with `reason` set to why, in the system's words: a text
// cut short on a full disk must not pass for the whole.
[[nodiscard]] bool CloseOutput(std::string& reason);

#ifdef _WIN32
// The words Windows' own boxes and result window say, in the user's language; English until
// UseOwnWords is called. Each text lives as long as the program.
struct OwnWords {
  const char* fatal_error_title;   // the title of ReportFatalError's box
  const char* output_not_written;  // CloseOutput's reason
  // The mark below a result window that left out `count` lines, "%s" standing for the count.
  const char* (*lines_left_out)(std::size_t count);
};

// Makes `words` the words of Windows' own boxes and result window.
void UseOwnWords(const OwnWords& words);

// Sets `arguments` to the program's arguments as UTF-8; a character without a UTF-8 form (a lone
// surrogate) becomes U+FFFD, which no folder name holds.
void ArgumentsAsUtf8(int argc, wchar_t** argv, std::vector<std::string>& arguments);
#endif

// Tells the user, in the platform's way, that the run ended on `failure`.
void ReportFatalError(std::string_view failure);

}  // namespace platform
