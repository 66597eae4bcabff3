#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"
#include "tests/support/file_system_probe.h"
#include "tests/support/syscall_seam.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::RenameOutcome;
using seam::Call;
using testing_support::Entry;
using testing_support::File;
using testing_support::Folder;
using testing_support::kAllRenamePaths;
using testing_support::Link;
using testing_support::RenamePath;
using testing_support::TempFolder;
using testing_support::Tree;
using testing_support::WorkingFolderScope;

// How a network share or FUSE file system treats renames and links, besides refusing the flag.
enum class Share {
  kLocal,
  kSmb,                  // smbnetfs: no links; an open file cannot be replaced or removed; a folder
                         // is not renamed onto a folder
  kRefusesTakenNames,    // sshfs, server without posix-rename: nothing is renamed onto anything,
                         // and a link shows another inode number
  kMovesTakenAside,      // the same with -o workaround=rename: the taken name is moved aside, the
                         // rename made, and a moved-aside folder left and the rename reported
                         // failed, while the attribute cache answers with what it saw first
  kCachesAttributes,     // sshfs: a name's status, first read or made, is answered from a cache
                         // until the share is asked to change that name
  kLinksFailWithEio,     // rclone mount: links fail with EIO, and so does creating a file opened
                         // only for reading; a file opened for writing is written out when the
                         // kernel releases the descriptor, which may be after the rename
  kLinksShowOneLink,     // bindfs --hide-hard-links
  kLinksShowOtherInode,  // unionfs-fuse -o cow, sshfs: a second name shows another inode number
  kHeldStatusStale,      // an entry held open answers with its status when it was opened
  kGvfs,                 // GVFS's FUSE folder on SMB: no links, no modes to set, and a folder is
                         // not renamed onto a folder (ENOTEMPTY, though it is empty)
  // The rclone mounts below are shown so by the table of mounts (fuse.rclone), and refuse links
  // with EIO.
  kRcloneWritesBack,  // --vfs-cache-mode writes or full: a file it creates is uploaded
                      // seconds after its close, whatever bears its name by then
  kRcloneView,        // sftp remote: every status comes from rclone's view, which a rename it
                      // reports failed does not change, though the remote made it
  kSmbRecycleBin,     // smbnetfs on a share with Samba's recycle module: as kSmb, and a file
                      // renamed onto is removed first (libsmbclient), and every file removed
                      // is kept in .recycle
};

bool IsRclone(Share share) {
  return share == Share::kRcloneWritesBack || share == Share::kRcloneView;
}

// What the hook does besides refusing what the path's file system refuses. One test at a time
// runs, so plain globals are enough; the fixture resets them.
struct Faults {
  RenamePath path = RenamePath::kNoReplaceFlag;
  // Plays another process that creates this name just before the call that claims it.
  std::string intruder_name;
  // Makes this call fail with this errno (after the intruder, if any, has acted), for any name
  // or only for failing_name.
  Call failing_call = Call::kList;
  int failing_error = 0;
  std::string failing_name;
  // Fails only the failing_at-th such call (counted from 0), where not negative.
  int failing_at = -1;
  int failing_seen = 0;
  bool failed = false;
  // Runs instead of failing_error's plain refusal: replaces our placeholder with a stranger's.
  bool replace_placeholder_before_failing = false;
  // Plays a network share's way with renames and links (below).
  Share share = Share::kLocal;
  int list_calls = 0;
  // Plays another program acting on the names at one moment after the claim: before the
  // intrude_at-th call that only looks (opens, stats), counted from the claim; -1: never.
  std::function<void()> intrusion;
  int intrude_at = -1;
  bool claimed = false;
  int moments = 0;
  bool intruded = false;
  // The longest name any call was given.
  std::size_t longest_name_asked = 0;
  // mknod fails with this errno, where not 0: the file system makes no nodes.
  int node_refusal = 0;
  int exclusive_creates = 0;
  // Sees every call, with its name, before anything else acts on it.
  std::function<void(Call, const char*)> before_call;
  // On SMB: how many steps onto each placeholder are refused after its close, as if the close
  // had not reached the server yet; and how many are left for this one.
  int busy_after_close = 0;
  int busy_left = 0;
  // Plays smbnetfs while its server is away: from the outage_from-th call after the claim
  // (counted from 0), outage_calls calls fail with EIO.
  int outage_from = 0;
  int outage_calls = 0;
  int calls_after_claim = 0;
  // SMB with the server following links: a symbolic link shows as a folder, and once it
  // dangles, the server hides it: looks at it and its rename answer ENOENT, while an open is
  // still answered from what the client knows.
  bool links_shown_as_folders = false;
  bool hides_dangling_links = false;
  // smbnetfs: a name onto which a rename failed shows a new inode number from then on.
  std::set<std::string> renumbered_names;
};
Faults faults;

bool IsClaim(Call call) {
  return call == Call::kRenameNoReplace || call == Call::kLink || call == Call::kCreateExclusive ||
         call == Call::kMakeNode || call == Call::kMakeFolder;
}

void WriteFile(const std::string& name, const std::string& content) {
  std::ofstream(name, std::ios::binary) << content;
}

bool OnlyLooks(Call call) {
  return call == Call::kOpen || call == Call::kStat || call == Call::kStatHeld;
}

int Refusal(Call call, const char* name);

int Hook(Call call, const char* name) {
  faults.longest_name_asked = std::max(faults.longest_name_asked, std::strlen(name));
  if (faults.before_call) faults.before_call(call, name);
  if (faults.claimed && !faults.intruded && OnlyLooks(call) &&
      faults.moments++ == faults.intrude_at) {
    faults.intrusion();
    faults.intruded = true;
  }
  const int refusal = Refusal(call, name);
  if (refusal == 0 && IsClaim(call) && call != Call::kRenameNoReplace) faults.claimed = true;
  if (call == Call::kCreateExclusive) ++faults.exclusive_creates;
  return refusal;
}

bool IsOpenHere(const std::string& name) {
  std::error_code error;
  const std::filesystem::path wanted = std::filesystem::absolute(name);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    if (std::filesystem::read_symlink(fd.path(), error) == wanted) return true;
  }
  return false;
}

// True when a descriptor of ours open for writing refers to `name`.
bool IsOpenForWritingHere(const std::string& name) {
  std::error_code error;
  const std::filesystem::path wanted = std::filesystem::absolute(name);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    if (std::filesystem::read_symlink(fd.path(), error) != wanted) continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    std::string field;
    int flags = 0;
    while (info >> field) {
      if (field == "flags:" && info >> std::oct >> flags) break;
    }
    if ((flags & O_ACCMODE) != O_RDONLY) return true;
  }
  return false;
}

bool Exists(const std::string& name) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(name, error));
}

// The share's answer to a call, or 0 to let it run. A rename is called with its new name; the
// test names the old one.
std::string renaming_from;
// What an entry held open answers, where it answers what it did when opened.
std::optional<seam::Status> held_status;
// The names our links made, while they last.
std::set<std::string> linked_names;
// What a share with an attribute cache answers for a name until it forgets it.
std::map<std::string, seam::Status> cached;
// The name of the file created last, which its descriptor stands for; created_name only until
// the descriptor's status is read.
std::string placeholder_name;
std::string created_name;
// The names of the files rclone writes out once the kernel releases their descriptors.
std::set<std::string> written_out_on_release;
// The names of the files rclone has created and will upload once their write-back time is up.
std::set<std::string> waiting_for_upload;
// The names rclone's view still shows though the remote no longer holds them.
std::set<std::string> only_in_rclones_view;

// Plays the kernel's releases of our descriptors arriving at rclone late, after the rename: each
// file opened for writing is written out, empty, under its name, whatever bears that name now,
// and is made again where the name is gone.
void ReleaseLate() {
  for (const std::string& name : written_out_on_release) {
    const auto status = std::filesystem::symlink_status(name);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) continue;
    WriteFile(name, "");
  }
  written_out_on_release.clear();
  // rclone's write-back: each file it created, empty, is uploaded under its name, over whatever
  // file the remote holds there now.
  for (const std::string& name : waiting_for_upload) {
    const auto status = std::filesystem::symlink_status(name);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) continue;
    WriteFile(name, "");
  }
  waiting_for_upload.clear();
  // rclone's view of the folder, read again.
  for (const std::string& name : only_in_rclones_view) std::filesystem::remove(name);
  only_in_rclones_view.clear();
}

bool IsLinkToNowhere(const std::string& name) {
  std::error_code error;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(name, error)) &&
         !std::filesystem::exists(std::filesystem::status(name, error));
}

// Plays Samba's recycle module under libsmbclient: a file about to be removed, or renamed onto
// (which libsmbclient does by removing it first), is kept in the share's recycle bin.
void KeepInRecycleBin(Call call, const char* name) {
  if (call != Call::kRename && call != Call::kUnlink) return;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(name))) return;
  std::filesystem::create_directory(".recycle");
  std::filesystem::copy_file(name, std::filesystem::path(".recycle") / name,
                             std::filesystem::copy_options::overwrite_existing);
}

// Makes the platform layer take the folder for one on `type` ("fuse.smbnetfs"), through a mount
// table written in `table_folder`: the folder's device comes after a few hundred other mounts
// and a line longer than any buffer a reader might hold it in, as on a busy desktop.
void PlayFileSystem(const TempFolder& folder, const TempFolder& table_folder,
                    const std::string& type) {
  struct stat status {};
  ASSERT_EQ(::stat(folder.path().c_str(), &status), 0) << std::strerror(errno);
  std::string table_text = "20 1 0:1 / / rw - tmpfs tmpfs rw\n";
  for (int mount = 0; mount < 300; ++mount) {
    table_text += std::to_string(100 + mount) + " 20 250:" + std::to_string(mount) +
                  " / /media/anna/disk" + std::to_string(mount) + " rw - fuse.sshfs x rw\n";
  }
  table_text += "99 20 250:999 / /" + std::string(20000, 'x') + " rw - ext4 /dev/sda1 rw\n";
  table_text += "40 20 " + std::to_string(major(status.st_dev)) + ":" +
                std::to_string(minor(status.st_dev)) + " / " + folder.path().string() +
                " rw,nosuid shared:1 - " + type + " smbnetfs rw,user_id=0\n";
  table_folder.AddFile("mountinfo", table_text);
  static std::string table;
  table = (table_folder.path() / "mountinfo").string();
  seam::SetMountTable(table.c_str());
}

bool IsDanglingLink(const std::string& name) {
  std::error_code error;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(name, error)) &&
         !std::filesystem::exists(std::filesystem::status(name, error));
}

int ShareAnswer(Call call, const char* name) {
  if (faults.hides_dangling_links && call == Call::kStat && IsDanglingLink(name)) return ENOENT;
  if (faults.hides_dangling_links && call == Call::kRename && IsDanglingLink(renaming_from)) {
    faults.renumbered_names.insert(name);
    return ENOENT;
  }
  if (call == Call::kLink) linked_names.insert(name);
  if (call == Call::kUnlink || call == Call::kRename) linked_names.erase(name);
  // sshfs forgets what it cached of a name that it changes itself, but not after a rename that
  // it reports failed (below).
  const bool creates = call == Call::kCreateExclusive || call == Call::kMakeNode;
  if (call == Call::kUnlink || call == Call::kLink || creates || call == Call::kMakeFolder ||
      (call == Call::kChangeMode && *name != '\0')) {
    cached.erase(name);
  }
  if (call == Call::kChangeMode && *name == '\0') cached.erase(placeholder_name);
  if (creates) {
    created_name = placeholder_name = name;
    faults.busy_left = faults.busy_after_close;
  }
  if (call == Call::kOpen || creates) held_status.reset();
  switch (faults.share) {
    case Share::kLocal:
    case Share::kCachesAttributes:
    case Share::kLinksShowOneLink:
    case Share::kLinksShowOtherInode:
    case Share::kHeldStatusStale:
      return 0;
    case Share::kSmb:
    case Share::kSmbRecycleBin:
      if (call == Call::kLink) return EPERM;
      if ((call == Call::kRename || call == Call::kUnlink) && IsOpenHere(name)) return EBUSY;
      if ((call == Call::kRename || call == Call::kUnlink) && name == placeholder_name &&
          faults.busy_left > 0) {
        --faults.busy_left;
        return EBUSY;
      }
      if (call == Call::kRename && std::filesystem::is_directory(name)) return EEXIST;
      if (faults.share == Share::kSmbRecycleBin) KeepInRecycleBin(call, name);
      return 0;
    case Share::kGvfs:
      if (call == Call::kLink) return EPERM;
      if (call == Call::kChangeMode) return EOPNOTSUPP;
      if (call == Call::kRename && std::filesystem::is_directory(name)) return ENOTEMPTY;
      return 0;
    case Share::kRefusesTakenNames:
      return call == Call::kRename && Exists(name) ? EPERM : 0;
    case Share::kMovesTakenAside: {
      if (call != Call::kRename || !Exists(name)) return 0;
      // A file moved aside is removed again, and the rename reported made: the real one does
      // the same in one step.
      if (!std::filesystem::is_directory(name)) {
        cached.erase(name);
        cached.erase(renaming_from);
        return 0;
      }
      std::filesystem::rename(name, std::string(name) + "12345678");
      std::filesystem::rename(renaming_from, name);
      return EPERM;
    }
    case Share::kLinksFailWithEio:
      // Nor can it create a file opened only for reading.
      if (call == Call::kCreateExclusive && (seam::OpenFlags() & O_ACCMODE) == O_RDONLY) {
        return EIO;
      }
      if (call == Call::kCreateExclusive) {
        written_out_on_release.insert(std::filesystem::absolute(name).string());
      }
      // A file open for writing is written out, under whatever name it has then, when that
      // descriptor is closed: renamed onto, it is emptied later.
      if (call == Call::kRename && IsOpenForWritingHere(name)) {
        std::filesystem::rename(renaming_from, name);
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(name))) {
          std::filesystem::resize_file(name, 0);
        }
        return seam::kMadeByHook;
      }
      return call == Call::kLink ? EIO : 0;
    case Share::kRcloneWritesBack:
      if (creates && !Exists(name)) {
        waiting_for_upload.insert(std::filesystem::absolute(name).string());
      }
      if (call == Call::kUnlink) waiting_for_upload.erase(std::filesystem::absolute(name).string());
      return call == Call::kLink ? EIO : 0;
    case Share::kRcloneView:
      // The remote renames a link that points nowhere, then cannot read it back under its new
      // name (ENOENT); rclone's view still shows it under its old one.
      if (call == Call::kRename && IsLinkToNowhere(renaming_from)) {
        std::filesystem::rename(renaming_from, name);
        if (::linkat(AT_FDCWD, name, AT_FDCWD, renaming_from.c_str(), 0) == 0) {
          only_in_rclones_view.insert(std::filesystem::absolute(renaming_from).string());
        }
        return ENOENT;
      }
      return call == Call::kLink ? EIO : 0;
  }
  return 0;
}

// What the share's status calls answer. A name's first answer is kept and given again, as
// sshfs's attribute cache does, where the share keeps one.

void ShareStatus(Call call, const char* name, seam::Status& status) {
  const std::string key = name;
  const bool caches = faults.share == Share::kMovesTakenAside ||
                      faults.share == Share::kCachesAttributes ||
                      faults.share == Share::kRcloneView;
  // The status of a file just created, read through its descriptor, is what the create told
  // sshfs, and is cached for its name.
  const bool of_created = call == Call::kStatHeld && !created_name.empty();
  if (caches && (call == Call::kStat || of_created)) {
    const auto [kept, fresh] = cached.emplace(of_created ? created_name : key, status);
    if (!fresh) status = kept->second;
  }
  if (call == Call::kStatHeld) created_name.clear();
  if (faults.share == Share::kHeldStatusStale && call == Call::kStatHeld) {
    if (!held_status) held_status = status;
    status = *held_status;
  }
  if (faults.share == Share::kLinksShowOneLink) status.links = 1;
  if (faults.links_shown_as_folders && S_ISLNK(status.mode)) status.mode = S_IFDIR | 0755;
  if (faults.renumbered_names.contains(key)) status.inode += 1000000;
  const bool shows_links_apart = faults.share == Share::kLinksShowOtherInode ||
                                 faults.share == Share::kRefusesTakenNames ||
                                 faults.share == Share::kMovesTakenAside;
  if (shows_links_apart && call == Call::kStat && linked_names.contains(key)) {
    status.inode += 1000000;
  }
}

// A table of mounts played by the test (PlayMountedBy), while it lasts.
std::optional<TempFolder> played_mount_table;

int Refusal(Call call, const char* name) {
  if (call == Call::kList) ++faults.list_calls;
  // A test that makes the seam refuse the flag or links takes the program down the path it chose
  // on every file system: on an rclone mount the real table would take it elsewhere.
  if (call == Call::kOpen && faults.path != RenamePath::kNoReplaceFlag && !played_mount_table &&
      std::string_view(name) == "/proc/self/mountinfo") {
    return ENOENT;
  }
  if (faults.claimed && faults.outage_calls > 0 &&
      faults.calls_after_claim++ >= faults.outage_from) {
    --faults.outage_calls;
    return EIO;
  }
  if (IsClaim(call) && !faults.intruder_name.empty() && faults.intruder_name == name) {
    WriteFile(name, "intruder");
    faults.intruder_name.clear();
  }
  if (call == Call::kRenameNoReplace && faults.path != RenamePath::kNoReplaceFlag) return EINVAL;
  if (call == Call::kLink && faults.path == RenamePath::kPlaceholder) return EPERM;
  if (call == Call::kMakeNode && faults.node_refusal != 0) return faults.node_refusal;
  if (const int share_answer = ShareAnswer(call, name); share_answer != 0) return share_answer;
  if (faults.failing_error != 0 && call == faults.failing_call &&
      (faults.failing_name.empty() || faults.failing_name == name) &&
      (faults.failing_at < 0 || faults.failing_seen++ == faults.failing_at)) {
    faults.failed = true;
    if (faults.replace_placeholder_before_failing) {
      // SMB removes no open file, and we hold our placeholder open up to its step: there the
      // stranger cannot take its place, and writes into it instead, which our checks must see
      // as much.
      std::error_code error;
      std::filesystem::remove(name, error);
      if (error) {
        EXPECT_EQ(error.value(), EBUSY) << error.message();
        EXPECT_TRUE(IsOpenHere(name));
      }
      WriteFile(name, "stranger");
    }
    return faults.failing_error;
  }
  return 0;
}

class RenameTest : public testing::TestWithParam<RenamePath> {
 protected:
  void SetUp() override {
    faults = Faults{};
    faults.path = GetParam();
    seam::SetHook(Hook);
  }
  void TearDown() override {
    seam::SetHook(nullptr);
    seam::SetInodeOffset(0);
  }

  RenameOutcome Rename(const std::string& from, const std::string& to) {
    const WorkingFolderScope in_folder(folder_.path());
    platform::Folder working;
    EXPECT_TRUE(working.IsOpen());
    return working.RenameWithoutReplacing(from, to);
  }

  void ExpectFolder(const Tree& expected) {
    const Tree actual = folder_.Read();
    EXPECT_EQ(actual, expected) << "folder holds:\n"
                                << testing_support::Describe(actual) << "expected:\n"
                                << testing_support::Describe(expected);
  }

  TempFolder folder_;
};

TEST_P(RenameTest, RenamesFilesFoldersAndLinksThemselves) {
  if (!testing_support::HoldsSymbolicLinks(folder_.path())) {
    GTEST_SKIP() << "this file system has no symbolic links";
  }
  folder_.AddFile("Песня.mp3", "song");
  folder_.AddFolder("Альбом.mp3");
  folder_.AddFile("Альбом.mp3/Трек.mp3", "track");
  folder_.AddLink("Ссылка.mp3", "Песня.mp3");
  folder_.AddLink("Пусто.mp3", "nowhere");
  folder_.AddLink("Папка.mp3", "Альбом.mp3");

  EXPECT_EQ(Rename("Песня.mp3", "Pesnya.mp3"), RenameOutcome::kRenamed);
  EXPECT_EQ(Rename("Альбом.mp3", "Al'bom.mp3"), RenameOutcome::kRenamed);
  EXPECT_EQ(Rename("Ссылка.mp3", "Ssylka.mp3"), RenameOutcome::kRenamed);
  EXPECT_EQ(Rename("Пусто.mp3", "Pusto.mp3"), RenameOutcome::kRenamed);
  EXPECT_EQ(Rename("Папка.mp3", "Papka.mp3"), RenameOutcome::kRenamed);

  ExpectFolder({{"Pesnya.mp3", File("song")},
                {"Al'bom.mp3", Folder()},
                {"Al'bom.mp3/Трек.mp3", File("track")},
                {"Ssylka.mp3", Link("Песня.mp3")},
                {"Pusto.mp3", Link("nowhere")},
                {"Papka.mp3", Link("Альбом.mp3")}});
}

// Inode numbers above 2^32 (XFS, btrfs and NFS give them) must survive every check: where
// struct stat held 32 bits, fstatat failed on them, and the placeholder was taken for another
// program's, the link's check failed and its undo too.
TEST_P(RenameTest, InodeNumbersAbove32BitsAreComparedInFull) {
  seam::SetInodeOffset(std::uint64_t{1} << 32);
  folder_.AddFile("Песня.mp3", "song");
  folder_.AddFolder("Альбом.mp3");
  folder_.AddFile("Zvezda.mp3", "taken");
  folder_.AddFile("Звезда.mp3", "star");

  EXPECT_EQ(Rename("Песня.mp3", "Pesnya.mp3"), RenameOutcome::kRenamed);
  EXPECT_EQ(Rename("Альбом.mp3", "Al'bom.mp3"), RenameOutcome::kRenamed);
  EXPECT_EQ(Rename("Звезда.mp3", "Zvezda.mp3"), RenameOutcome::kNameTaken);

  ExpectFolder({{"Pesnya.mp3", File("song")},
                {"Al'bom.mp3", Folder()},
                {"Zvezda.mp3", File("taken")},
                {"Звезда.mp3", File("star")}});
}

// What already bears the new name.
enum class Taker { kFile, kEmptyFile, kFolder, kEmptyFolder, kDanglingLink, kLinkToFile };

void AddTaker(const TempFolder& folder, Taker taker, const std::string& name) {
  switch (taker) {
    case Taker::kFile:
      return folder.AddFile(name, "taken");
    case Taker::kEmptyFile:
      return folder.AddFile(name, "");
    case Taker::kFolder:
      folder.AddFolder(name);
      return folder.AddFile(name + "/inside", "inside");
    case Taker::kEmptyFolder:
      return folder.AddFolder(name);
    case Taker::kDanglingLink:
      return folder.AddLink(name, "nowhere");
    case Taker::kLinkToFile:
      folder.AddFile("target", "target");
      return folder.AddLink(name, "target");
  }
}

class TakenNameTest : public testing::TestWithParam<std::tuple<RenamePath, Taker, bool>> {
 protected:
  void SetUp() override {
    faults = Faults{};
    faults.path = std::get<0>(GetParam());
    seam::SetHook(Hook);
  }
  void TearDown() override { seam::SetHook(nullptr); }

  TempFolder folder_;
};

// An empty file or folder is the trap here: a fallback that mistook it for its own placeholder
// would rename over it.
TEST_P(TakenNameTest, IsNeverReplaced) {
  const auto [path, taker, source_is_folder] = GetParam();
  if ((taker == Taker::kDanglingLink || taker == Taker::kLinkToFile) &&
      !testing_support::HoldsSymbolicLinks(folder_.path())) {
    GTEST_SKIP() << "this file system has no symbolic links";
  }
  AddTaker(folder_, taker, "Zvezda.mp3");
  if (source_is_folder) {
    folder_.AddFolder("Звезда.mp3");
  } else {
    folder_.AddFile("Звезда.mp3", "star");
  }
  const Tree before = folder_.Read();

  RenameOutcome outcome{};
  {
    const WorkingFolderScope in_folder(folder_.path());
    platform::Folder working;
    outcome = working.RenameWithoutReplacing("Звезда.mp3", "Zvezda.mp3");
  }
  EXPECT_EQ(outcome, RenameOutcome::kNameTaken);
  EXPECT_EQ(folder_.Read(), before);
}

const char* TakerName(Taker taker) {
  constexpr auto kNames = std::to_array<const char*>(
      {"File", "EmptyFile", "Folder", "EmptyFolder", "DanglingLink", "LinkToFile"});
  return kNames[static_cast<std::size_t>(taker)];
}

INSTANTIATE_TEST_SUITE_P(AllPaths, TakenNameTest,
                         testing::Combine(testing::ValuesIn(kAllRenamePaths),
                                          testing::Values(Taker::kFile, Taker::kEmptyFile,
                                                          Taker::kFolder, Taker::kEmptyFolder,
                                                          Taker::kDanglingLink, Taker::kLinkToFile),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<TakenNameTest::ParamType>& param_info) {
                           return testing::PrintToString(std::get<0>(param_info.param)) + "_" +
                                  TakerName(std::get<1>(param_info.param)) +
                                  (std::get<2>(param_info.param) ? "_SourceFolder" : "_SourceFile");
                         });

TEST_P(RenameTest, NameTakenInTheMomentBeforeTheClaimIsNotReplaced) {
  folder_.AddFile("Звезда.mp3", "star");
  folder_.AddFolder("Альбом.mp3");
  faults.intruder_name = "Zvezda.mp3";
  EXPECT_EQ(Rename("Звезда.mp3", "Zvezda.mp3"), RenameOutcome::kNameTaken);
  faults.intruder_name = "Al'bom.mp3";
  EXPECT_EQ(Rename("Альбом.mp3", "Al'bom.mp3"), RenameOutcome::kNameTaken);
  ExpectFolder({{"Zvezda.mp3", File("intruder")},
                {"Звезда.mp3", File("star")},
                {"Al'bom.mp3", File("intruder")},
                {"Альбом.mp3", Folder()}});
}

TEST_P(RenameTest, MissingSourceOrOverlongNameLeavesNothingBehind) {
  folder_.AddFile("Звезда.mp3", "star");
  // Not renamed; why, each path and file system tells as well as it can (the command line's
  // tests check the reasons the program shows).
  EXPECT_NE(Rename("Пропал.mp3", "Propal.mp3"), RenameOutcome::kRenamed);
  EXPECT_NE(Rename("Звезда.mp3", std::string(300, 'Z') + ".mp3"), RenameOutcome::kRenamed);
  ExpectFolder({{"Звезда.mp3", File("star")}});
}

// smbnetfs passes such a name on to the server and, once the server has refused it, answers EIO
// to every call on the mount: the name is refused before any call carries it.
TEST_P(RenameTest, NameLongerThanTheFileSystemHoldsIsNeverAskedFor) {
  folder_.AddFile("Звезда.mp3", "star");
  const long longest = ::pathconf(folder_.path().c_str(), _PC_NAME_MAX);
  if (longest <= 0) GTEST_SKIP() << "this file system tells no longest name";
  const std::string overlong(static_cast<std::size_t>(longest) + 1, 'Z');
  EXPECT_EQ(Rename("Звезда.mp3", overlong), RenameOutcome::kNameTooLong);
  EXPECT_LT(faults.longest_name_asked, overlong.size());
  ExpectFolder({{"Звезда.mp3", File("star")}});
}

TEST_P(RenameTest, RefusedFinalStepLeavesBothNamesAsTheyWere) {
  if (GetParam() == RenamePath::kLink &&
      !testing_support::ShowsHardLinksAsOneEntry(folder_.path())) {
    GTEST_SKIP() << "this file system refuses hard links or does not show one as the same entry, "
                    "so the link path is never taken to its end";
  }
  folder_.AddFile("Звезда.mp3", "star");
  folder_.AddFolder("Альбом.mp3");
  // The step that gives up the old name: the rename itself, the unlink after a link, or the
  // rename onto the placeholder.
  faults.failing_call = GetParam() == RenamePath::kNoReplaceFlag ? Call::kRenameNoReplace
                        : GetParam() == RenamePath::kLink        ? Call::kUnlink
                                                                 : Call::kRename;
  faults.failing_error = EBUSY;
  // The roll-back after a link unlinks too, and must be let through.
  if (GetParam() == RenamePath::kLink) faults.failing_name = "Звезда.mp3";
  EXPECT_EQ(Rename("Звезда.mp3", "Zvezda.mp3"), RenameOutcome::kFailed);
  if (GetParam() != RenamePath::kLink) {
    EXPECT_EQ(Rename("Альбом.mp3", "Al'bom.mp3"), RenameOutcome::kFailed);
  }
  ExpectFolder({{"Звезда.mp3", File("star")}, {"Альбом.mp3", Folder()}});
}

// Samba refuses a name its share vetoes (`veto files`) as if the folder were missing (ENOENT),
// the same answer a local file system gives for an entry gone since the listing: the entry that
// is still there must not be called gone.
TEST_P(RenameTest, NewNameRefusedAsMissingWhileTheEntryIsThereIsARefusal) {
  folder_.AddFile("Звезда.mp3", "star");
  folder_.AddFolder("Альбом.mp3");
  const bool flag = GetParam() == RenamePath::kNoReplaceFlag;
  faults.failing_error = ENOENT;
  faults.failing_name = "Zvezda.mp3";
  // A file's placeholder is made with mknod: the path forced here hides the table of mounts, so
  // on smbnetfs too.
  faults.failing_call = flag                              ? Call::kRenameNoReplace
                        : GetParam() == RenamePath::kLink ? Call::kLink
                                                          : Call::kMakeNode;
  EXPECT_EQ(Rename("Звезда.mp3", "Zvezda.mp3"), RenameOutcome::kFailed);
  faults.failing_name = "Al'bom.mp3";
  faults.failing_call = flag ? Call::kRenameNoReplace : Call::kMakeFolder;
  EXPECT_EQ(Rename("Альбом.mp3", "Al'bom.mp3"), RenameOutcome::kFailed);
  ExpectFolder({{"Звезда.mp3", File("star")}, {"Альбом.mp3", Folder()}});
}

INSTANTIATE_TEST_SUITE_P(AllPaths, RenameTest, testing::ValuesIn(kAllRenamePaths),
                         testing::PrintToStringParamName());

class PlaceholderTest : public RenameTest {};

TEST_P(PlaceholderTest, ForeignEntryInPlaceOfThePlaceholderIsNotRemoved) {
  folder_.AddFile("Звезда.mp3", "star");
  faults.failing_call = Call::kRename;
  faults.failing_error = EACCES;
  faults.replace_placeholder_before_failing = true;
  EXPECT_EQ(Rename("Звезда.mp3", "Zvezda.mp3"), RenameOutcome::kFailed);
  ExpectFolder({{"Zvezda.mp3", File("stranger")}, {"Звезда.mp3", File("star")}});
}

INSTANTIATE_TEST_SUITE_P(Fallback, PlaceholderTest, testing::Values(RenamePath::kPlaceholder),
                         testing::PrintToStringParamName());

// What another program does to the names while a fallback rename is under way.
enum class Intrusion {
  kEditorSavesOldName,  // a tag editor renames its new version over the old name
  kReplacesNewName,     // puts its own entry in place of our link or placeholder
  kWritesIntoNewName,   // opens the placeholder and writes into it
  kFillsNewFolder,      // creates a file inside the placeholder folder
};

struct Moment {
  const char* name;
  RenamePath path;
  bool source_is_folder;
  Intrusion intrusion;
  // The step that gives up the old name fails, so that the rollback's checks are reached too.
  bool final_step_fails = false;
};

const auto kMoments = std::to_array<Moment>({
    {"Link_EditorSavesOldName", RenamePath::kLink, false, Intrusion::kEditorSavesOldName},
    {"Link_ReplacesNewName", RenamePath::kLink, false, Intrusion::kReplacesNewName},
    {"Link_ReplacesNewNameBeforeRollback", RenamePath::kLink, false, Intrusion::kReplacesNewName,
     true},
    {"Placeholder_EditorSavesOldName", RenamePath::kPlaceholder, false,
     Intrusion::kEditorSavesOldName},
    {"Placeholder_ReplacesNewName", RenamePath::kPlaceholder, false, Intrusion::kReplacesNewName},
    {"Placeholder_WritesIntoNewName", RenamePath::kPlaceholder, false,
     Intrusion::kWritesIntoNewName},
    {"Placeholder_ReplacesNewNameBeforeRollback", RenamePath::kPlaceholder, false,
     Intrusion::kReplacesNewName, true},
    {"Placeholder_WritesIntoNewNameBeforeRollback", RenamePath::kPlaceholder, false,
     Intrusion::kWritesIntoNewName, true},
    {"PlaceholderFolder_ReplacesNewName", RenamePath::kPlaceholder, true,
     Intrusion::kReplacesNewName},
    {"PlaceholderFolder_FillsNewFolder", RenamePath::kPlaceholder, true,
     Intrusion::kFillsNewFolder},
    {"PlaceholderFolder_FillsNewFolderBeforeRollback", RenamePath::kPlaceholder, true,
     Intrusion::kFillsNewFolder, true},
});

void PrintTo(const Moment& moment, std::ostream* out) { *out << moment.name; }

constexpr const char* kOld = "Звезда.mp3";
constexpr const char* kNew = "Zvezda.mp3";

// How the other program's replacing rename was refused, where it was.
struct RefusedIntrusion {
  int error = 0;
  bool placeholder_held = false;  // our placeholder was open in this process at that moment
};
std::optional<RefusedIntrusion> intrusion_refused;

// Runs in the folder, as the other program, through calls of its own (not the seam's).
void Intrude(Intrusion intrusion, bool new_is_folder) {
  switch (intrusion) {
    case Intrusion::kEditorSavesOldName:
      WriteFile(".edited.tmp", "edited");
      std::filesystem::rename(".edited.tmp", kOld);
      return;
    case Intrusion::kReplacesNewName:
      if (new_is_folder) {
        std::filesystem::remove(kNew);
        std::filesystem::create_directory(kNew);
        WriteFile(std::string(kNew) + "/inside", "other");
        return;
      }
      WriteFile(".other.tmp", "other");
      // SMB replaces no open file, and we hold our placeholder open up to its step: there the
      // other program is refused, and its entry keeps its own name (checked by the test).
      if (::rename(".other.tmp", kNew) != 0)
        intrusion_refused = RefusedIntrusion{errno, IsOpenHere(kNew)};
      return;
    case Intrusion::kWritesIntoNewName: {
      // Saved whole, with O_TRUNC, which changes nothing of an empty placeholder: rclone
      // --vfs-cache-mode off takes no write into a file that exists unless it is truncated first.
      // O_APPEND only where a file cannot be opened for writing in place (GVFS): smbnetfs answers
      // an open with O_APPEND with EIO, and from then on every call on the whole mount, which
      // would end every later test there.
      int fd = ::open(kNew, O_WRONLY | O_TRUNC | O_CLOEXEC);
      // On smbnetfs a file's placeholder is a folder, which nothing writes into.
      if (fd < 0 && errno == EISDIR) {
        intrusion_refused = RefusedIntrusion{EISDIR, false};
        return;
      }
      if (fd < 0) fd = ::open(kNew, O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(fd, 0) << std::strerror(errno);
      EXPECT_EQ(::write(fd, "other", 5), 5);
      ::close(fd);
      return;
    }
    case Intrusion::kFillsNewFolder:
      WriteFile(std::string(kNew) + "/inside", "other");
      return;
  }
}

// What the folder must hold afterwards: the other program's entry, and ours beside it, each
// under a name of its own. A tag editor's new version replaces the old one, as it asked, under
// either name; or, where the link count changed while our link was being checked (so it could
// have been replaced), the old version stays beside it under the new name.
std::vector<Tree> Survivors(const Moment& moment) {
  if (intrusion_refused && moment.intrusion == Intrusion::kWritesIntoNewName) {
    return {{{kOld, File("star")}}, {{kNew, File("star")}}};
  }
  if (intrusion_refused) {
    // The other program's entry stays under the name it was made with; ours has one of its
    // names, renamed onto our placeholder or, where our step failed, not.
    return {{{kOld, File("star")}, {".other.tmp", File("other")}},
            {{kNew, File("star")}, {".other.tmp", File("other")}}};
  }
  if (moment.intrusion == Intrusion::kEditorSavesOldName) {
    return {{{kOld, File("edited")}},
            {{kNew, File("edited")}},
            {{kOld, File("edited")}, {kNew, File("star")}}};
  }
  Tree ours = {{kOld, moment.source_is_folder ? Folder() : File("star")}};
  if (moment.source_is_folder) ours[std::string(kOld) + "/track"] = File("track");
  if (!moment.source_is_folder) {
    ours[kNew] = File("other");
    return {ours};
  }
  ours[kNew] = Folder();
  ours[std::string(kNew) + "/inside"] = File("other");
  return {ours};
}

class IntrusionTest : public testing::TestWithParam<Moment> {
 protected:
  void SetUp() override { seam::SetHook(Hook); }
  void TearDown() override { seam::SetHook(nullptr); }
};

// At every moment from the claim up to each step that removes or replaces a name, another
// program may act; the checks made just before the step must see it and leave its entry be. (A
// program acting in the few calls between the last check and the step is what remains.)
TEST_P(IntrusionTest, AnotherProgramsEntrySurvivesAtEveryMomentBeforeTheChecks) {
  const Moment& moment = GetParam();
  int moments_reached = 0;
  for (int at = 0;; ++at) {
    SCOPED_TRACE("another program acts before look " + std::to_string(at) + " after the claim");
    const TempFolder folder;
    if (moment.path == RenamePath::kLink && testing_support::RefusesHardLinks(folder.path())) {
      GTEST_SKIP() << "this file system refuses hard links, so the link path is never taken";
    }
    if (moment.intrusion != Intrusion::kWritesIntoNewName &&
        moment.intrusion != Intrusion::kFillsNewFolder &&
        testing_support::RefusesRenameOntoFile(folder.path())) {
      GTEST_SKIP() << "this file system renames nothing onto a taken name, so the other program "
                      "cannot save or replace that way";
    }
    // There any rename onto a taken folder name, mv's too, moves the folder that holds the name
    // aside under a name of sshfs's making, and the mount then shows it for a while both there
    // and, from its cache, under its old name.
    if (moment.source_is_folder && !moment.final_step_fails &&
        testing_support::LeavesRenamedOntoFolderBeside(folder.path())) {
      GTEST_SKIP() << "this file system moves a taken folder name aside itself to rename onto it "
                      "(sshfs -o workaround=rename without posix-rename): no claim keeps another "
                      "program's folder its name there";
    }
    if (moment.source_is_folder) {
      folder.AddFolder(kOld);
      folder.AddFile(std::string(kOld) + "/track", "track");
    } else {
      folder.AddFile(kOld, "star");
    }
    faults = Faults{};
    intrusion_refused.reset();
    faults.path = moment.path;
    faults.intrude_at = at;
    faults.intrusion = [&moment] { Intrude(moment.intrusion, moment.source_is_folder); };
    if (moment.final_step_fails) {
      faults.failing_call = moment.path == RenamePath::kLink ? Call::kUnlink : Call::kRename;
      faults.failing_name = moment.path == RenamePath::kLink ? kOld : kNew;
      faults.failing_error = EBUSY;
    }
    {
      const WorkingFolderScope in_folder(folder.path());
      platform::Folder working;
      (void)working.RenameWithoutReplacing(kOld, kNew);
    }
    if (!faults.intruded) break;
    ++moments_reached;
    // Refused only as SMB refuses, to replace our placeholder file while we hold it open, or
    // because the placeholder is a folder (smbnetfs), which no file replaces.
    if (intrusion_refused && intrusion_refused->error != EISDIR) {
      EXPECT_EQ(intrusion_refused->error, EBUSY) << std::strerror(intrusion_refused->error);
      EXPECT_TRUE(intrusion_refused->placeholder_held);
    }
    const Tree actual = folder.Read();
    const std::vector<Tree> survivors = Survivors(moment);
    EXPECT_NE(std::find(survivors.begin(), survivors.end(), actual), survivors.end())
        << "folder holds:\n"
        << testing_support::Describe(actual) << "expected:\n"
        << testing_support::Describe(survivors.front());
    if (at > 20) break;
  }
  EXPECT_GT(moments_reached, 0) << "no check after the claim was reached";
}

INSTANTIATE_TEST_SUITE_P(Fallbacks, IntrusionTest, testing::ValuesIn(kMoments),
                         testing::PrintToStringParamName());

// A table of mounts in which the temporary folders' file system is mounted by `type`, after a
// line for another device, as /proc/self/mountinfo writes it.
void PlayMountedBy(const std::string& type) {
  played_mount_table.emplace();
  struct stat status {};
  ASSERT_EQ(::stat(played_mount_table->path().c_str(), &status), 0) << std::strerror(errno);
  const std::string device =
      std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
  played_mount_table->AddFile(
      "mountinfo",
      "22 1 259:3 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p3 rw\n"
      "97 22 " +
          device + " / /home/user/My\\040Music rw,nosuid,nodev,relatime shared:50 - " + type +
          " remote:music rw,user_id=1000,group_id=1000,allow_other\n");
  static std::string path;
  path = (played_mount_table->path() / "mountinfo").string();
  seam::SetMountTable(path.c_str());
}

// Resets what the hooks keep, and installs them, for one test.
void InstallHooks(RenamePath path, Share share) {
  faults = Faults{};
  faults.path = path;
  faults.share = share;
  cached.clear();
  linked_names.clear();
  renaming_from.clear();
  created_name.clear();
  placeholder_name.clear();
  written_out_on_release.clear();
  waiting_for_upload.clear();
  only_in_rclones_view.clear();
  held_status.reset();
  seam::SetHook(Hook);
  seam::SetStatusHook(ShareStatus);
  if (IsRclone(share)) PlayMountedBy("fuse.rclone");
}

void RemoveHooks() {
  seam::SetHook(nullptr);
  seam::SetStatusHook(nullptr);
  seam::SetMountTable(nullptr);
  played_mount_table.reset();
}

struct ShareCase {
  const char* name;
  Share share;
  RenamePath path;  // where the program starts: links are tried first on every share
};

void PrintTo(const ShareCase& share_case, std::ostream* out) { *out << share_case.name; }

const auto kShares = std::to_array<ShareCase>({
    {"Smb", Share::kSmb, RenamePath::kLink},
    {"ServerRefusesTakenNames", Share::kRefusesTakenNames, RenamePath::kLink},
    {"WorkaroundMovesTakenNameAside", Share::kMovesTakenAside, RenamePath::kLink},
    {"Rclone", Share::kLinksFailWithEio, RenamePath::kLink},
    {"LinksShowOneLink", Share::kLinksShowOneLink, RenamePath::kLink},
    {"LinksShowOtherInode", Share::kLinksShowOtherInode, RenamePath::kLink},
    {"HeldStatusStale", Share::kHeldStatusStale, RenamePath::kLink},
    {"Gvfs", Share::kGvfs, RenamePath::kLink},
    {"RcloneWritesBack", Share::kRcloneWritesBack, RenamePath::kLink},
    {"SmbRecycleBin", Share::kSmbRecycleBin, RenamePath::kLink},
});

class ShareTest : public testing::TestWithParam<ShareCase> {
 protected:
  void SetUp() override {
    InstallHooks(GetParam().path, GetParam().share);
    if (GetParam().share == Share::kSmbRecycleBin) {
      PlayFileSystem(folder_, table_folder_, "fuse.smbnetfs");
    }
  }
  void TearDown() override {
    RemoveHooks();
    seam::SetMountTable(nullptr);
  }
  TempFolder folder_;
  TempFolder table_folder_;
};

// Every kind of entry, renamed one after another in one run as the program does, must end under
// its new name alone, with nothing else left behind (but what the share itself leaves).
TEST_P(ShareTest, EveryEntryIsRenamedAndNothingIsLeft) {
  if (testing_support::RefusesNoReplaceFlag(folder_.path()) ||
      testing_support::RefusesHardLinks(folder_.path())) {
    GTEST_SKIP() << "the share is played over a local file system; this one is a share already";
  }
  const bool has_links = testing_support::HoldsSymbolicLinks(folder_.path());
  folder_.AddFile("Звезда.mp3", "star");
  folder_.AddFolder("Пустая.mp3");
  folder_.AddFolder("Альбом.mp3");
  folder_.AddFile("Альбом.mp3/track", "track");
  if (has_links) folder_.AddLink("Ссылка.mp3", "nowhere");
  std::vector<RenameOutcome> outcomes;
  {
    const WorkingFolderScope in_folder(folder_.path());
    platform::Folder working;
    const auto rename = [&](const std::string& from, const std::string& to) {
      renaming_from = from;
      outcomes.push_back(working.RenameWithoutReplacing(from, to));
    };
    rename("Звезда.mp3", "Zvezda.mp3");
    rename("Пустая.mp3", "Pustaya.mp3");
    rename("Альбом.mp3", "Al'bom.mp3");
    if (has_links) rename("Ссылка.mp3", "Ssylka.mp3");
  }
  ReleaseLate();
  Tree expected = {{"Zvezda.mp3", File("star")},
                   {"Pustaya.mp3", Folder()},
                   {"Al'bom.mp3", Folder()},
                   {"Al'bom.mp3/track", File("track")}};
  if (has_links) expected["Ssylka.mp3"] = Link("nowhere");
  // sshfs with -o workaround=rename moves our placeholder folder aside under a name of its own
  // and cannot remove it; it is removed here.
  const Tree actual = folder_.Read();
  EXPECT_EQ(actual, expected) << "folder holds:\n"
                              << testing_support::Describe(actual) << "expected:\n"
                              << testing_support::Describe(expected);
  for (const RenameOutcome outcome : outcomes) EXPECT_EQ(outcome, RenameOutcome::kRenamed);
}

INSTANTIATE_TEST_SUITE_P(Shares, ShareTest, testing::ValuesIn(kShares),
                         testing::PrintToStringParamName());

// The server going away for a moment after our placeholder is made (smbnetfs answers EIO to
// everything then) must not leave the placeholder behind: at each moment from the claim on, for
// a file and a folder, with a file's placeholder a file, and a folder as on smbnetfs.
TEST(OutageTest, ServerAwayForAMomentAfterTheClaimLeavesNoPlaceholder) {
  for (const bool on_smbnetfs : {false, true}) {
    for (int from = 0; from < 4; ++from) {
      SCOPED_TRACE(std::string(on_smbnetfs ? "smbnetfs" : "placeholder file") +
                   ", the server away from call " + std::to_string(from) + " after the claim");
      const TempFolder folder;
      const TempFolder table_folder;
      if (testing_support::RefusesNoReplaceFlag(folder.path())) {
        GTEST_SKIP() << "the share is played over a local file system; this one is a share already";
      }
      folder.AddFile("Звезда.mp3", "star");
      folder.AddFolder("Альбом.mp3");
      InstallHooks(RenamePath::kPlaceholder, Share::kLocal);
      if (on_smbnetfs) PlayFileSystem(folder, table_folder, "fuse.smbnetfs");
      {
        const WorkingFolderScope in_folder(folder.path());
        platform::Folder working;
        for (const auto& [from_name, to_name] :
             {std::pair{"Звезда.mp3", "Zvezda.mp3"}, std::pair{"Альбом.mp3", "Al'bom.mp3"}}) {
          faults.claimed = false;
          faults.calls_after_claim = 0;
          faults.outage_from = from;
          faults.outage_calls = 2;
          (void)working.RenameWithoutReplacing(from_name, to_name);
        }
      }
      RemoveHooks();
      seam::SetMountTable(nullptr);
      const Tree actual = folder.Read();
      EXPECT_EQ(actual.size(), 2U) << testing_support::Describe(actual);
      EXPECT_TRUE(actual.contains("Zvezda.mp3") != actual.contains("Звезда.mp3"))
          << testing_support::Describe(actual);
      EXPECT_TRUE(actual.contains("Al'bom.mp3") != actual.contains("Альбом.mp3"))
          << testing_support::Describe(actual);
    }
  }
}

// A folder moved aside whose name only looks like sshfs's, or that is not empty, is not ours to
// remove: another program's folder of such a name, or ours after something was put into it.
TEST(MovedAsideFolderTest, OnlyAnEmptyPlaceholderOfOursIsRemoved) {
  TempFolder folder;
  if (testing_support::RefusesNoReplaceFlag(folder.path()) ||
      testing_support::RefusesHardLinks(folder.path())) {
    GTEST_SKIP() << "the share is played over a local file system; this one is a share already";
  }
  folder.AddFolder("Альбом.mp3");
  folder.AddFile("Альбом.mp3/track", "track");
  // Another program's folders: older (so another time) and with a name of nine digits.
  folder.AddFolder("Al'bom.mp387654321");
  std::filesystem::last_write_time(
      folder.path() / "Al'bom.mp387654321",
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
  folder.AddFolder("Al'bom.mp3123456789");
  InstallHooks(RenamePath::kLink, Share::kMovesTakenAside);
  // Another program puts something into our placeholder moved aside just before its removal.
  faults.before_call = [&folder](Call call, const char* name) {
    if (call == Call::kUnlink && std::string_view(name) == "Al'bom.mp312345678") {
      WriteFile((folder.path() / name / "new").string(), "new");
    }
  };
  RenameOutcome outcome = RenameOutcome::kFailed;
  {
    const WorkingFolderScope in_folder(folder.path());
    platform::Folder working;
    renaming_from = "Альбом.mp3";
    outcome = working.RenameWithoutReplacing("Альбом.mp3", "Al'bom.mp3");
  }
  RemoveHooks();
  EXPECT_EQ(outcome, RenameOutcome::kRenamed);
  const Tree expected = {{"Al'bom.mp3", Folder()},         {"Al'bom.mp3/track", File("track")},
                         {"Al'bom.mp312345678", Folder()}, {"Al'bom.mp312345678/new", File("new")},
                         {"Al'bom.mp387654321", Folder()}, {"Al'bom.mp3123456789", Folder()}};
  EXPECT_EQ(folder.Read(), expected) << testing_support::Describe(folder.Read());
}

struct LinkRefusalCase {
  const char* name;
  bool folder_refuses_placeholder;  // the folder is closed to the user: mknod is refused too
  RenameOutcome outcome;
};

const auto kLinkRefusals = std::to_array<LinkRefusalCase>({
    {"ServerRefusesTheLinkOnly", false, RenameOutcome::kRenamed},
    {"FolderRefusesEverything", true, RenameOutcome::kNotPermitted},
});

void PrintTo(const LinkRefusalCase& c, std::ostream* out) { *out << c.name; }

class LinkRefusalTest : public testing::TestWithParam<LinkRefusalCase> {
 protected:
  void SetUp() override { InstallHooks(RenamePath::kLink, Share::kLocal); }
  void TearDown() override { RemoveHooks(); }
  TempFolder folder_;
};

// An SFTP server under fs.protected_hardlinks refuses a link to another user's file, and sshfs
// passes that on as EACCES, while the file may be renamed in the login's folder: each such file,
// whatever comes before it in the run, is renamed by way of the placeholder. Where the folder
// itself is closed, the placeholder is refused alike, and nothing is left behind.
TEST_P(LinkRefusalTest, PermissionErrorOfALinkLeavesThePlaceholderToDecide) {
  if (GetParam().folder_refuses_placeholder && testing_support::IsOnSmbnetfs(folder_.path())) {
    GTEST_SKIP() << "on smbnetfs a file's placeholder is a folder: mknod is never called";
  }
  folder_.AddFile("Корень.mp3", "root's");
  folder_.AddFile("Второй.mp3", "root's too");
  faults.failing_call = Call::kLink;
  faults.failing_error = EACCES;
  if (GetParam().folder_refuses_placeholder) faults.node_refusal = EACCES;
  std::vector<RenameOutcome> outcomes;
  {
    const WorkingFolderScope in_folder(folder_.path());
    platform::Folder working;
    outcomes.push_back(working.RenameWithoutReplacing("Корень.mp3", "Koren'.mp3"));
    outcomes.push_back(working.RenameWithoutReplacing("Второй.mp3", "Vtoroy.mp3"));
  }
  EXPECT_EQ(outcomes, std::vector<RenameOutcome>(2, GetParam().outcome));
  const Tree expected =
      GetParam().outcome == RenameOutcome::kRenamed
          ? Tree{{"Koren'.mp3", File("root's")}, {"Vtoroy.mp3", File("root's too")}}
          : Tree{{"Корень.mp3", File("root's")}, {"Второй.mp3", File("root's too")}};
  EXPECT_EQ(folder_.Read(), expected) << testing_support::Describe(folder_.Read());
}

INSTANTIATE_TEST_SUITE_P(Refusals, LinkRefusalTest, testing::ValuesIn(kLinkRefusals),
                         testing::PrintToStringParamName());

// Three files renamed in one run on SMB, which refuses to rename onto the placeholder while it is
// held open and makes the rename once it is closed.
class SmbRunTest : public testing::Test {
 protected:
  static constexpr std::array<std::array<const char*, 2>, 3> kRenames = {{
      {"Звезда.mp3", "Zvezda.mp3"},
      {"Луна.mp3", "Luna.mp3"},
      {"Небо.mp3", "Nebo.mp3"},
  }};

  void SetUp() override {
    if (testing_support::RefusesNoReplaceFlag(folder_.path()) ||
        testing_support::RefusesHardLinks(folder_.path())) {
      GTEST_SKIP() << "the share is played over a local file system; this one is a share already";
    }
    for (const auto& [from, to] : kRenames) folder_.AddFile(from, from);
    InstallHooks(RenamePath::kLink, Share::kSmb);
  }
  void TearDown() override { RemoveHooks(); }

  std::vector<RenameOutcome> RenameAll() {
    std::vector<RenameOutcome> outcomes;
    const WorkingFolderScope in_folder(folder_.path());
    platform::Folder working;
    for (const auto& [from, to] : kRenames) {
      renaming_from = from;
      outcomes.push_back(working.RenameWithoutReplacing(from, to));
    }
    return outcomes;
  }

  TempFolder folder_;
};

// What happened to a new name: each look at its status and each rename onto it, in order, and
// whether our placeholder was open then.
struct Step {
  Call call;
  bool placeholder_open;
  bool operator==(const Step&) const = default;
};

void PrintTo(const Step& step, std::ostream* out) {
  *out << (step.call == Call::kRename ? "rename" : "look")
       << (step.placeholder_open ? " (held)" : " (closed)");
}

// Makes every look at a name and every rename onto it be recorded in `steps`, by name, with
// whether the placeholder of that name was held open then.
void RecordStepsInto(std::map<std::string, std::vector<Step>>& steps) {
  faults.before_call = [&steps](Call call, const char* name) {
    if (call != Call::kStat && call != Call::kRename) return;
    steps[name].push_back({call, IsOpenHere(name)});
  };
}

// The first rename meets the refusal and makes its step again after the close and a second
// check; every later one closes first, checks, and makes its step once.
TEST_F(SmbRunTest, AfterTheFirstRefusalEachStepIsMadeOnceAfterTheSameChecks) {
  std::map<std::string, std::vector<Step>> steps;
  RecordStepsInto(steps);
  const std::vector<RenameOutcome> outcomes = RenameAll();

  const std::vector<RenameOutcome> all_renamed(kRenames.size(), RenameOutcome::kRenamed);
  EXPECT_EQ(outcomes, all_renamed);
  const std::vector<Step> refused_first = {
      {Call::kStat, true}, {Call::kRename, true}, {Call::kStat, false}, {Call::kRename, false}};
  const std::vector<Step> closed_first = {
      {Call::kStat, true}, {Call::kStat, false}, {Call::kRename, false}};
  EXPECT_EQ(steps["Zvezda.mp3"], refused_first);
  EXPECT_EQ(steps["Luna.mp3"], closed_first);
  EXPECT_EQ(steps["Nebo.mp3"], closed_first);
  const Tree expected = {{"Zvezda.mp3", File("Звезда.mp3")},
                         {"Luna.mp3", File("Луна.mp3")},
                         {"Nebo.mp3", File("Небо.mp3")}};
  EXPECT_EQ(folder_.Read(), expected) << "folder holds:\n"
                                      << testing_support::Describe(folder_.Read());
}

// smbnetfs's server may learn of the close only after the step sent right behind it: a step
// refused again then is made on a later try, after the check again.
TEST_F(SmbRunTest, StepRefusedAgainJustAfterTheCloseIsMadeOnTheNextTryAfterTheCheck) {
  faults.busy_after_close = 1;
  std::map<std::string, std::vector<Step>> steps;
  RecordStepsInto(steps);
  const std::vector<RenameOutcome> outcomes = RenameAll();

  const std::vector<RenameOutcome> all_renamed(kRenames.size(), RenameOutcome::kRenamed);
  EXPECT_EQ(outcomes, all_renamed);
  const std::vector<Step> refused_first = {{Call::kStat, true},  {Call::kRename, true},
                                           {Call::kStat, false}, {Call::kRename, false},
                                           {Call::kStat, false}, {Call::kRename, false}};
  const std::vector<Step> closed_first = {{Call::kStat, true},
                                          {Call::kStat, false},
                                          {Call::kRename, false},
                                          {Call::kStat, false},
                                          {Call::kRename, false}};
  EXPECT_EQ(steps["Zvezda.mp3"], refused_first);
  EXPECT_EQ(steps["Luna.mp3"], closed_first);
  EXPECT_EQ(steps["Nebo.mp3"], closed_first);
}

// The check after the close is what keeps another program's data: written into a later
// placeholder just after it is closed, it must stop that rename and stay.
TEST_F(SmbRunTest, DataWrittenIntoALaterPlaceholderOnceClosedIsSeen) {
  bool written = false;
  faults.before_call = [&written](Call call, const char* name) {
    if (written || call != Call::kStat || std::string(name) != "Nebo.mp3" || IsOpenHere(name)) {
      return;
    }
    WriteFile(name, "other");
    written = true;
  };
  const std::vector<RenameOutcome> outcomes = RenameAll();

  EXPECT_TRUE(written);
  const std::vector<RenameOutcome> expected_outcomes = {
      RenameOutcome::kRenamed, RenameOutcome::kRenamed, RenameOutcome::kFailed};
  EXPECT_EQ(outcomes, expected_outcomes);
  const Tree expected = {{"Zvezda.mp3", File("Звезда.mp3")},
                         {"Luna.mp3", File("Луна.mp3")},
                         {"Небо.mp3", File("Небо.mp3")},
                         {"Nebo.mp3", File("other")}};
  EXPECT_EQ(folder_.Read(), expected) << "folder holds:\n"
                                      << testing_support::Describe(folder_.Read());
}

// smbnetfs, with Альбом.mp3/ and Ссылка.mp3 -> Альбом.mp3 on the server: the folder is renamed
// first, and the link, which the share shows as a folder, dangles then; its rename answers ENOENT
// and its old name looks gone, and the placeholder shows another inode number from then on. The
// link keeps its name on the server, so it must be said to be gone, not renamed, and the
// placeholder folder made for it must not stay beside it.
TEST(SmbLinkTest, LinkHiddenOnceItDanglesIsNotSaidRenamedAndLeavesNoPlaceholder) {
  const TempFolder folder;
  if (testing_support::RefusesNoReplaceFlag(folder.path()) ||
      testing_support::RefusesHardLinks(folder.path())) {
    GTEST_SKIP() << "the share is played over a local file system; this one is a share already";
  }
  if (!testing_support::HoldsSymbolicLinks(folder.path())) {
    GTEST_SKIP() << "this file system has no symbolic links";
  }
  folder.AddFolder("Альбом.mp3");
  folder.AddFile("Альбом.mp3/Трек.mp3", "track");
  folder.AddLink("Ссылка.mp3", "Альбом.mp3");
  InstallHooks(RenamePath::kLink, Share::kSmb);
  faults.links_shown_as_folders = true;
  faults.hides_dangling_links = true;
  std::vector<RenameOutcome> outcomes;
  {
    const WorkingFolderScope in_folder(folder.path());
    platform::Folder working;
    for (const auto& [from, to] :
         {std::pair{"Альбом.mp3", "Al'bom.mp3"}, std::pair{"Ссылка.mp3", "Ssylka.mp3"}}) {
      renaming_from = from;
      outcomes.push_back(working.RenameWithoutReplacing(from, to));
    }
  }
  RemoveHooks();
  const std::vector<RenameOutcome> expected_outcomes = {RenameOutcome::kRenamed,
                                                        RenameOutcome::kGone};
  EXPECT_EQ(outcomes, expected_outcomes);
  const Tree expected = {{"Al'bom.mp3", Folder()},
                         {"Al'bom.mp3/Трек.mp3", File("track")},
                         {"Ссылка.mp3", Link("Альбом.mp3")}};
  EXPECT_EQ(folder.Read(), expected) << "folder holds:\n"
                                     << testing_support::Describe(folder.Read());
}

// sshfs answers even a forced status read from its attribute cache: data written into our
// placeholder on the server after its create must still be seen by the check before the rename.
TEST(CachingShareTest, DataWrittenIntoThePlaceholderAfterItsCreateIsSeen) {
  const TempFolder folder;
  if (testing_support::RefusesNoReplaceFlag(folder.path())) {
    GTEST_SKIP() << "the share is played over a local file system; this one is a share already";
  }
  folder.AddFile(kOld, "star");
  InstallHooks(RenamePath::kPlaceholder, Share::kCachesAttributes);
  // The write comes in the very next call after the status of the file just created is read,
  // which fills the cache, whatever that call is.
  bool status_read = false;
  faults.before_call = [&status_read](Call call, const char* /*name*/) {
    if (status_read && !faults.intruded) {
      Intrude(Intrusion::kWritesIntoNewName, false);
      faults.intruded = true;
    }
    if (call == Call::kStatHeld && faults.claimed) status_read = true;
  };
  RenameOutcome outcome{};
  {
    const WorkingFolderScope in_folder(folder.path());
    platform::Folder working;
    outcome = working.RenameWithoutReplacing(kOld, kNew);
  }
  RemoveHooks();
  EXPECT_TRUE(faults.intruded);
  EXPECT_EQ(outcome, RenameOutcome::kNameTaken);
  const Tree expected = {{kOld, File("star")}, {kNew, File("other")}};
  EXPECT_EQ(folder.Read(), expected) << "folder holds:\n"
                                     << testing_support::Describe(folder.Read());
}

// rclone writes a file opened for writing out when the kernel releases the descriptor, which it
// does after close has returned, and on a slow remote after the rename: another program's file
// put in place of our placeholder before the checks must not be emptied then, nor be renamed over
// once it looks like our empty placeholder.
TEST(RcloneShareTest, FileAnotherProgramPutInPlaceOfThePlaceholderKeepsItsContent) {
  int moments_reached = 0;
  for (int at = 0; at < 20; ++at) {
    SCOPED_TRACE("another program acts before look " + std::to_string(at) + " after the claim");
    const TempFolder folder;
    if (testing_support::RefusesNoReplaceFlag(folder.path())) {
      GTEST_SKIP() << "the share is played over a local file system; this one is a share already";
    }
    folder.AddFile(kOld, "star");
    InstallHooks(RenamePath::kLink, Share::kLinksFailWithEio);
    faults.intrude_at = at;
    faults.intrusion = [] { Intrude(Intrusion::kReplacesNewName, false); };
    {
      const WorkingFolderScope in_folder(folder.path());
      platform::Folder working;
      (void)working.RenameWithoutReplacing(kOld, kNew);
    }
    RemoveHooks();
    ReleaseLate();
    if (!faults.intruded) break;
    ++moments_reached;
    const Tree expected = {{kOld, File("star")}, {kNew, File("other")}};
    EXPECT_EQ(folder.Read(), expected) << "folder holds:\n"
                                       << testing_support::Describe(folder.Read());
  }
  EXPECT_GT(moments_reached, 0) << "no check after the claim was reached";
}

// A rename that fails there removes the placeholder again; it must not come back once the
// descriptor's release reaches rclone.
TEST(RcloneShareTest, PlaceholderRemovedAfterAFailedRenameStaysRemoved) {
  const TempFolder folder;
  if (testing_support::RefusesNoReplaceFlag(folder.path())) {
    GTEST_SKIP() << "the share is played over a local file system; this one is a share already";
  }
  folder.AddFile(kOld, "star");
  InstallHooks(RenamePath::kLink, Share::kLinksFailWithEio);
  faults.failing_call = Call::kRename;
  faults.failing_error = EIO;
  RenameOutcome outcome{};
  {
    const WorkingFolderScope in_folder(folder.path());
    platform::Folder working;
    outcome = working.RenameWithoutReplacing(kOld, kNew);
  }
  RemoveHooks();
  ReleaseLate();
  EXPECT_EQ(outcome, RenameOutcome::kFailed);
  const Tree expected = {{kOld, File("star")}};
  EXPECT_EQ(folder.Read(), expected) << "folder holds:\n"
                                     << testing_support::Describe(folder.Read());
}

// An album on an rclone mount, renamed in one run, and the folder once rclone has uploaded what
// it was given to upload.
class RcloneMountTest : public testing::Test {
 protected:
  void SetUp() override {
    if (testing_support::RefusesNoReplaceFlag(folder_.path()) ||
        testing_support::RefusesHardLinks(folder_.path())) {
      GTEST_SKIP() << "the share is played over a local file system; this one is a share already";
    }
  }
  void TearDown() override { RemoveHooks(); }

  std::vector<RenameOutcome> RenameAll(
      const std::vector<std::pair<std::string, std::string>>& renames) {
    std::vector<RenameOutcome> outcomes;
    {
      const WorkingFolderScope in_folder(folder_.path());
      platform::Folder working;
      for (const auto& [from, to] : renames) {
        renaming_from = from;
        outcomes.push_back(working.RenameWithoutReplacing(from, to));
      }
    }
    ReleaseLate();
    return outcomes;
  }

  void ExpectFolder(const Tree& expected) {
    const Tree actual = folder_.Read();
    EXPECT_EQ(actual, expected) << "folder holds:\n"
                                << testing_support::Describe(actual) << "expected:\n"
                                << testing_support::Describe(expected);
  }

  TempFolder folder_;
};

// With a cache mode, a placeholder made under the new name was uploaded, empty, 5 s after the
// run, over the file renamed onto it: every renamed file was emptied on the remote.
TEST_F(RcloneMountTest, RenamedFilesKeepTheirContentOnceRcloneHasUploaded) {
  folder_.AddFile("Песня.mp3", "song");
  folder_.AddFile("Звезда.mp3", "star");
  folder_.AddFile("Zvezda.mp3", "taken");
  folder_.AddFolder("Альбом.mp3");
  folder_.AddFile("Альбом.mp3/track", "track");
  InstallHooks(RenamePath::kLink, Share::kRcloneWritesBack);

  const std::vector<RenameOutcome> outcomes = RenameAll(
      {{"Песня.mp3", "Pesnya.mp3"}, {"Звезда.mp3", "Zvezda.mp3"}, {"Альбом.mp3", "Al'bom.mp3"}});

  EXPECT_EQ(outcomes,
            (std::vector<RenameOutcome>{RenameOutcome::kRenamed, RenameOutcome::kNameTaken,
                                        RenameOutcome::kRenamed}));
  ExpectFolder({{"Pesnya.mp3", File("song")},
                {"Звезда.mp3", File("star")},
                {"Zvezda.mp3", File("taken")},
                {"Al'bom.mp3", Folder()},
                {"Al'bom.mp3/track", File("track")}});
}

// The remote renamed a link that points nowhere and rclone answered ENOENT, while its view still
// showed the old name and our empty placeholder under the new one: the placeholder's removal
// removed the link, and it was gone under both names.
TEST_F(RcloneMountTest, LinkWhoseRenameRcloneReportsFailedIsNeverRemoved) {
  if (!testing_support::HoldsSymbolicLinks(folder_.path())) {
    GTEST_SKIP() << "this file system has no symbolic links";
  }
  folder_.AddLink("Битая.mp3", "нигде");
  folder_.AddFile("Песня.mp3", "song");
  InstallHooks(RenamePath::kLink, Share::kRcloneView);

  const std::vector<RenameOutcome> outcomes =
      RenameAll({{"Битая.mp3", "Bitaya.mp3"}, {"Песня.mp3", "Pesnya.mp3"}});

  EXPECT_EQ(outcomes,
            (std::vector<RenameOutcome>{RenameOutcome::kFailed, RenameOutcome::kRenamed}));
  ExpectFolder({{"Bitaya.mp3", Link("нигде")}, {"Pesnya.mp3", File("song")}});
}

// Only the table of mounts says rclone: elsewhere a FUSE file system without the flag still gets
// a claim before its rename.
TEST_F(RcloneMountTest, OtherFuseFileSystemsStillClaimTheNameFirst) {
  folder_.AddFile("Песня.mp3", "song");
  InstallHooks(RenamePath::kLink, Share::kLocal);
  PlayMountedBy("fuse.sshfs");
  std::vector<Call> claims;
  faults.before_call = [&claims](Call call, const char* /*name*/) {
    if (IsClaim(call) || call == Call::kRename) claims.push_back(call);
  };

  EXPECT_EQ(RenameAll({{"Песня.mp3", "Pesnya.mp3"}}),
            std::vector<RenameOutcome>{RenameOutcome::kRenamed});
  EXPECT_EQ(claims, (std::vector<Call>{Call::kRenameNoReplace, Call::kLink}));
  ExpectFolder({{"Pesnya.mp3", File("song")}});
}

// What a file system without mknod for plain files answers, and what the placeholder then does.
struct NodeRefusal {
  const char* name;
  int node_error;    // mknod's answer
  int create_error;  // the exclusive create's, where not 0
  bool falls_back;   // the placeholder is then created exclusively instead
  RenameOutcome outcome;
  RenameOutcome onto_taken;  // a second rename, onto an empty file's name
};

void PrintTo(const NodeRefusal& refusal, std::ostream* out) { *out << refusal.name; }

constexpr RenameOutcome kRenamed = RenameOutcome::kRenamed;
constexpr RenameOutcome kFailed = RenameOutcome::kFailed;
constexpr RenameOutcome kNameTaken = RenameOutcome::kNameTaken;

const auto kNodeRefusals = std::to_array<NodeRefusal>({
    {"Eperm_FatAndExfat", EPERM, 0, true, kRenamed, kNameTaken},
    {"Enosys_FuseWithoutMknod", ENOSYS, 0, true, kRenamed, kNameTaken},
    {"Eopnotsupp", EOPNOTSUPP, 0, true, kRenamed, kNameTaken},
    {"Einval", EINVAL, 0, true, kRenamed, kNameTaken},
    {"Eperm_ThenTheCreateFails", EPERM, EIO, true, kFailed, kFailed},
    // A failure of the file system, not a refusal of the kind of entry: nothing is tried after it.
    {"Eio", EIO, 0, false, kFailed, kFailed},
});

class NodeRefusedTest : public testing::TestWithParam<NodeRefusal> {
 protected:
  void SetUp() override {
    if (testing_support::IsOnSmbnetfs(folder_.path())) {
      GTEST_SKIP() << "on smbnetfs a file's placeholder is a folder: mknod is never called";
    }
    InstallHooks(RenamePath::kPlaceholder, Share::kLocal);
    faults.node_refusal = GetParam().node_error;
    faults.failing_call = Call::kCreateExclusive;
    faults.failing_error = GetParam().create_error;
  }
  void TearDown() override { RemoveHooks(); }
  TempFolder folder_;
};

// The exclusive create refuses a taken name as mknod does, an empty file's too; and whatever
// fails, nothing is left beside the entries.
TEST_P(NodeRefusedTest, PlaceholderIsCreatedExclusivelyInstead) {
  folder_.AddFile(kOld, "star");
  folder_.AddFile("Taken.mp3", "");
  folder_.AddFile("Звезда 2.mp3", "second");
  RenameOutcome outcome{};
  RenameOutcome onto_taken{};
  {
    const WorkingFolderScope in_folder(folder_.path());
    platform::Folder working;
    outcome = working.RenameWithoutReplacing(kOld, kNew);
    onto_taken = working.RenameWithoutReplacing("Звезда 2.mp3", "Taken.mp3");
  }
  EXPECT_EQ(outcome, GetParam().outcome);
  EXPECT_EQ(onto_taken, GetParam().onto_taken);
  EXPECT_EQ(faults.exclusive_creates > 0, GetParam().falls_back);
  Tree expected = {{"Taken.mp3", File("")}, {"Звезда 2.mp3", File("second")}};
  expected[outcome == RenameOutcome::kRenamed ? kNew : kOld] = File("star");
  EXPECT_EQ(folder_.Read(), expected) << "folder holds:\n"
                                      << testing_support::Describe(folder_.Read());
}

INSTANTIATE_TEST_SUITE_P(Refusals, NodeRefusedTest, testing::ValuesIn(kNodeRefusals),
                         testing::PrintToStringParamName());

// One call that fails, once: which call, on which path, with which error.
struct FailedCall {
  const char* name;
  Call call;
  int error;
};

void PrintTo(const FailedCall& failed, std::ostream* out) { *out << failed.name; }

const auto kFailedCalls = std::to_array<FailedCall>({
    {"Link_Eio", Call::kLink, EIO},
    {"Unlink_Eio", Call::kUnlink, EIO},
    {"MakeNode_Eio", Call::kMakeNode, EIO},
    {"MakeNode_Enospc", Call::kMakeNode, ENOSPC},
    {"MakeFolder_Eio", Call::kMakeFolder, EIO},
    {"Rename_Eio", Call::kRename, EIO},
    {"Rename_Eperm", Call::kRename, EPERM},
    {"Open_Eio", Call::kOpen, EIO},
    {"Open_Emfile", Call::kOpen, EMFILE},
    {"Stat_Eio", Call::kStat, EIO},
    {"Stat_Enoent", Call::kStat, ENOENT},
    {"StatHeld_Eio", Call::kStatHeld, EIO},
    {"StatHeld_Enomem", Call::kStatHeld, ENOMEM},
    {"ChangeMode_Eio", Call::kChangeMode, EIO},
});

// The entry to rename, which chooses the path: a file takes the link or the placeholder path, a
// folder and a symbolic link the placeholder.
enum class Source { kFile, kFolder, kSymbolicLink };

const char* SourceName(Source source) {
  constexpr auto kNames = std::to_array<const char*>({"File", "Folder", "SymbolicLink"});
  return kNames[static_cast<std::size_t>(source)];
}

void PrintTo(Source source, std::ostream* out) { *out << SourceName(source); }

// The calls each path makes for each kind of entry, up to its end and with every check passed:
// the table fails each of them. (The flag's path makes its one call and no other; checks made
// only after a failure, such as the mode set again on the old name, are reached only by a second
// failure.) Where a placeholder file's mode cannot be set, its check is made as well as it can.
bool MakesCall(RenamePath path, Source source, Call call) {
  const bool links = path == RenamePath::kLink && source != Source::kFolder;
  switch (call) {
    case Call::kLink:
    case Call::kUnlink:
      return links;
    case Call::kMakeNode:
    case Call::kChangeMode:
      return !links && source != Source::kFolder;
    case Call::kRename:
      return !links;
    case Call::kMakeFolder:
      return source == Source::kFolder;
    case Call::kOpen:
    case Call::kStat:
    case Call::kStatHeld:
      return true;
    default:
      return false;
  }
}

std::vector<std::tuple<RenamePath, Source, FailedCall>> CallsOfEveryPath() {
  std::vector<std::tuple<RenamePath, Source, FailedCall>> rows;
  for (const RenamePath path : {RenamePath::kLink, RenamePath::kPlaceholder}) {
    for (const Source source : {Source::kFile, Source::kFolder, Source::kSymbolicLink}) {
      for (const FailedCall& failed : kFailedCalls) {
        if (MakesCall(path, source, failed.call)) {
          rows.emplace_back(path, source, failed);
        }
      }
    }
  }
  return rows;
}

class FailedCallTest : public testing::TestWithParam<std::tuple<RenamePath, Source, FailedCall>> {
 protected:
  void TearDown() override { RemoveHooks(); }
};

// Fails one call once, at each of its places in a rename in turn (every call of its kind the
// rename makes), on every path. Whatever fails, and wherever, the entry must end under exactly
// one of its names, whole, with nothing left beside it, and the outcome must say which.
TEST_P(FailedCallTest, EntryEndsUnderOneNameWhateverCallFails) {
  const auto [path, source, failed] = GetParam();
  int places = 0;
  for (int at = 0; at < 40; ++at) {
    SCOPED_TRACE("failing call number " + std::to_string(at) + " of its kind");
    const TempFolder folder;
    // Where a link does not show as the entry itself, undoing it is part of every rename, and an
    // undo that fails can only leave both names.
    if (path == RenamePath::kLink && source != Source::kFolder &&
        !testing_support::ShowsHardLinksAsOneEntry(folder.path())) {
      GTEST_SKIP() << "this file system refuses hard links or does not show one as the same "
                      "entry, so the link path is never taken to its end";
    }
    // Where nothing is renamed onto a placeholder, removing it again is part of every rename
    // too (and sshfs -o workaround=rename leaves a placeholder folder of its own).
    const bool placeholder = path == RenamePath::kPlaceholder || source == Source::kFolder;
    if (placeholder &&
        (source == Source::kFolder ? testing_support::RefusesRenameOntoEmptyFolder(folder.path())
                                   : testing_support::RefusesRenameOntoFile(folder.path()))) {
      GTEST_SKIP() << "this file system renames nothing onto a placeholder, so that path is never "
                      "taken to its end";
    }
    if (source == Source::kSymbolicLink && !testing_support::HoldsSymbolicLinks(folder.path())) {
      GTEST_SKIP() << "this file system has no symbolic links";
    }
    if (failed.call == Call::kMakeNode && testing_support::IsOnSmbnetfs(folder.path())) {
      GTEST_SKIP() << "on smbnetfs a file's placeholder is a folder: mknod is never called";
    }
    Entry entry = File("star");
    switch (source) {
      case Source::kFile:
        folder.AddFile(kOld, "star");
        break;
      case Source::kFolder:
        folder.AddFolder(kOld);
        entry = Folder();
        break;
      case Source::kSymbolicLink:
        folder.AddLink(kOld, "nowhere");
        entry = Link("nowhere");
        break;
    }
    InstallHooks(path, Share::kLocal);
    faults.failing_call = failed.call;
    faults.failing_error = failed.error;
    faults.failing_at = at;
    RenameOutcome outcome{};
    {
      const WorkingFolderScope in_folder(folder.path());
      platform::Folder working;
      outcome = working.RenameWithoutReplacing(kOld, kNew);
    }
    RemoveHooks();
    if (!faults.failed) break;
    ++places;
    const Tree actual = folder.Read();
    const Tree renamed = {{kNew, entry}};
    const Tree kept = {{kOld, entry}};
    EXPECT_TRUE(actual == renamed || actual == kept) << "folder holds:\n"
                                                     << testing_support::Describe(actual);
    EXPECT_EQ(outcome == RenameOutcome::kRenamed, actual == renamed);
  }
  EXPECT_GT(places, 0) << "the rename never made this call";
}

INSTANTIATE_TEST_SUITE_P(AllPaths, FailedCallTest, testing::ValuesIn(CallsOfEveryPath()),
                         [](const testing::TestParamInfo<FailedCallTest::ParamType>& param_info) {
                           return testing::PrintToString(std::get<0>(param_info.param)) + "_" +
                                  SourceName(std::get<1>(param_info.param)) + "_" +
                                  std::get<2>(param_info.param).name;
                         });

class ListingTest : public testing::Test {
 protected:
  void SetUp() override {
    faults = Faults{};
    seam::SetHook(Hook);
  }
  void TearDown() override { seam::SetHook(nullptr); }

  // Every name the listing gives, and in `failure` why it ended early, if it did.
  std::set<std::string> ListAll(platform::OpenFailure* failure = nullptr) {
    const WorkingFolderScope in_folder(folder_.path());
    platform::Folder working;
    std::set<std::string> names;
    std::string_view name;
    while (working.NextName(name)) {
      EXPECT_TRUE(names.emplace(name).second) << "listed twice: " << name;
    }
    EXPECT_FALSE(working.NextName(name)) << "a finished listing must stay finished";
    if (failure != nullptr) *failure = working.Failure();
    return names;
  }

  TempFolder folder_;
};

TEST_F(ListingTest, ListsEveryEntryOnceAcrossManyReads) {
  std::set<std::string> expected;
  // Long names, so the listing needs several reads of the kernel's records.
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "Песня номер " + std::to_string(i) + std::string(60, 'x') + ".mp3";
    folder_.AddFile(name, "");
    expected.insert(name);
  }
  folder_.AddFolder(".Скрытая папка");
  expected.insert(".Скрытая папка");
  platform::OpenFailure failure = platform::OpenFailure::kOther;
  EXPECT_EQ(ListAll(&failure), expected);
  EXPECT_GT(faults.list_calls, 2);
  EXPECT_EQ(failure, platform::OpenFailure::kNone) << "the end of a listing is no failure";
}

// How many renames of two steps have begun (each opens its entry with O_PATH first), and how many
// had begun when the signal the test sent was let through (-1: not yet).
volatile std::sig_atomic_t renames_begun = 0;
volatile std::sig_atomic_t renames_when_let_through = -1;

void NoteSignal(int /*signal*/) { renames_when_let_through = renames_begun; }

// Signals that end the run are held back from the first rename of two steps, and let through
// after every 64 renames, so that Ctrl-C ends a long run on a slow share soon: one sent during
// the first rename acts between the 64th and the 65th, not only once the folder is done.
TEST(SignalTest, SignalHeldBackIsLetThroughAfterSixtyFourRenames) {
  const TempFolder folder;
  for (int i = 0; i < 100; ++i) folder.AddFile("Песня " + std::to_string(i) + ".mp3", "");
  struct sigaction noting {};
  noting.sa_handler = NoteSignal;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &noting, &previous), 0);
  renames_begun = 0;
  renames_when_let_through = -1;
  InstallHooks(RenamePath::kLink, Share::kLocal);
  faults.before_call = [](Call call, const char* /*name*/) {
    if (call != Call::kOpen || (seam::OpenFlags() & O_PATH) == 0) return;
    renames_begun = renames_begun + 1;
    if (renames_begun == 1) (void)std::raise(SIGUSR1);
  };
  {
    const WorkingFolderScope in_folder(folder.path());
    platform::Folder working;
    for (int i = 0; i < 100; ++i) {
      const std::string number = std::to_string(i);
      EXPECT_EQ(
          working.RenameWithoutReplacing("Песня " + number + ".mp3", "Pesnya " + number + ".mp3"),
          RenameOutcome::kRenamed);
    }
  }
  RemoveHooks();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(renames_begun, 100);
  EXPECT_EQ(renames_when_let_through, 64);
}

// A subfolder is opened as the entry its parent holds under that name, never through a symbolic
// link, and why it cannot be opened is told as the user is told it.
TEST(SubfolderTest, OpensOnlyAFolderItselfAndSaysWhyNot) {
  const TempFolder folder;
  if (!testing_support::HoldsSymbolicLinks(folder.path())) {
    GTEST_SKIP() << "this file system has no symbolic links";
  }
  folder.AddFolder("Диск");
  folder.AddFile("Песня.mp3", "song");
  folder.AddLink("Ссылка", "Диск");
  const WorkingFolderScope in_folder(folder.path());
  const platform::Folder parent;
  ASSERT_TRUE(parent.IsOpen());
  for (const auto& [name, failure] : std::vector<std::pair<std::string, platform::OpenFailure>>{
           {"Диск", platform::OpenFailure::kNone},
           {"Песня.mp3", platform::OpenFailure::kNotAFolder},
           {"Ссылка", platform::OpenFailure::kNotAFolder},
           {"Нет", platform::OpenFailure::kMissing}}) {
    const platform::Folder subfolder(parent, name);
    EXPECT_EQ(subfolder.IsOpen(), failure == platform::OpenFailure::kNone) << name;
    EXPECT_EQ(subfolder.Failure(), failure) << name;
  }
}

struct ListingErrorCase {
  const char* name;
  int error;
  platform::OpenFailure told;
};

// sshfs opens a folder its server will not list and refuses the first read (EACCES); a share
// losing its server fails one with EIO; a folder removed meanwhile can answer ENOENT.
const auto kListingErrors = std::to_array<ListingErrorCase>({
    {"Refused", EACCES, platform::OpenFailure::kNotPermitted},
    {"InputOutput", EIO, platform::OpenFailure::kReadFailed},
    {"FolderGone", ENOENT, platform::OpenFailure::kMissing},
});

void PrintTo(const ListingErrorCase& c, std::ostream* out) { *out << c.name; }

class ListingErrorTest : public ListingTest,
                         public testing::WithParamInterface<ListingErrorCase> {};

TEST_P(ListingErrorTest, FailedReadEndsTheListingAndIsToldApartFromItsEnd) {
  folder_.AddFile("Песня.mp3", "");
  faults.failing_call = Call::kList;
  faults.failing_error = GetParam().error;
  platform::OpenFailure failure = platform::OpenFailure::kNone;
  EXPECT_TRUE(ListAll(&failure).empty());
  EXPECT_EQ(failure, GetParam().told);
}

INSTANTIATE_TEST_SUITE_P(Errors, ListingErrorTest, testing::ValuesIn(kListingErrors),
                         testing::PrintToStringParamName());

// Every call the renames made, with its name, and the new names whose RENAME_NOREPLACE is
// refused as a file system without the flag refuses it.
std::vector<std::pair<Call, std::string>> calls_made;
std::set<std::string> flag_refused_for;

int RefuseFlagForSomeNames(Call call, const char* name) {
  calls_made.emplace_back(call, name);
  return call == Call::kRenameNoReplace && flag_refused_for.contains(name) ? EINVAL : 0;
}

bool WasCalled(Call call, const std::string& name) {
  return std::find(calls_made.begin(), calls_made.end(), std::pair{call, name}) != calls_made.end();
}

// What a folder's renames find out about its file system holds for that folder alone: a
// subfolder on another file system (a local disk mounted inside a share) still renames with
// RENAME_NOREPLACE after its parent's file system refused the flag, and the parent, having found
// out, does not ask for the flag again.
TEST(FolderWayTest, EachFolderFindsItsOwnWayAndKeepsIt) {
  const TempFolder folder;
  if (testing_support::ShowsServerLinksAsFolders(folder.path())) {
    GTEST_SKIP() << "on SMB no subfolder is entered";
  }
  folder.AddFolder("Диск");
  folder.AddFile("Первая.mp3", "first");
  folder.AddFile("Вторая.mp3", "second");
  folder.AddFile("Диск/Трек.mp3", "track");
  flag_refused_for = {"Pervaya.mp3", "Vtoraya.mp3"};
  calls_made.clear();
  seam::SetHook(RefuseFlagForSomeNames);
  {
    const WorkingFolderScope in_folder(folder.path());
    platform::Folder parent;
    ASSERT_TRUE(parent.IsOpen());
    EXPECT_EQ(parent.RenameWithoutReplacing("Первая.mp3", "Pervaya.mp3"), RenameOutcome::kRenamed);
    platform::Folder subfolder(parent, "Диск");
    ASSERT_TRUE(subfolder.IsOpen());
    EXPECT_EQ(subfolder.RenameWithoutReplacing("Трек.mp3", "Trek.mp3"), RenameOutcome::kRenamed);
    EXPECT_EQ(parent.RenameWithoutReplacing("Вторая.mp3", "Vtoraya.mp3"), RenameOutcome::kRenamed);
  }
  seam::SetHook(nullptr);
  EXPECT_TRUE(WasCalled(Call::kRenameNoReplace, "Pervaya.mp3"));
  EXPECT_TRUE(WasCalled(Call::kRenameNoReplace, "Trek.mp3"));
  EXPECT_FALSE(WasCalled(Call::kRenameNoReplace, "Vtoraya.mp3"));
  EXPECT_EQ(folder.Read(), (Tree{{"Pervaya.mp3", File("first")},
                                 {"Vtoraya.mp3", File("second")},
                                 {"Диск", Folder()},
                                 {"Диск/Trek.mp3", File("track")}}));
}

}  // namespace
