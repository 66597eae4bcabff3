#pragma once

// What the file system under a folder can do, found out by trying it there: lets a test skip a
// case the file system cannot hold, and know which way the program's renames go on it.

#include <array>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace testing_support {

// The ways of renaming without replacing, each further down than the one before: the program
// takes the first one the file system allows. On an rclone mount, where neither a link nor a
// placeholder can serve, it looks at the new name and renames only where it is free.
enum class RenamePath { kNoReplaceFlag, kLink, kPlaceholder, kCheckThenRename };

constexpr auto kAllRenamePaths = std::to_array<RenamePath>(
    {RenamePath::kNoReplaceFlag, RenamePath::kLink, RenamePath::kPlaceholder});

// Names a path for a test's name. Inline: tests on Windows, which has none of the probes, name
// their one path too.
inline void PrintTo(RenamePath path, std::ostream* out) {
  constexpr auto kNames =
      std::to_array<const char*>({"NoReplaceFlag", "Link", "Placeholder", "CheckThenRename"});
  *out << kNames[static_cast<std::size_t>(path)];
}

// The path the file system under `folder` leaves a program that tries the paths from `first` on
// (a FUSE test root may refuse the flag, or links, or both; a test build of the program refuses
// the first ones itself).
RenamePath PathOfFileSystem(const std::filesystem::path& folder,
                            RenamePath first = RenamePath::kNoReplaceFlag);

// The type the kernel's table of mounts gives the file system of `folder` ("ext4",
// "fuse.sshfs"), or "" where it cannot be read.
std::string MountTypeOf(const std::filesystem::path& folder);

// True if `folder` is on an rclone mount, as the kernel's table of mounts says (fuse.rclone).
bool IsOnRcloneMount(const std::filesystem::path& folder);
// True if `folder` is on smbnetfs, where the program's placeholder for a file is a folder, as
// the mount table says.
bool IsOnSmbnetfs(const std::filesystem::path& folder);

// True if renameat2 refuses RENAME_NOREPLACE (NFS, bindfs and most other FUSE file systems).
bool RefusesNoReplaceFlag(const std::filesystem::path& folder);

// True if hard links are refused (FAT, exFAT).
bool RefusesHardLinks(const std::filesystem::path& folder);

// True if a hard link shows as the same entry as the original, with two links (not where links
// are refused, nor under bindfs --hide-hard-links or unionfs-fuse -o cow).
bool ShowsHardLinksAsOneEntry(const std::filesystem::path& folder);

// True if a file cannot be renamed onto another file (sshfs against a server without the
// posix-rename extension).
bool RefusesRenameOntoFile(const std::filesystem::path& folder);

// True if a folder cannot be renamed onto an empty folder without leaving anything else behind
// (sshfs against a server without posix-rename, with or without -o workaround=rename).
bool RefusesRenameOntoEmptyFolder(const std::filesystem::path& folder);

// True if a folder renamed onto an empty folder takes its name while the empty folder is moved
// aside, under its name followed by 8 digits, and left there (sshfs -o workaround=rename against
// a server without posix-rename, for every program's renames).
bool LeavesRenamedOntoFolderBeside(const std::filesystem::path& folder);

// True if `name` is the name sshfs's -o workaround=rename gives a folder it moves aside from
// `original`: `original` followed by 8 digits.
bool IsNameMovedAsideFrom(std::string_view name, std::string_view original);

// True if `folder` is on an SMB client (smbnetfs, GVFS, the kernel's), whose server shows a
// symbolic link as the folder it leads to, so that -r enters no subfolder there.
bool ShowsServerLinksAsFolders(const std::filesystem::path& folder);

// True if symbolic links can be made (not on FAT or exFAT).
bool HoldsSymbolicLinks(const std::filesystem::path& folder);

// 0 if a file named `name` can be created in `folder` (then it is removed again), else the errno
// of the refusal (FAT through fusefat refuses every name that is not ASCII).
int ErrorCreatingFile(const std::filesystem::path& folder, const std::string& name);

}  // namespace testing_support
