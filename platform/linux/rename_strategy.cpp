// How a folder's renames avoid replacing an entry, on every file system the program meets.
//
// A plain rename(2) would silently replace an entry that took the new name after any check we
// made, so every way below either has the kernel refuse a taken name or claims the name first:
//
//   1. RENAME_NOREPLACE: renameat2 refuses a taken name in one step. Local file systems.
//   2. A hard link: link(2) claims the new name (it never replaces), then the old name is removed
//      once the entry is shown to bear both. There is never a moment without either name.
//   3. A placeholder: the new name is claimed by an empty file (mknod, or where mknod cannot make
//      one, an exclusive create) or, for a folder, an empty folder, and the entry is renamed onto
//      it once it is shown to be ours and untouched. SMB will not replace an open file: there the
//      placeholder is closed, checked again and the step retried (StepOnPlaceholder). smbnetfs
//      gets a placeholder folder even for a file, renamed beside (RenameBesideFolder).
//   4. Look, then rename (rclone): no claim at all, since rclone writes a placeholder out later
//      over the entry renamed onto it.
//
// Every folder starts with the flag. Where the file system does not know it, the folder moves to
// the link, or for rclone (told by the table of mounts) to looking first. Where a link is refused
// or cannot be confirmed, the folder moves to the placeholder and stays there. A folder, and an
// entry whose old name the user may not drop (a sticky folder), skip the link. What was found
// out is kept in FolderRenames, one for each open folder, and holds for that folder alone.
//
// Every check of ours compares with the entry itself, held open since before any claim, and no
// step that removes or replaces a name is taken without a check at most two system calls before.
// Whatever a call answers, the entry ends under exactly one of its names.

#include "rename_strategy.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "calls.h"
#include "mount_table.h"

namespace platform::linux_rename {
namespace {

using linux_calls::Answer;
using linux_calls::Descriptor;
using linux_mounts::MountType;

// How often a step onto a placeholder just closed is tried while the file system still answers
// that it is open (kBusy), and the pause before the second try (twice that before the third).
constexpr int kStepsAfterClose = 3;
constexpr std::chrono::milliseconds kPauseBeforeStep{10};

// smbnetfs answers EIO to every call while its server is away (restarted, the network gone) and
// until it is back. Where giving up would leave our placeholder behind, the call is made again,
// up to this many times, this far apart: 15 s, for a server restarted or a link that comes back.
constexpr int kTriesWhileAway = 30;
constexpr std::chrono::milliseconds kPauseWhileAway{500};

// The checks compare statx's 64-bit inode numbers, sizes and times, and fall back to fstatat,
// which fails with EOVERFLOW where struct stat cannot hold them: 32-bit Linux must be built with
// _FILE_OFFSET_BITS=64 and _TIME_BITS=64 (CMakeLists.txt), or an entry dated after 2038 or over
// 2 GiB could be neither checked nor undone.
static_assert(sizeof(ino_t) == 8 && sizeof(off_t) == 8 && sizeof(time_t) == 8,
              "struct stat must hold 64-bit inode numbers, sizes and times");

// The outcome a rename's refusal with `answer` gives.
RenameOutcome OutcomeOf(Answer answer);

// What a refused rename or claim of `from`'s new name means.
RenameOutcome OutcomeOfRefusal(int folder, const std::string& from, Answer refusal);

// The ways after the flag, each from the entry's old name `from` to `to` in `folder`.
std::optional<RenameOutcome> RenameByLink(int folder, const std::string& from,
                                          const std::string& to, const Descriptor& source,
                                          const struct stat& source_status);
RenameOutcome RenameOntoPlaceholder(int folder, const std::string& from, const std::string& to,
                                    const struct stat& source, bool& close_first,
                                    bool folder_for_file);
RenameOutcome RenameIfShownFree(int folder, const std::string& from, const std::string& to);

bool MayDropName(const struct stat& folder, const struct stat& entry);
long LongestName(int folder);

}  // namespace

// The one place where the way of renaming is chosen: for the folder, from what its file system
// answered so far, and for this entry, from its kind and owner.
RenameOutcome FolderRenames::RenameWithoutReplacing(int folder, const std::string& from,
                                                    const std::string& to) {
  // Asked before any call carries the new name: smbnetfs passes a name longer than the share
  // holds on to the server, and after the server's refusal answers EIO to every call on the whole
  // mount, from every program.
  if (longest_name_ == 0) longest_name_ = LongestName(folder);
  if (to.size() > static_cast<std::size_t>(longest_name_)) return RenameOutcome::kNameTooLong;
  if (way_ == Way::kNoReplaceFlag) {
    const Answer answer = linux_calls::RenameNoReplace(folder, from.c_str(), to.c_str());
    if (answer == Answer::kDone) return RenameOutcome::kRenamed;
    if (answer != Answer::kNotSupported) return OutcomeOfRefusal(folder, from, answer);
    const MountType mount = linux_mounts::MountTypeOf(folder);
    way_ = mount == MountType::kRclone ? Way::kCheckThenRename : Way::kLinkFirst;
    placeholder_folders_ = mount == MountType::kSmbnetfs;
    folder_status_known_ = linux_calls::StatusOfHeld(folder, folder_status_) == Answer::kDone;
  }
  // One step that changes anything: there is nothing to hold signals back for.
  if (way_ == Way::kCheckThenRename) return RenameIfShownFree(folder, from, to);
  signals_.HoldForNextRename();
  // Had before any claim, so that every check after it compares with the entry itself.
  Descriptor source(-1);
  struct stat source_status {};
  if (linux_calls::OpenEntry(folder, from.c_str(), source) != Answer::kDone ||
      linux_calls::StatusOfHeld(source.get(), source_status) != Answer::kDone) {
    return RenameOutcome::kFailed;
  }
  // Where the old name may not be dropped, the placeholder's rename is refused as a whole instead.
  const bool may_link = way_ == Way::kLinkFirst && !S_ISDIR(source_status.st_mode) &&
                        folder_status_known_ && MayDropName(folder_status_, source_status);
  if (may_link) {
    const std::optional<RenameOutcome> linked =
        RenameByLink(folder, from, to, source, source_status);
    if (linked) return *linked;
    way_ = Way::kPlaceholder;
  }
  return RenameOntoPlaceholder(folder, from, to, source_status, close_placeholder_first_,
                               placeholder_folders_);
}

void FolderRenames::LearnFrom(const FolderRenames& other) {
  way_ = other.way_;
  close_placeholder_first_ = other.close_placeholder_first_;
  placeholder_folders_ = other.placeholder_folders_;
  longest_name_ = other.longest_name_;
  folder_status_known_ = other.folder_status_known_;
  folder_status_ = other.folder_status_;
}

void FolderRenames::HoldSignalsForRenames(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) signals_.HoldForNextRename();
}

RenameOutcome PreviewRename(int folder, const std::string& from, const std::string& to) {
  // Asked first, as the rename asks it: a FUSE file system may answer a look-up of an overlong
  // name with ENOENT, and refuse only the rename. Then the same questions the rename's own calls
  // answer, in the order they meet them: the new name, the old one, then whether the folder may
  // be changed by this user.
  if (to.size() > static_cast<std::size_t>(LongestName(folder))) {
    return RenameOutcome::kNameTooLong;
  }
  struct stat status {};
  const Answer new_name = linux_calls::StatusOfName(folder, to.c_str(), status);
  if (new_name == Answer::kDone) return RenameOutcome::kNameTaken;
  if (new_name != Answer::kGone) return OutcomeOf(new_name);
  struct stat entry {};
  const Answer old_name = linux_calls::StatusOfName(folder, from.c_str(), entry);
  if (old_name != Answer::kDone) return OutcomeOf(old_name);
  const Answer may_change = linux_calls::MayChangeFolder(folder);
  if (may_change != Answer::kDone) return OutcomeOf(may_change);
  struct stat folder_status {};
  if (linux_calls::StatusOfHeld(folder, folder_status) == Answer::kDone &&
      !MayDropName(folder_status, entry)) {
    return RenameOutcome::kNotPermitted;
  }
  return RenameOutcome::kRenamed;
}

namespace {

RenameOutcome OutcomeOf(Answer answer) {
  switch (answer) {
    case Answer::kDone:
      return RenameOutcome::kRenamed;
    case Answer::kTaken:
    case Answer::kNotEmpty:  // a folder renamed onto a folder that holds something
      return RenameOutcome::kNameTaken;
    case Answer::kNameTooLong:
      return RenameOutcome::kNameTooLong;
    case Answer::kNotPermitted:
    case Answer::kAccessDenied:
    case Answer::kReadOnly:
      return RenameOutcome::kNotPermitted;
    case Answer::kGone:
      return RenameOutcome::kGone;
    default:
      return RenameOutcome::kFailed;
  }
}

// The longest name, in bytes, that the file system of `folder` holds: what it says, but never
// more than NAME_MAX. smbnetfs says 4096, and a name over 255 bytes ends its mount (see the
// rename); no file system in common use on Linux, nor SMB or NTFS for a Latin name, holds more.
long LongestName(int folder) {
  const long longest = ::fpathconf(folder, _PC_NAME_MAX);
  return longest > 0 && longest < NAME_MAX ? longest : NAME_MAX;
}

// In a folder with the sticky bit (/tmp, a shared music folder) only the owner of an entry or of
// the folder, or root, may rename the entry or drop its name, as the kernel decides. The preview
// asks this as the rename does, so that it cannot foresee a refusal the rename does not meet; and
// the link is made only where it may be undone: a link to another user's file that could be
// undone by neither name would leave the file with two.
bool MayDropName(const struct stat& folder, const struct stat& entry) {
  if ((folder.st_mode & S_ISVTX) == 0) return true;
  const uid_t user = ::geteuid();
  return user == 0 || entry.st_uid == user || folder.st_uid == user;
}

bool IsSameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// ENOENT says that the old name is gone, unless it is still there: Samba refuses a name its
// share vetoes (`veto files`) as if its folder were missing.
RenameOutcome OutcomeOfRefusal(int folder, const std::string& from, Answer refusal) {
  struct stat status {};
  if (refusal == Answer::kGone &&
      linux_calls::StatusOfName(folder, from.c_str(), status) == Answer::kDone) {
    return RenameOutcome::kFailed;
  }
  return OutcomeOf(refusal);
}

// What a look at a name showed.
enum class Seen {
  kOurs,        // shown to be the entry we hold or made, as we left it
  kNotOurs,     // shown to be gone or something else
  kUnknown,     // the look itself failed: nothing is shown either way
  kServerAway,  // the look failed as every call does while the server is away
};

Seen SeenOf(Answer failed_look) {
  if (failed_look == Answer::kGone) return Seen::kNotOurs;
  if (failed_look == Answer::kServerAway) return Seen::kServerAway;
  return Seen::kUnknown;
}

bool IsServerAway(Seen seen) { return seen == Seen::kServerAway; }
bool IsServerAway(Answer answer) { return answer == Answer::kServerAway; }

// Makes `call` again while it answers that the server is away (above), and returns its last
// answer.
template <typename Call>
auto AgainWhileServerAway(const Call& call) {
  auto answer = call();
  for (int tries = 1; tries < kTriesWhileAway && IsServerAway(answer); ++tries) {
    std::this_thread::sleep_for(kPauseWhileAway);
    answer = call();
  }
  return answer;
}

// Whether `from` still names the entry to be renamed, asked so that no cache can answer. The
// name's status may come from a FUSE file system's cache (sshfs keeps one for seconds, which a
// rename it reports failed does not clear), so a file or folder is also given its own permission
// bits again, which every file system passes to its server: sshfs with -o workaround=rename can
// report failed a rename it made, and the server then says that the old name is gone. A symbolic
// link has no mode of its own to set; its status is all there is to ask.
Seen OldNameSeen(int folder, const std::string& from, const struct stat& source) {
  struct stat named {};
  const Answer looked = linux_calls::StatusOfName(folder, from.c_str(), named);
  if (looked != Answer::kDone) return SeenOf(looked);
  if (!IsSameEntry(named, source)) return Seen::kNotOurs;
  if (S_ISLNK(source.st_mode)) return Seen::kOurs;
  // Where the mode cannot be set (only the owner may; GVFS sets none), the status is all there is
  // to ask.
  const Answer set = linux_calls::SetMode(folder, from.c_str(), source.st_mode & 07777);
  if (set != Answer::kDone && set != Answer::kNotSupported) return SeenOf(set);
  return Seen::kOurs;
}

// A link a FUSE file system shows under an inode number of its own (unionfs-fuse) still shows
// its entry's kind, size and modification time; another program's file practically never does.
bool LooksLikeSource(const struct stat& link, const struct stat& source) {
  return IsSameEntry(link, source) ||
         ((link.st_mode & S_IFMT) == (source.st_mode & S_IFMT) && link.st_size == source.st_size &&
          link.st_mtim.tv_sec == source.st_mtim.tv_sec &&
          link.st_mtim.tv_nsec == source.st_mtim.tv_nsec);
}

// Removes the link we made at `to`, once `from` is seen to name our entry still, so that it
// keeps its old name, and then `to` is seen afresh to look like it. Another program replacing `to`
// in the system calls between that check and the unlink would lose its entry: without
// RENAME_NOREPLACE there is no call that removes a name only if it refers to one entry. A link that
// cannot be checked so is left: the entry then has both names, and nothing is lost.
bool UndoLink(int folder, const std::string& from, const std::string& to,
              const struct stat& source) {
  struct stat linked {};
  return OldNameSeen(folder, from, source) == Seen::kOurs &&
         linux_calls::FreshStatus(folder, to.c_str(), linked) == Answer::kDone &&
         LooksLikeSource(linked, source) &&
         linux_calls::Unlink(folder, to.c_str(), false) == Answer::kDone;
}

// Claims `to` with a hard link, which fails rather than replace, then drops the old name: there
// is never a moment without either name. `source` is held open on the entry since before the
// link, and `source_status` is its status then. Returns nothing where links cannot serve on this
// file system, or this link was undone, so that the placeholder is used instead.
std::optional<RenameOutcome> RenameByLink(int folder, const std::string& from,
                                          const std::string& to, const Descriptor& source,
                                          const struct stat& source_status) {
  const Answer link = linux_calls::Link(folder, from.c_str(), to.c_str());
  if (link == Answer::kNotSupported) return std::nullopt;
  if (link != Answer::kDone) return OutcomeOfRefusal(folder, from, link);
  // Some FUSE file systems accept the link but show it as another inode (unionfs-fuse -o cow,
  // sshfs), or with one link only (bindfs --hide-hard-links): then nothing tells whether dropping
  // the old name would leave the entry its new one. The link is undone and the placeholder used.
  // The link is asked by its own name, not through the source: FUSE may answer for the source
  // from a cache that predates the link. Its number means something because the source is held.
  const nlink_t linked_count = source_status.st_nlink + 1;
  struct stat linked {};
  if (linux_calls::FreshStatus(folder, to.c_str(), linked) != Answer::kDone ||
      !IsSameEntry(linked, source_status) || linked.st_nlink != linked_count) {
    if (UndoLink(folder, from, to, source_status)) return std::nullopt;
    return RenameOutcome::kFailed;
  }
  // Checked last thing before the old name goes: the old name still refers to the entry, and the
  // entry, asked afresh, has as many names as with our link, so neither name was taken or
  // replaced meanwhile (a tag editor saving by renaming a new version over the old name, another
  // program over the new one). A program that replaces the old name within the two system calls
  // from this check to the unlink still has its new version removed.
  struct stat named_old {};
  struct stat now {};
  const bool checked =
      linux_calls::StatusOfName(folder, from.c_str(), named_old) == Answer::kDone &&
      IsSameEntry(named_old, source_status) &&
      linux_calls::FreshStatus(source.get(), "", now) == Answer::kDone &&
      now.st_nlink == linked_count;
  if (checked && linux_calls::Unlink(folder, from.c_str(), false) == Answer::kDone) {
    return RenameOutcome::kRenamed;
  }
  // A failed step whose old name is gone has been made, or the old name was taken from us: the
  // entry keeps the one name it has left, and another program's entry under the old name stays.
  const Seen old_name = OldNameSeen(folder, from, source_status);
  if (old_name == Seen::kNotOurs) {
    return linux_calls::StatusOfName(folder, from.c_str(), named_old) == Answer::kGone
               ? RenameOutcome::kRenamed
               : RenameOutcome::kFailed;
  }
  if (old_name != Seen::kOurs || !UndoLink(folder, from, to, source_status)) {
    return RenameOutcome::kFailed;
  }
  // Undone after a check that failed, the entry is as it was, and the placeholder may still give
  // it its new name: where the entry held open never shows its link count afresh, no link can be
  // confirmed. An unlink that was refused is the rename's own failure.
  if (checked) return RenameOutcome::kFailed;
  return std::nullopt;
}

// Whether `to` is still our placeholder as we made it (`claim` is its status then): the same
// entry and, for a file, still empty with one link, asked afresh. (A folder is replaced or
// removed only while empty, which the call itself ensures.) With `by_time`, a folder is also
// taken for ours where it shows the modification time ours had, to the nanosecond: smbnetfs
// gives a name a new inode number once a rename onto it has failed, and the server changes the
// time as soon as anything is put in the folder.
Seen PlaceholderSeen(int folder, const std::string& to, const struct stat& claim,
                     bool by_time = false) {
  struct stat status {};
  const Answer looked = S_ISDIR(claim.st_mode)
                            ? linux_calls::StatusOfName(folder, to.c_str(), status)
                            : linux_calls::FreshStatus(folder, to.c_str(), status);
  if (looked != Answer::kDone) return SeenOf(looked);
  const bool same_folder = by_time && S_ISDIR(claim.st_mode) && S_ISDIR(status.st_mode) &&
                           status.st_mtim.tv_sec == claim.st_mtim.tv_sec &&
                           status.st_mtim.tv_nsec == claim.st_mtim.tv_nsec;
  if (!IsSameEntry(status, claim) && !same_folder) return Seen::kNotOurs;
  if (!S_ISDIR(claim.st_mode) && (status.st_size != 0 || status.st_nlink != 1)) {
    return Seen::kNotOurs;
  }
  return Seen::kOurs;
}

// What the exclusive create of the placeholder did.
struct Claim {
  bool made = false;   // the name is ours
  bool known = false;  // `status` holds the placeholder's status, read right after it was made
  struct stat status {};
  Answer refusal = Answer::kDone;  // why the name could not be claimed
};

// The status of the placeholder file through the descriptor `fd` on it. sshfs answers even a
// forced status read from its own attribute cache, which would miss data written into the
// placeholder on the server: setting the file's mode to what it is, through the descriptor (so
// that nothing but our placeholder can be changed; its owner may do so through one open for
// reading), makes it forget the cache, and the check that follows is answered by the server.
bool StatusOfPlaceholderFile(int fd, struct stat& status) {
  if (linux_calls::StatusOfHeld(fd, status) != Answer::kDone &&
      linux_calls::FreshStatus(fd, "", status) != Answer::kDone) {
    return false;
  }
  (void)linux_calls::SetModeHeld(fd, status.st_mode & 07777);
  return true;
}

// The status of the placeholder `to` by its name, asked a second way where the first fails.
bool StatusOfPlaceholderNamed(int folder, const std::string& to, struct stat& status) {
  return linux_calls::StatusOfName(folder, to.c_str(), status) == Answer::kDone ||
         linux_calls::FreshStatus(folder, to.c_str(), status) == Answer::kDone;
}

// Creates the placeholder `to` and holds a file open for reading in `created` (for reading only,
// so that rclone has nothing of ours to write out). A status that cannot be read one way is asked
// once more another way before the claim is given up as unchecked. No call creates a folder and
// tells which it made: a folder put in place of ours in between is taken for ours, which costs
// nothing, since a folder is renamed onto only while empty.
Claim ClaimPlaceholder(int folder, const std::string& to, bool is_folder, Descriptor& created) {
  Claim claim;
  if (is_folder) {
    claim.refusal = linux_calls::MakeFolder(folder, to.c_str(), 0700);
    if (claim.refusal != Answer::kDone) return claim;
    claim.made = true;
    claim.known = StatusOfPlaceholderNamed(folder, to, claim.status);
    return claim;
  }
  // mknod fails on a taken name as an exclusive create does (the kernel looks the name up under
  // the folder's lock first, and every file system tried refuses a name it knows), but leaves no
  // descriptor open for writing. rclone writes a file out under its name when the kernel releases
  // such a descriptor, after close has returned: an entry another program put in place of ours
  // meanwhile is emptied, and an empty placeholder we removed comes back. rclone's mknod writes
  // the file out before it answers. A file put in place of ours in the one call from the mknod to
  // the open is taken for ours, as a folder is; the check that follows leaves it be unless empty.
  // Where the open fails, the status is read by name, as a folder's is.
  claim.refusal = linux_calls::MakeNode(folder, to.c_str(), 0600);
  if (claim.refusal == Answer::kDone) {
    claim.made = true;
    (void)linux_calls::OpenForReading(folder, to.c_str(), created);
    claim.known = created.IsOpen() ? StatusOfPlaceholderFile(created.get(), claim.status)
                                   : StatusOfPlaceholderNamed(folder, to, claim.status);
    return claim;
  }
  if (claim.refusal != Answer::kNotSupported) return claim;
  // Opened for writing, since rclone for one cannot create a file opened only for reading (EIO),
  // and closed at once, before any rename.
  Descriptor written(-1);
  claim.refusal = linux_calls::CreateExclusive(folder, to.c_str(), 0600, written);
  if (claim.refusal != Answer::kDone) return claim;
  claim.made = true;
  claim.known = StatusOfPlaceholderFile(written.get(), claim.status);
  written.Close();
  (void)linux_calls::OpenForReading(folder, to.c_str(), created);
  return claim;
}

// Makes `step`, which replaces or removes our placeholder `to`, with the placeholder file still
// open: a FUSE file system on libfuse's path interface moves an open file aside and removes it
// once it is closed, and a descriptor closed just before the step (its release reaches the file
// system later) can race with that and leave the moved-aside file behind. SMB can neither replace
// nor remove an open file (kBusy): there the file is closed, checked once more, and the step made
// again. Once a step refused so is made after the close, `close_first` is set, and the folder's
// later steps close and check first, so that each is made once. Answers the step's last answer,
// or kFailed where the placeholder is no longer ours as we made it.
template <typename Step>
Answer StepOnPlaceholder(int folder, const std::string& to, Descriptor& created,
                         const struct stat& claim, bool& close_first, const Step& step) {
  if (!close_first || !created.IsOpen()) {
    const Answer answer = step();
    if (answer != Answer::kBusy || !created.IsOpen()) return answer;
  }
  created.Close();
  // The close reaches smbnetfs's server as a request of its own, sent after it returns, and the
  // step right behind it is now and then refused again, as if it had overtaken the close (one
  // rename in about 2,000): the step is tried a few times, a little later each time, every time
  // after the check.
  Answer answer = Answer::kBusy;
  for (int attempt = 0; attempt < kStepsAfterClose; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kPauseBeforeStep * attempt);
    if (PlaceholderSeen(folder, to, claim) != Seen::kOurs) return Answer::kFailed;
    answer = step();
    if (answer == Answer::kDone) {
      // Set only once a step refused while the file was held is made after its close: kBusy
      // for another reason (a busy mount point) says nothing of the next placeholder, and
      // elsewhere closing first is what leaves libfuse's moved-aside files behind.
      close_first = true;
      return answer;
    }
    if (answer != Answer::kBusy) return answer;
  }
  return answer;
}

// Removes our placeholder once it is shown to be ours and as we made it (`by_time`: as
// PlaceholderSeen).
Answer RemovePlaceholder(int folder, const std::string& to, Descriptor& created,
                         const struct stat& claim, bool& close_first, bool by_time = false) {
  const Seen placeholder = PlaceholderSeen(folder, to, claim, by_time);
  if (placeholder == Seen::kServerAway) return Answer::kServerAway;
  if (placeholder != Seen::kOurs) return Answer::kFailed;
  return StepOnPlaceholder(folder, to, created, claim, close_first, [&] {
    return linux_calls::Unlink(folder, to.c_str(), S_ISDIR(claim.st_mode));
  });
}

// Removes our placeholder after a rename that did not happen, once the entry to be renamed is
// shown to bear its old name still, and then the placeholder to be ours and as we made it.
Answer UndoPlaceholder(int folder, const std::string& from, const std::string& to,
                       Descriptor& created, const struct stat& claim, const struct stat& source,
                       bool& close_first) {
  const Seen old_name = OldNameSeen(folder, from, source);
  if (old_name == Seen::kServerAway) return Answer::kServerAway;
  if (old_name != Seen::kOurs) return Answer::kFailed;
  return RemovePlaceholder(folder, to, created, claim, close_first);
}

// sshfs -o workaround=rename, against a server that will not rename onto a taken name, renames a
// folder onto our placeholder by moving the placeholder aside first, under the new name and
// eight digits of its own choosing, and then fails to remove it (it removes it as a file) and
// reports the rename failed. Such a name in the folder's listing is removed where it is a folder
// with our placeholder's owner, mode and time (`claim`), and only with rmdir, which removes
// nothing but an empty folder. The listing is read into the stack: a rename allocates nothing.
void RemoveMovedAsidePlaceholder(int folder, const std::string& to, const struct stat& claim) {
  constexpr std::size_t kDigits = 8;
  constexpr std::size_t kBufferSize = 4096;
  Descriptor listing(-1);
  if (linux_calls::OpenFolder(folder, ".", true, listing) != Answer::kDone) return;
  std::array<char, kBufferSize> buffer;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  for (;;) {
    std::size_t got = 0;
    if (linux_calls::ReadListing(listing.get(), buffer.data(), kBufferSize, got) != Answer::kDone ||
        got == 0) {
      return;
    }
    for (std::size_t offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(  // NOLINT: kernel record layout
          buffer.data() + offset);
      offset += entry->d_reclen;
      const char* name = static_cast<const char*>(entry->d_name);
      const std::string_view named(name);
      if (named.size() != to.size() + kDigits || !named.starts_with(to) ||
          named.find_first_not_of("0123456789", to.size()) != std::string_view::npos) {
        continue;
      }
      struct stat status {};
      if (linux_calls::StatusOfName(folder, name, status) != Answer::kDone ||
          !S_ISDIR(status.st_mode) || status.st_uid != claim.st_uid ||
          status.st_mode != claim.st_mode || status.st_mtim.tv_sec != claim.st_mtim.tv_sec) {
        continue;
      }
      (void)linux_calls::Unlink(folder, name, true);
    }
  }
}

// Renames the file `from` to `to` once our placeholder folder `to` is removed (on smbnetfs: see
// RenameOntoPlaceholder). The old name is asked first: an entry another program put in its place
// (a tag editor's save) is that program's, and keeps its name. The folder is removed either way,
// with rmdir, which removes nothing but an empty folder (one put in place of ours is taken for
// ours, as in ClaimPlaceholder). Over libsmbclient the rename then refuses a taken name, but
// removes a file that bears it and renames again: one that another program makes under the name
// in the one call between the removal and the rename.
RenameOutcome RenameBesideFolder(int folder, const std::string& from, const std::string& to,
                                 const struct stat& source) {
  const Seen old_name = AgainWhileServerAway([&] { return OldNameSeen(folder, from, source); });
  const Answer removed =
      AgainWhileServerAway([&] { return linux_calls::Unlink(folder, to.c_str(), true); });
  if (old_name != Seen::kOurs || removed != Answer::kDone) return RenameOutcome::kFailed;
  return linux_calls::Rename(folder, from.c_str(), to.c_str()) == Answer::kDone
             ? RenameOutcome::kRenamed
             : RenameOutcome::kFailed;
}

// What became of a rename onto our placeholder that was refused with `refusal`, though the old
// name no longer shows our entry.
RenameOutcome AfterStepWithOldNameGone(int folder, const std::string& to, Descriptor& created,
                                       const struct stat& claim, const struct stat& source,
                                       bool& close_first, Answer refusal) {
  // kGone: the file system found nothing to rename, so nothing bears the new name but our
  // placeholder. Samba answers so for a symbolic link whose target was renamed a moment
  // before (a link to a folder of the same run), and hides such a link from then on: its old
  // name only looks gone, and it keeps it on the server.
  if (refusal == Answer::kGone) {
    return RemovePlaceholder(folder, to, created, claim, close_first, true) == Answer::kDone
               ? RenameOutcome::kGone
               : RenameOutcome::kFailed;
  }
  // Reported failed otherwise, yet the old name is gone: the rename was made (sshfs -o
  // workaround=rename moves our placeholder aside, renames, and then fails to remove the
  // placeholder folder), or the entry was taken from us. Either way `to` is not ours to
  // remove; the placeholder moved aside is. It counts as renamed only where `to` holds an
  // entry of our entry's kind.
  if (S_ISDIR(source.st_mode)) RemoveMovedAsidePlaceholder(folder, to, claim);
  struct stat renamed {};
  return linux_calls::StatusOfName(folder, to.c_str(), renamed) == Answer::kDone &&
                 (renamed.st_mode & S_IFMT) == (source.st_mode & S_IFMT)
             ? RenameOutcome::kRenamed
             : RenameOutcome::kFailed;
}

// What a rename onto our own placeholder answers where the file system will not rename onto an
// existing entry at all (sshfs against a server without posix-rename: EPERM; SMB, for a folder:
// EEXIST).
bool MeansTargetRefused(Answer refusal) {
  return refusal == Answer::kNotPermitted || refusal == Answer::kTaken ||
         refusal == Answer::kNotEmpty;
}

// The last resort (folders, no hard links, links that cannot be confirmed): claims `to` with an
// exclusively created, empty placeholder, then renames onto it. The rename replaces the
// placeholder only after the check that it is still ours and untouched; a program that writes
// into it or replaces it within the two system calls from that check to the rename loses its
// entry to ours. `close_first`: the folder's file system refuses to rename onto an open
// placeholder (StepOnPlaceholder). `folder_for_file`: a file's placeholder is a folder too
// (SMB through libsmbclient, below).
RenameOutcome RenameOntoPlaceholder(int folder, const std::string& from, const std::string& to,
                                    const struct stat& source, bool& close_first,
                                    bool folder_for_file) {
  const bool is_folder = S_ISDIR(source.st_mode);
  Descriptor created(-1);
  Claim claim = ClaimPlaceholder(folder, to, is_folder || folder_for_file, created);
  if (!claim.made) return OutcomeOfRefusal(folder, from, claim.refusal);
  const auto undo = [&] {
    return AgainWhileServerAway([&] {
      return UndoPlaceholder(folder, from, to, created, claim.status, source, close_first);
    });
  };
  if (!claim.known) {
    claim.known = AgainWhileServerAway([&] {
                    return linux_calls::StatusOfName(folder, to.c_str(), claim.status);
                  }) == Answer::kDone;
  }
  // A claim whose status could not be read cannot be told from an entry another program put
  // there, and is left. A file is checked afresh: another program may have written into it or
  // put its own entry there, and the name is its own now. A claim that fails the check is undone
  // where a second look shows it ours after all.
  if (!claim.known) return RenameOutcome::kFailed;
  const Seen placeholder =
      S_ISDIR(claim.status.st_mode) ? Seen::kOurs : PlaceholderSeen(folder, to, claim.status);
  if (placeholder != Seen::kOurs) {
    if (undo() == Answer::kDone) return RenameOutcome::kFailed;
    return placeholder == Seen::kNotOurs ? RenameOutcome::kNameTaken : RenameOutcome::kFailed;
  }
  // libsmbclient renames onto a taken file name by removing that file first and renaming again,
  // and Samba's recycle module (vfs objects = recycle) keeps every file removed so: a placeholder
  // file renamed onto, or removed, would be left in the share's recycle bin, one for each entry
  // renamed. A placeholder folder goes there never, since the module keeps no folders; a file
  // cannot be renamed onto it (EISDIR), so it only holds the name until the file is renamed.
  if (!is_folder && folder_for_file) return RenameBesideFolder(folder, from, to, source);
  const Answer step = StepOnPlaceholder(folder, to, created, claim.status, close_first, [&] {
    return linux_calls::Rename(folder, from.c_str(), to.c_str());
  });
  if (step == Answer::kDone) return RenameOutcome::kRenamed;
  const Seen old_name = AgainWhileServerAway([&] { return OldNameSeen(folder, from, source); });
  if (old_name == Seen::kNotOurs) {
    return AfterStepWithOldNameGone(folder, to, created, claim.status, source, close_first, step);
  }
  if (old_name != Seen::kOurs || undo() != Answer::kDone) return RenameOutcome::kFailed;
  // A file system that would not rename onto our own placeholder refuses a taken name by itself
  // (an OpenSSH server without posix-rename links a file to its new name and looks before it
  // renames anything else; SMB refuses a folder onto a folder), and the name is free again now.
  // Should another program take it in the moment before the plain rename, such a file system
  // refuses that too; elsewhere a folder can be renamed over nothing but an empty folder.
  if (MeansTargetRefused(step) &&
      linux_calls::Rename(folder, from.c_str(), to.c_str()) == Answer::kDone) {
    return RenameOutcome::kRenamed;
  }
  return RenameOutcome::kFailed;
}

// rclone's way (any cache mode): nothing is claimed, since rclone has no claim it would not write
// out later. A placeholder made with mknod or an exclusive create is, with --vfs-cache-mode
// writes or full, uploaded a few seconds after its close (5 s by default), over whatever bears
// its name on the remote by then: the file renamed onto it. Nor can a placeholder be removed
// again safely in any mode, since every status rclone gives comes from its own view, not the
// remote: a rename it reports failed may have been made, and the name it shows as our empty
// placeholder may hold the entry itself. Links are refused (EIO). What rclone does refuse itself is
// a folder renamed onto any entry, which the sftp and local remotes check on the remote. So the new
// name is looked up, and the entry renamed only where rclone shows the name free; another program
// that takes the name in the one call between, or on the remote itself while rclone's view of the
// folder is older (--dir-cache-time), has a file of its own replaced.
RenameOutcome RenameIfShownFree(int folder, const std::string& from, const std::string& to) {
  struct stat taken {};
  const Answer looked = linux_calls::StatusOfName(folder, to.c_str(), taken);
  if (looked == Answer::kDone) return RenameOutcome::kNameTaken;
  if (looked != Answer::kGone) return OutcomeOf(looked);
  const Answer renamed = linux_calls::Rename(folder, from.c_str(), to.c_str());
  if (renamed == Answer::kDone) return RenameOutcome::kRenamed;
  // Nothing is undone after a refusal: nothing was claimed. kGone is taken as "failed", not
  // "gone": rclone answers so where the remote made the rename and the entry cannot be read
  // back under its new name (a symbolic link that points nowhere, on an sftp remote).
  return renamed == Answer::kGone ? RenameOutcome::kFailed : OutcomeOf(renamed);
}

}  // namespace
}  // namespace platform::linux_rename
