#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "calls.h"
#include "platform.h"

namespace platform::linux_rename {

// The renames of one open folder: the way they go, and what the folder's earlier renames found
// out about its file system. One is kept per folder, not per run: a recursive run meets folders
// on other file systems (a share mounted inside the tree), each with its own ways.
class FolderRenames {
 public:
  // Gives the entry `from` in `folder` the name `to` unless an entry named `to` exists, never
  // replacing one (Folder::RenameWithoutReplacing).
  RenameOutcome RenameWithoutReplacing(int folder, const std::string& from, const std::string& to);

  // Starts from what `other`'s renames of the same folder found out so far: a helper renaming
  // beside it need not find it out again. The signals are not taken over.
  void LearnFrom(const FolderRenames& other);

  // Holds the signals that end the program for the next `count` renames, which other threads
  // make while this one waits for them: they are let through first where the last window was
  // 64 renames ago, so never while one of them is under way.
  void HoldSignalsForRenames(std::size_t count);

 private:
  // The ways a rename can go, tried in this order as the file system refuses them.
  enum class Way {
    kNoReplaceFlag,  // renameat2 with RENAME_NOREPLACE: the kernel refuses a taken name
    kLinkFirst,      // the flag is refused: claim the new name with a hard link where one may be
    kPlaceholder,    // links are refused or cannot be confirmed: claim it with an exclusive create
    kCheckThenRename,  // rclone: no claim it would not write out later; look, then rename
  };

  Way way_ = Way::kNoReplaceFlag;
  // Whether the placeholder is closed, and checked again, before the step onto it, rather than
  // held open across it: set once the file system has refused the step onto an open one and made
  // it after the close (SMB), so that the folder's later renames make their step once.
  bool close_placeholder_first_ = false;
  // Whether a file's placeholder is a folder: on smbnetfs, whose libsmbclient removes a file
  // renamed onto. Read once the flag is refused.
  bool placeholder_folders_ = false;
  // The longest name the folder's file system holds (0: not read yet).
  long longest_name_ = 0;
  // Read once the flag is refused; the sticky bit and owner decide whether a link may be used.
  bool folder_status_known_ = false;
  struct stat folder_status_ {};
  linux_calls::TerminationSignals signals_;
};

// What FolderRenames::RenameWithoutReplacing(folder, from, to) would do now, changing nothing
// (Folder::PreviewRename).
RenameOutcome PreviewRename(int folder, const std::string& from, const std::string& to);

}  // namespace platform::linux_rename
