#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "calls.h"
#include "mount_table.h"
#include "platform.h"
#include "rename_pool.h"
#include "rename_strategy.h"
#include "terminal.h"

namespace platform {
namespace {

using linux_calls::Answer;
using linux_calls::Descriptor;
using linux_mounts::MountType;

constexpr std::size_t kListingBufferSize = std::size_t{64} * 1024;
using ListingBuffer = std::array<char, kListingBufferSize>;

constexpr auto kFuseMagic = 0x65735546UL;
constexpr auto kCifsMagic = 0xFF534D42UL;
constexpr auto kSmb2Magic = 0xFE534D42UL;

// A listing over is kept here for the next folder's: a tree of a thousand folders would otherwise
// take and give back 64 KiB a folder, and the C library hands memory that size back to the system
// on every free at the top of the heap, to ask for it again a folder later. Held under a lock, as
// nothing keeps folders to one thread.
std::mutex spare_listing_lock;
std::unique_ptr<ListingBuffer> spare_listing;

// The spare listing buffer, or a new one. Left uninitialised: zeroing it touched all 16 of its
// pages, a tenth of an album-sized run; getdents64 touches only the bytes it fills.
std::unique_ptr<ListingBuffer> TakeListingBuffer() {
  {
    const std::lock_guard lock(spare_listing_lock);
    if (spare_listing) return std::move(spare_listing);
  }
  return std::make_unique_for_overwrite<ListingBuffer>();
}

// Keeps `buffer` for the next listing, unless one is kept already.
void GiveBackListingBuffer(std::unique_ptr<ListingBuffer>& buffer) {
  if (!buffer) return;
  const std::lock_guard lock(spare_listing_lock);
  if (!spare_listing) spare_listing = std::move(buffer);
}

// How many renames are under way at a time where each call waits on a server (1: one after
// another, as on a local disk): the measured
// knee on sshfs and smbnetfs (bench/README.md), no more than a share's server takes from one
// client without queueing.
#ifndef MP3TRANSLIT_RENAMES_IN_FLIGHT
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): the benchmarks build the program with others
#define MP3TRANSLIT_RENAMES_IN_FLIGHT 16
#endif
constexpr std::size_t kRenamesInFlight = MP3TRANSLIT_RENAMES_IN_FLIGHT;

// Why a folder could not be opened. `followed`: whether the open followed symbolic links (a path
// the user gave) or not (a subfolder, opened with O_NOFOLLOW, which meets a link as kLinkLoop).
OpenFailure FailureOfOpen(Answer answer, bool followed) {
  switch (answer) {
    case Answer::kGone:
      return OpenFailure::kMissing;
    case Answer::kNotAFolder:
      return OpenFailure::kNotAFolder;
    case Answer::kLinkLoop:
      return followed ? OpenFailure::kLinkLoop : OpenFailure::kNotAFolder;
    case Answer::kNameTooLong:
      return OpenFailure::kNameTooLong;
    case Answer::kAccessDenied:
    case Answer::kNotPermitted:
      return OpenFailure::kNotPermitted;
    case Answer::kTooManyOpen:
      return OpenFailure::kTooManyOpen;
    case Answer::kOutOfMemory:
      return OpenFailure::kOutOfMemory;
    default:
      return OpenFailure::kOther;
  }
}

// Why a folder opened for listing could not be read to its end. sshfs opens a folder that its
// server will not list, and only the first read fails (EACCES); a share losing its server fails
// a read with EIO.
OpenFailure FailureOfListing(Answer answer) {
  const OpenFailure failure = FailureOfOpen(answer, true);
  return failure == OpenFailure::kOther ? OpenFailure::kReadFailed : failure;
}

// The SMB clients: the server follows a symbolic link itself and answers for what it leads to
// (Samba's default, "follow symlinks = yes", even to a folder outside the share where "unix
// extensions" are off), so that a link to a folder is a folder to the client, O_NOFOLLOW has
// nothing to refuse, and neither smbnetfs nor GVFS shows an attribute, a file ID or an extended
// attribute that would tell it apart. Checked by the file system's magic number first, so that
// local folders never need the mount table read.
bool ShowsLinksAsFolders(int folder, unsigned long magic) {
  if (magic == kCifsMagic || magic == kSmb2Magic) return true;
  if (magic != kFuseMagic) return false;
  const MountType mount = linux_mounts::MountTypeOf(folder);
  return mount == MountType::kSmbnetfs || mount == MountType::kGvfs ||
         mount == MountType::kKernelSmb;
}

// Whether the kind the listing gives each entry (d_type) can stand for a status call: on the
// kernel's own file systems it comes from the same inode a status call reads. A FUSE file system
// fills it in as its program likes, or from a cache its status answers need not share, and an
// SMB client answers for what a link on the server leads to, which a status call shows too, and
// then opening the subfolder is refused (kMayBeLink); where the file system is not known (0), the
// status call decides.
bool ListsKindsReliably(unsigned long magic) {
  return magic != 0 && magic != kFuseMagic && magic != kCifsMagic && magic != kSmb2Magic;
}

}  // namespace

struct Folder::State {
  // Pointers and sizes first, then the small fields together, so that the record has no holes;
  // the pool last, so that it is destroyed first.
  Descriptor folder{-1};
  std::unique_ptr<ListingBuffer> listing = TakeListingBuffer();
  std::size_t listing_filled = 0;
  std::size_t listing_offset = 0;
  // The entry NextName gave last, in the listing buffer (its kind as the listing gives it is
  // last_kind).
  const char* last_name = nullptr;
  // The magic number of the folder's file system (0: it could not be read); asked when the
  // listing first shows a folder, or when the first subfolder is opened.
  std::optional<unsigned long> magic;
  // The way this folder's renames go, and what they found out.
  linux_rename::FolderRenames renames;
  // What the open answered, read right after it.
  Answer open_answer = Answer::kDone;
  // What a failed read of the listing answered (kDone: none failed), so that its failure is not
  // taken for its end.
  Answer listing_answer = Answer::kDone;
  // Why a subfolder was not opened, where no call was made that failed.
  OpenFailure refusal = OpenFailure::kNone;
  bool open_followed_links = true;
  bool listing_over = false;
  // A kernel without the memory to open the folder ends the run as one without the memory to
  // read its listing does: neither is a folder that cannot be listed.
  bool listing_out_of_memory = false;
  unsigned char last_kind = DT_UNKNOWN;
  // Whether the folder's file system may show a symbolic link as a folder; asked when its first
  // subfolder is opened.
  std::optional<bool> shows_links_as_folders;
  // Whether the first batch of renames has come, and where the folder's renames go side by
  // side, the threads that make them; destroyed first, while the folder is still open.
  bool renames_begun = false;
  std::unique_ptr<linux_rename::RenamePool> pool;

  State() = default;
  ~State() { GiveBackListingBuffer(listing); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  State(State&&) = delete;
  State& operator=(State&&) = delete;

  unsigned long Magic() {
    if (!magic) {
      unsigned long read = 0;
      magic = linux_calls::FileSystemType(folder.get(), read) == Answer::kDone ? read : 0;
    }
    return *magic;
  }

  // Opens `name` in `at` into `folder`.
  void Open(int at, const char* name, bool follow_links) {
    open_answer = linux_calls::OpenFolder(at, name, follow_links, folder);
    open_followed_links = follow_links;
    listing_out_of_memory = open_answer == Answer::kOutOfMemory;
  }
};

Folder::Folder() : state_(std::make_unique<State>()) { state_->Open(AT_FDCWD, ".", true); }

Folder::Folder(const std::string& path) : state_(std::make_unique<State>()) {
  state_->Open(AT_FDCWD, path.c_str(), true);
}

// Relative to the parent's descriptor, so that a folder renamed or replaced above it meanwhile
// cannot lead elsewhere; never through a symbolic link, so that a link put in the subfolder's
// place cannot lead out of the tree.
Folder::Folder(const Folder& parent, const std::string& name) : state_(std::make_unique<State>()) {
  State& above = *parent.state_;
  if (!above.shows_links_as_folders) {
    above.shows_links_as_folders = ShowsLinksAsFolders(above.folder.get(), above.Magic());
  }
  if (*above.shows_links_as_folders) {
    state_->refusal = OpenFailure::kMayBeLink;
    return;
  }
  state_->Open(above.folder.get(), name.c_str(), false);
}

Folder::~Folder() = default;

bool Folder::IsOpen() const { return state_->folder.IsOpen(); }

OpenFailure Folder::Failure() const {
  if (!IsOpen()) {
    if (state_->refusal != OpenFailure::kNone) return state_->refusal;
    return FailureOfOpen(state_->open_answer, state_->open_followed_links);
  }
  return state_->listing_answer == Answer::kDone ? OpenFailure::kNone
                                                 : FailureOfListing(state_->listing_answer);
}

// Samba compares names without letter case for SMB2 clients unless a share says `case sensitive
// = yes`, and its status answers carry made-up inode numbers, so that the swapped form cannot be
// compared with `listed` as an entry: the caller knows it is not listed on its own.
bool Folder::IgnoresLetterCase(const std::string& listed) const {
  std::string swapped = listed;
  bool has_letters = false;
  for (char& c : swapped) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    else
      continue;
    has_letters = true;
  }
  struct stat status {};
  return has_letters &&
         linux_calls::StatusOfName(state_->folder.get(), swapped.c_str(), status) == Answer::kDone;
}

bool Folder::IsSubfolder(const std::string& name) const {
  struct stat status {};
  return linux_calls::StatusOfName(state_->folder.get(), name.c_str(), status) == Answer::kDone &&
         S_ISDIR(status.st_mode);
}

// A symbolic link (DT_LNK) is never a subfolder, whatever it leads to; only DT_UNKNOWN (XFS
// without its file type feature, some older file systems) leaves the kind to a status call.
bool Folder::ListedIsSubfolder() const {
  State& state = *state_;
  if (state.last_name == nullptr) return false;
  if (state.last_kind != DT_UNKNOWN && ListsKindsReliably(state.Magic())) {
    return state.last_kind == DT_DIR;
  }
  struct stat status {};
  return linux_calls::StatusOfName(state.folder.get(), state.last_name, status) == Answer::kDone &&
         S_ISDIR(status.st_mode);
}

bool Folder::Identify(FolderIdentity& identity) const {
  struct stat status {};
  if (!IsOpen() || linux_calls::StatusOfHeld(state_->folder.get(), status) != Answer::kDone) {
    return false;
  }
  identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  return true;
}

void Folder::EndListing() {
  State& state = *state_;
  GiveBackListingBuffer(state.listing);
  state.listing.reset();
  state.last_name = nullptr;
  state.listing_over = true;
  state.listing_filled = 0;
  state.listing_offset = 0;
}

RenameOutcome Folder::PreviewRename(const std::string& from, const std::string& to) const {
  return linux_rename::PreviewRename(state_->folder.get(), from, to);
}

// getdents64 rather than readdir: the listing reads through the one descriptor the renames use,
// into one buffer allocated with the folder, so memory can run out only before the first rename,
// and a failed read is told apart from the end (readdir returns NULL for both).
bool Folder::NextName(std::string_view& name) {
  State& state = *state_;
  for (;;) {
    if (state.listing_offset == state.listing_filled) {
      if (state.listing_over || !IsOpen()) return false;
      std::size_t got = 0;
      const Answer read = linux_calls::ReadListing(state.folder.get(), state.listing->data(),
                                                   kListingBufferSize, got);
      // A failed read ends the listing too, but is kept apart from its end: the names given so
      // far are not the whole folder.
      if (read != Answer::kDone || got == 0) {
        state.listing_over = true;
        state.listing_answer = read;
        state.listing_out_of_memory = read == Answer::kOutOfMemory;
        return false;
      }
      state.listing_filled = got;
      state.listing_offset = 0;
    }
    const auto* entry = reinterpret_cast<const struct dirent64*>(  // NOLINT: kernel record layout
        state.listing->data() + state.listing_offset);
    state.listing_offset += entry->d_reclen;
    const std::string_view entry_name(static_cast<const char*>(entry->d_name));
    if (entry_name == "." || entry_name == "..") continue;
    state.last_name = static_cast<const char*>(entry->d_name);
    state.last_kind = entry->d_type;
    name = entry_name;
    return true;
  }
}

bool Folder::RanOutOfMemory() const { return state_->listing_out_of_memory; }

RenameOutcome Folder::RenameWithoutReplacing(const std::string& from, const std::string& to) {
  return state_->renames.RenameWithoutReplacing(state_->folder.get(), from, to);
}

// The first rename of the folder is made alone, before the others, so that the way its file
// system takes is found out once and every thread starts from it.
void Folder::RenameAll(std::span<const std::string> from, std::span<const std::string> to,
                       std::span<RenameOutcome> outcomes) {
  State& state = *state_;
  const int folder = state.folder.get();
  std::size_t first = 0;
  if (!state.renames_begun) {
    state.renames_begun = true;
    // Local disks answer at once: threads would only add their cost. So does rclone, measured:
    // its way is a look and the rename, and the rename waits on the folder's lock in the kernel
    // whatever else is under way (bench/README.md).
    if (kRenamesInFlight > 1 && from.size() > 1 && linux_rename::WaitsOnServer(folder) &&
        linux_mounts::MountTypeOf(folder) != MountType::kRclone) {
      // As many for two renames as for thousands: what the folder allocates does not grow
      // with it.
      state.pool = linux_rename::RenamePool::Start(folder, kRenamesInFlight);
    }
    if (state.pool) {
      outcomes[0] = state.renames.RenameWithoutReplacing(folder, from[0], to[0]);
      state.pool->LearnFrom(state.renames);
      first = 1;
    }
  }
  if (!state.pool) {
    for (std::size_t i = 0; i < from.size(); ++i) {
      outcomes[i] = state.renames.RenameWithoutReplacing(folder, from[i], to[i]);
    }
    return;
  }
  state.renames.HoldSignalsForRenames(from.size() - first);
  state.pool->RenameAll(from.subspan(first), to.subspan(first), outcomes.subspan(first));
}

// Linux file systems tell names apart byte for byte (exFAT and FAT under Linux do not, and are
// not told apart here: there a preview can foresee a rename that the real run finds taken).
void NameKey(std::string_view name, std::string& key) { key.assign(name); }

namespace {

// The first failure of a write to standard output, as errno gave it then; 0 while none failed.
int output_error = 0;

}  // namespace

void Write(Stream stream, std::string_view text) {
  std::FILE* const file = stream == Stream::kOutput ? stdout : stderr;
  linux_terminal::BeforeWrite(stream);
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), file);
  if (written != text.size() && stream == Stream::kOutput && output_error == 0) {
    output_error = errno != 0 ? errno : EIO;
  }
  linux_terminal::AfterWrite(stream);
}

bool IsGathered(Stream /*stream*/) { return false; }

void ShowGathered(std::string_view /*heading*/) {
  if (std::fflush(stdout) != 0 && output_error == 0) output_error = errno != 0 ? errno : EIO;
}

// As gnulib's close_stdout: a close that fails with EBADF after nothing was written is no error
// (standard output was closed from the start, and nothing was lost).
bool CloseOutput(std::string& reason) {
  ShowGathered();
  const bool written = std::ferror(stdout) == 0 && output_error == 0;
  const int error_before = output_error;
  // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the C library's own stream, closed at the end
  const bool closed = std::fclose(stdout) == 0;
  const int close_error = closed ? 0 : errno;
  int error = error_before;
  if (error == 0 && !written) error = EIO;
  if (error == 0 && !closed && close_error != EBADF) error = close_error;
  if (error == 0) return true;
  reason = std::strerror(error);
  return false;
}

void ReportFatalError(std::string_view failure) {
  // No allocation here: the failure to report may be that memory ran out.
  EraseProgress();
  constexpr std::string_view kProgram = "mp3translit: ";
  (void)std::fwrite(kProgram.data(), 1, kProgram.size(), stderr);
  (void)std::fwrite(failure.data(), 1, failure.size(), stderr);
  (void)std::fputc('\n', stderr);
}

}  // namespace platform
