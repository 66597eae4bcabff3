#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

// The test build force-includes a seam that defines WIN32CALL, so that a test can change what
// some calls answer; the program itself calls Windows directly.
#ifndef WIN32CALL
#define WIN32CALL(name) ::name  // NOLINT(cppcoreguidelines-macro-usage): the seam replaces it
#endif

namespace platform {
namespace {

class FindHandle {
 public:
  FindHandle() = default;
  ~FindHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::FindClose(handle_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  FindHandle(FindHandle&&) = delete;
  FindHandle& operator=(FindHandle&&) = delete;
  // Takes over `handle`; called once, on a FindHandle that holds none yet.
  void Adopt(HANDLE handle) { handle_ = handle; }
  [[nodiscard]] HANDLE get() const { return handle_; }
  [[nodiscard]] bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&&) = delete;
  FileHandle& operator=(FileHandle&&) = delete;
  [[nodiscard]] HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The wide API hands names over exactly; the ANSI one would squeeze them through the system's
// code page, and a name with a character outside it would come back altered and fail to rename.
// Fails on an unpaired surrogate, which has no UTF-8 form: such an entry is left as it is.
bool ToUtf8(const wchar_t* wide, std::string& utf8) {
  utf8.clear();
  if (*wide == L'\0') return true;
  const int size =
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return false;
  utf8.resize(static_cast<std::size_t>(size));
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, utf8.data(), size, nullptr,
                            nullptr) != size) {
    return false;
  }
  utf8.pop_back();  // the terminating NUL, counted because the input length was -1
  return true;
}

// Room for any name a folder can hold (at most 255 UTF-16 units on NTFS, FAT and exFAT) and for
// the Latin form of one; a longer name could not be given to an entry anyway.
constexpr std::size_t kMaxNameUnits = 1024;
using WideName = std::array<wchar_t, kMaxNameUnits + 1>;

// The longest path Windows takes, in the `\\?\` form, in UTF-16 units.
constexpr std::size_t kMaxPathUnits = 32767;
using WidePath = std::array<wchar_t, kMaxPathUnits + 1>;

// Windows takes a path in the ordinary form up to MAX_PATH units with its NUL, and a folder's
// with room for an 8.3 name besides; from this length on the `\\?\` form is used, as LLVM and
// Rust's standard library do.
constexpr std::size_t kLongFormFrom = MAX_PATH - 12;

// Into a fixed buffer: the rename pass must not run out of memory halfway through, with some
// entries renamed and others not. Empty when the name cannot be converted.
std::wstring_view ToWide(const std::string& utf8, WideName& wide) {
  // A NUL would cut the name short and rename to another name than the one asked for.
  if (utf8.empty() || utf8.size() > kMaxNameUnits || utf8.find('\0') != std::string::npos) {
    return {};
  }
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), wide.data(),
                                         static_cast<int>(kMaxNameUnits));
  if (size <= 0) return {};
  wide[static_cast<std::size_t>(size)] = L'\0';
  return {wide.data(), static_cast<std::size_t>(size)};
}

// A name that Windows reads as one entry of the folder it is looked up in, and as that entry
// only. Windows' own file systems hold no other, but Wine lists Linux names as they are: one
// holding `\`, `/` or a drive (`..\a.mp3`, `C:a.mp3`) would reach into another folder. Wine
// shows bytes it cannot decode as U+FFFD and then finds a file by a match that ignores letter
// case, which can be another file than the one listed. Spaces and dots at the end Windows drops,
// so the name renamed would not be the name listed.
bool IsEntryName(std::wstring_view name) {
  if (name.empty() || name.back() == L' ' || name.back() == L'.') return false;
  constexpr std::wstring_view kForbidden = L"\\/:*?\"<>|\uFFFD";
  return std::none_of(name.begin(), name.end(), [&](wchar_t c) {
    return c < L' ' || kForbidden.find(c) != std::wstring_view::npos;
  });
}

// `upper` in capitals; only ASCII letters fold, as in Windows' reading of device names.
bool EqualsIgnoringCase(std::wstring_view name, std::wstring_view upper) {
  return name.size() == upper.size() &&
         std::equal(name.begin(), name.end(), upper.begin(), [](wchar_t c, wchar_t u) {
           return (c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c) == u;
         });
}

// Windows reads a name as a DOS device when its part before the first dot, spaces at the end of
// that part left out, is one: "nul.mp3" and "NUL .live.mp3" are the null device. The `\\?\` form
// turns that reading off and would give a file such a name, which most programs then cannot
// open; the ordinary form would hand the device over. Windows lists COM0, LPT0 and the
// superscript digits too: refusing a name more than needed only leaves an entry as it was.
bool IsDosDeviceName(std::wstring_view name) {
  std::wstring_view stem = name.substr(0, name.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.remove_suffix(1);
  constexpr std::array<std::wstring_view, 6> kDevices = {L"CON", L"PRN",    L"AUX",
                                                         L"NUL", L"CONIN$", L"CONOUT$"};
  if (std::any_of(kDevices.begin(), kDevices.end(),
                  [&](std::wstring_view device) { return EqualsIgnoringCase(stem, device); })) {
    return true;
  }
  constexpr std::wstring_view kPortNumbers = L"0123456789\u00B9\u00B2\u00B3";
  return stem.size() == 4 &&
         (EqualsIgnoringCase(stem.substr(0, 3), L"COM") ||
          EqualsIgnoringCase(stem.substr(0, 3), L"LPT")) &&
         kPortNumbers.find(stem[3]) != std::wstring_view::npos;
}

// Writes the full path `folder` in the `\\?\` form with a `\` at its end to the start of `path`
// and sets `size` to its length, and `plain_size` to the length of the same path in the ordinary
// form: that is what Windows counts against MAX_PATH for a name in the folder. `folder` may lie
// in `path` itself, no nearer its start than the longest prefix. False when it is too long.
bool SetFolderPath(std::wstring_view folder, WidePath& path, std::size_t& size,
                   std::size_t& plain_size) {
  constexpr std::wstring_view kLocal = LR"(\\?\)";
  constexpr std::wstring_view kUnc = LR"(\\?\UNC\)";
  if (folder.empty() || folder.size() + kUnc.size() + 1 > kMaxPathUnits) return false;
  plain_size = folder.size();
  std::wstring_view prefix;
  if (folder.starts_with(LR"(\\?\)") || folder.starts_with(LR"(\\.\)")) {
    // Already in the long form, or a device path: left as it is, and never shortened.
    plain_size = kMaxPathUnits;
  } else if (folder.starts_with(LR"(\\)")) {
    // \\server\share\Music is \\?\UNC\server\share\Music.
    prefix = kUnc;
    folder.remove_prefix(2);
  } else {
    prefix = kLocal;
  }
  // Forward only, so an overlapping copy reads each unit before overwriting it.
  std::copy(prefix.begin(), prefix.end(), path.begin());
  std::copy(folder.begin(), folder.end(),
            path.begin() + static_cast<std::ptrdiff_t>(prefix.size()));
  size = prefix.size() + folder.size();
  if (path[size - 1] != L'\\') {
    path[size++] = L'\\';
    ++plain_size;
  }
  path[size] = L'\0';
  return true;
}

// The working folder's path, as SetFolderPath writes it.
bool ReadFolderPath(WidePath& path, std::size_t& size, std::size_t& plain_size) {
  constexpr std::size_t kRoom = 8;  // the longest prefix, `\\?\UNC\`
  wchar_t* const read = path.data() + kRoom;
  const auto room = static_cast<DWORD>(path.size() - kRoom - 2);  // the `\` and the NUL
  const DWORD got = WIN32CALL(GetCurrentDirectoryW)(room, read);
  if (got == 0 || got >= room) return false;
  return SetFolderPath({read, got}, path, size, plain_size);
}

// Puts `name` behind the folder's path in `path`; nullptr when the whole is too long for Windows.
const wchar_t* LongPath(WidePath& path, std::size_t folder_size, std::wstring_view name) {
  if (folder_size + name.size() > kMaxPathUnits) return nullptr;
  std::copy(name.begin(), name.end(), path.begin() + static_cast<std::ptrdiff_t>(folder_size));
  path[folder_size + name.size()] = L'\0';
  return path.data();
}

// A path short of MAX_PATH in the ordinary form, in fixed room.
using PlainPath = std::array<wchar_t, MAX_PATH>;

// `name` behind the ordinary form of the folder's path `long_path` (SetFolderPath's), into
// `plain`; only for a whole that SetFolderPath's `plain_size` says is short of MAX_PATH.
const wchar_t* PlainPathOf(const WidePath& long_path, std::size_t folder_size,
                           std::wstring_view name, PlainPath& plain) {
  constexpr std::wstring_view kLocal = LR"(\\?\)";
  constexpr std::wstring_view kUnc = LR"(\\?\UNC\)";
  std::wstring_view folder(long_path.data(), folder_size);
  std::size_t at = 0;
  if (folder.starts_with(kUnc)) {
    plain[at++] = L'\\';
    plain[at++] = L'\\';
    folder.remove_prefix(kUnc.size());
  } else {
    folder.remove_prefix(kLocal.size());
  }
  if (at + folder.size() + name.size() >= plain.size()) return nullptr;
  at += folder.copy(plain.data() + at, folder.size());
  at += name.copy(plain.data() + at, name.size());
  plain[at] = L'\0';
  return plain.data();
}

// The volume's serial number and the file index: the same for one folder whatever path, alias or
// link reaches it.
bool ReadIdentity(const wchar_t* folder_path, FolderIdentity& identity) {
  // Backup semantics are how CreateFileW opens a folder; attributes only, shared every way, so
  // that nobody is kept out of the folder meanwhile.
  const FileHandle folder(WIN32CALL(CreateFileW)(
      folder_path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (folder.get() == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileInformationByHandle(folder.get(), &information) == FALSE) return false;
  identity = {
      information.dwVolumeSerialNumber,
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32U) | information.nFileIndexLow};
  return true;
}

// Where Wine cannot enter the folder the program was started in (a name holding `?`, a path of
// MAX_PATH units or more), it starts the program in the Windows folder instead; and nobody's
// music belongs in Windows' own folders. Compared by identity, not by path, so that an 8.3 alias,
// another letter case or a link to the folder counts as the folder.
bool IsWindowsOwnFolder(const wchar_t* folder_path) {
  FolderIdentity working;
  // A folder that cannot be told apart from them is taken for one of them.
  if (!ReadIdentity(folder_path, working)) return true;
  std::array<wchar_t, MAX_PATH + 1> system_folder{};
  for (const auto read : {&::GetWindowsDirectoryW, &::GetSystemDirectoryW}) {
    const UINT size = read(system_folder.data(), static_cast<UINT>(system_folder.size()));
    FolderIdentity identity;
    if (size == 0 || size >= system_folder.size()) continue;
    if (ReadIdentity(system_folder.data(), identity) && identity == working) return true;
  }
  return false;
}

// "*" and not "*.mp3": the wildcard also matches the short 8.3 alias, so "*.mp3" would bring in
// Song.mp3x (alias SONG~1.MP3). The run picks the entries by their long names instead.
HANDLE StartSearch(const wchar_t* pattern, WIN32_FIND_DATAW& entry) {
  HANDLE search = WIN32CALL(FindFirstFileExW)(pattern, FindExInfoBasic, &entry,
                                              FindExSearchNameMatch, nullptr, 0);
  if (search != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_INVALID_PARAMETER) return search;
  // Windows Vista knows only the standard level, which also looks up the aliases we do not use.
  return WIN32CALL(FindFirstFileExW)(pattern, FindExInfoStandard, &entry, FindExSearchNameMatch,
                                     nullptr, 0);
}

OpenFailure FailureOfError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return OpenFailure::kMissing;
    case ERROR_DIRECTORY:
      return OpenFailure::kNotAFolder;
    case ERROR_ACCESS_DENIED:
      return OpenFailure::kNotPermitted;
    case ERROR_TOO_MANY_OPEN_FILES:
      return OpenFailure::kTooManyOpen;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return OpenFailure::kOutOfMemory;
    default:
      return OpenFailure::kOther;
  }
}

// Why a search that was started could not be continued to its end.
OpenFailure FailureOfListing(DWORD error) {
  const OpenFailure failure = FailureOfError(error);
  return failure == OpenFailure::kOther ? OpenFailure::kReadFailed : failure;
}

// Whether the entry at `path` is a folder to enter: a folder, and no reparse point that stands
// for another name (a symbolic link, a junction), which would lead out of the tree. Other reparse
// points mark ordinary folders: OneDrive's and other cloud placeholders, deduplicated or
// compressed storage. Only the listing tells the tag; Wine shows a Linux symbolic link as a
// reparse point without one (0, which no kind of reparse point has), taken for a link too.
OpenFailure LookAtSubfolder(const wchar_t* path) {
  WIN32_FIND_DATAW entry{};
  FindHandle found;
  found.Adopt(StartSearch(path, entry));
  if (!found.IsValid()) return FailureOfError(::GetLastError());
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return OpenFailure::kNotAFolder;
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return OpenFailure::kNone;
  const DWORD tag = entry.dwReserved0;
  return tag == 0 || IsReparseTagNameSurrogate(tag) ? OpenFailure::kNotAFolder : OpenFailure::kNone;
}

// A Windows program's standard output and error are handles only where it was given them: a
// command prompt's redirection (`> list.txt`), a pipe, or a console it was started from as a
// console program. Started from Explorer it has none, and what it says is gathered instead.
HANDLE StandardHandle(Stream stream) {
  HANDLE handle =
      WIN32CALL(GetStdHandle)(stream == Stream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  return ::GetFileType(handle) == FILE_TYPE_UNKNOWN ? nullptr : handle;
}

// What Write gathered for one message box, in fixed room: the run writes as it renames, and
// the renames must not wait on memory. What does not fit is left out, and the box says so.
struct Gathered {
  std::array<char, 8192> text{};
  std::size_t size = 0;
  bool cut = false;
  bool has_error = false;
};

Gathered& GatheredText() {
  static Gathered gathered;
  return gathered;
}

void Gather(Stream stream, std::string_view text) {
  Gathered& gathered = GatheredText();
  if (stream == Stream::kError) gathered.has_error = true;
  const std::size_t room = gathered.text.size() - gathered.size;
  if (text.size() > room) {
    gathered.cut = true;
    return;
  }
  std::copy(text.begin(), text.end(),
            gathered.text.begin() + static_cast<std::ptrdiff_t>(gathered.size));
  gathered.size += text.size();
}

// Windows answers a listing it has no memory for with either code, depending on which part of it
// ran short.
bool MeansOutOfMemory(DWORD error) {
  return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY;
}

}  // namespace

struct WorkingFolder::State {
  // The working folder, its names given alone where they are short enough; listed unless its
  // path cannot be read or it is one of Windows' own.
  State();
  // The folder at the full path `folder`, never entered: Windows enters no folder past MAX_PATH
  // without the long-paths setting, even by the `\\?\` form, and lists and renames through
  // that form at any depth.
  explicit State(std::wstring_view folder);
  // A folder that could not be opened, for `failure`: nothing is listed or renamed.
  explicit State(OpenFailure why) : failure(why) {}

  // Lists from `pattern`, unless `identity_path` is one of Windows' own folders.
  void StartListing(const wchar_t* identity_path, const wchar_t* pattern);

  // Where long paths are made: the folder's path in the `\\?\` form, written once when the
  // folder is opened, and behind it the name, so that a rename allocates nothing.
  WidePath long_from{};
  WidePath long_to{};
  std::size_t long_folder_size = 0;
  // The folder's path with its `\` as Windows counts it against MAX_PATH.
  std::size_t folder_size = 0;
  // The working folder's names go alone; any other folder's with its path before them.
  bool names_alone = false;

  WIN32_FIND_DATAW entry{};
  FindHandle search;
  bool entry_pending = false;
  bool listing_out_of_memory = false;
  std::string name;
  OpenFailure failure = OpenFailure::kNone;
};

void WorkingFolder::State::StartListing(const wchar_t* identity_path, const wchar_t* pattern) {
  std::copy_n(long_from.begin(), long_folder_size, long_to.begin());
  if (IsWindowsOwnFolder(identity_path)) {
    failure = OpenFailure::kSystemFolder;
    return;
  }
  search.Adopt(StartSearch(pattern, entry));
  entry_pending = search.IsValid();
  if (entry_pending) return;
  listing_out_of_memory = MeansOutOfMemory(::GetLastError());
  failure = listing_out_of_memory ? OpenFailure::kOutOfMemory : FailureOfError(::GetLastError());
  if (failure == OpenFailure::kNone) failure = OpenFailure::kOther;
}

WorkingFolder::State::State() : names_alone(true) {
  if (!ReadFolderPath(long_from, long_folder_size, folder_size)) {
    failure = OpenFailure::kOther;
    return;
  }
  StartListing(L".", L"*");
}

WorkingFolder::State::State(std::wstring_view folder) {
  if (!SetFolderPath(folder, long_from, long_folder_size, folder_size)) {
    failure = OpenFailure::kNameTooLong;
    return;
  }
  const std::wstring pattern = std::wstring(long_from.data(), long_folder_size) + L'*';
  StartListing(long_from.data(), pattern.c_str());
}

WorkingFolder::WorkingFolder() : state_(std::make_unique<State>()) {}

// Relative to the working folder, which is the one the program was started in: no folder is
// ever entered.
WorkingFolder::WorkingFolder(const std::string& path) {
  std::wstring wide(path.size() + 1, L'\0');
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                         static_cast<int>(path.size()), wide.data(),
                                         static_cast<int>(wide.size()));
  wide.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  if (wide.empty() || wide.find(L'\0') != std::wstring::npos) {
    state_ = std::make_unique<State>(OpenFailure::kMissing);
    return;
  }
  std::wstring full(kMaxPathUnits + 1, L'\0');
  const DWORD got =
      ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (got == 0 || got >= full.size()) {
    state_ = std::make_unique<State>(got == 0 ? FailureOfError(::GetLastError())
                                              : OpenFailure::kNameTooLong);
    return;
  }
  full.resize(got);
  // Looked at in the long form: the ordinary one would be refused past MAX_PATH.
  WidePath long_path;
  std::size_t long_size = 0;
  std::size_t plain_size = 0;
  if (!SetFolderPath(full, long_path, long_size, plain_size)) {
    state_ = std::make_unique<State>(OpenFailure::kNameTooLong);
    return;
  }
  // A link the user names is followed, as any path given by the user is.
  const DWORD attributes = WIN32CALL(GetFileAttributesW)(long_path.data());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    state_ = std::make_unique<State>(FailureOfError(::GetLastError()));
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    state_ = std::make_unique<State>(OpenFailure::kNotAFolder);
  } else {
    state_ = std::make_unique<State>(full);
  }
}

// Windows opens no folder relative to another's handle for listing, so the subfolder is listed
// by its full path, after a look that it is a folder itself and no link. Between that look and
// the listing, another program could put a junction in its place; Windows offers no call that
// closes that.
WorkingFolder::WorkingFolder(const WorkingFolder& parent, const std::string& name) {
  const State& above = *parent.state_;
  WideName wide_name;
  const std::wstring_view entry = ToWide(name, wide_name);
  if (!above.search.IsValid() || entry.empty() || !IsEntryName(entry)) {
    state_ = std::make_unique<State>(OpenFailure::kMissing);
    return;
  }
  std::wstring path(above.long_from.data(), above.long_folder_size);
  path += entry;
  const OpenFailure failure = LookAtSubfolder(path.c_str());
  state_ = failure == OpenFailure::kNone ? std::make_unique<State>(path)
                                         : std::make_unique<State>(failure);
}

WorkingFolder::~WorkingFolder() = default;

bool WorkingFolder::IsOpen() const { return state_->search.IsValid(); }

OpenFailure WorkingFolder::Failure() const { return state_->failure; }

bool WorkingFolder::Identify(FolderIdentity& identity) const {
  const State& state = *state_;
  if (!state.search.IsValid()) return false;
  const std::wstring path(state.long_from.data(), state.long_folder_size);
  return ReadIdentity(path.c_str(), identity);
}

void WorkingFolder::EndListing() {
  // The search handle stays: it is what tells that the folder's paths may be made.
}

bool WorkingFolder::IsSubfolder(const std::string& name) const {
  State& state = *state_;
  WideName wide;
  const std::wstring_view entry = ToWide(name, wide);
  if (!state.search.IsValid() || !IsEntryName(entry)) return false;
  const wchar_t* path = LongPath(state.long_to, state.long_folder_size, entry);
  return path != nullptr && LookAtSubfolder(path) == OpenFailure::kNone;
}

// The same refusals as RenameWithoutReplacing, then a look at both names.
RenameOutcome WorkingFolder::PreviewRename(const std::string& from, const std::string& to) const {
  State& state = *state_;
  if (!state.search.IsValid()) return RenameOutcome::kFailed;
  WideName wide_from;
  WideName wide_to;
  const std::wstring_view from_name = ToWide(from, wide_from);
  const std::wstring_view to_name = ToWide(to, wide_to);
  // NTFS, FAT and exFAT hold names of 255 UTF-16 units at most.
  constexpr std::size_t kLongestName = 255;
  if (!to.empty() && to_name.empty()) return RenameOutcome::kFailed;
  if (to_name.size() > kLongestName) return RenameOutcome::kNameTooLong;
  if (!IsEntryName(from_name) || !IsEntryName(to_name) || IsDosDeviceName(from_name) ||
      IsDosDeviceName(to_name)) {
    return RenameOutcome::kFailed;
  }
  const wchar_t* to_path = LongPath(state.long_to, state.long_folder_size, to_name);
  if (to_path == nullptr) return RenameOutcome::kNameTooLong;
  if (WIN32CALL(GetFileAttributesW)(to_path) != INVALID_FILE_ATTRIBUTES)
    return RenameOutcome::kNameTaken;
  const wchar_t* from_path = LongPath(state.long_to, state.long_folder_size, from_name);
  if (from_path == nullptr || WIN32CALL(GetFileAttributesW)(from_path) == INVALID_FILE_ATTRIBUTES) {
    return RenameOutcome::kGone;
  }
  return RenameOutcome::kRenamed;
}

bool WorkingFolder::NextName(std::string_view& name) {
  State& state = *state_;
  while (true) {
    if (!state.entry_pending) {
      if (!state.search.IsValid()) return false;
      if (WIN32CALL(FindNextFileW)(state.search.get(), &state.entry) == FALSE) {
        // Any answer but "no more files" (a share whose server fails or refuses) leaves the
        // names given so far short of the whole folder, and is told apart from the end.
        const DWORD error = ::GetLastError();
        state.listing_out_of_memory = MeansOutOfMemory(error);
        if (error != ERROR_NO_MORE_FILES) state.failure = FailureOfListing(error);
        return false;
      }
    }
    state.entry_pending = false;
    const auto* const found = static_cast<const wchar_t*>(state.entry.cFileName);
    if (!IsEntryName(found)) continue;  // "." and ".." among them
    if (!ToUtf8(found, state.name)) continue;
    name = state.name;
    return true;
  }
}

bool WorkingFolder::ListingRanOutOfMemory() const {
  return state_->listing_out_of_memory || state_->failure == OpenFailure::kOutOfMemory;
}

RenameOutcome WorkingFolder::RenameWithoutReplacing(const std::string& from,
                                                    const std::string& to) {
  State& state = *state_;
  // Nothing was listed, and the long paths may not be made.
  if (!state.search.IsValid()) return RenameOutcome::kFailed;
  WideName wide_from;
  WideName wide_to;
  const std::wstring_view from_name = ToWide(from, wide_from);
  const std::wstring_view to_name = ToWide(to, wide_to);
  if (!IsEntryName(from_name) || !IsEntryName(to_name) || IsDosDeviceName(from_name) ||
      IsDosDeviceName(to_name)) {
    return RenameOutcome::kFailed;
  }
  // A path Windows makes full, the working folder's path in front of a name alone, it refuses
  // past MAX_PATH, and a deep music folder is no rarity. The `\\?\` form has no such limit but
  // takes the path exactly as given, which the checks above make safe.
  const wchar_t* from_path = wide_from.data();
  const wchar_t* to_path = wide_to.data();
  PlainPath plain_from;
  PlainPath plain_to;
  if (state.folder_size + std::max(from_name.size(), to_name.size()) >= kLongFormFrom) {
    from_path = LongPath(state.long_from, state.long_folder_size, from_name);
    to_path = LongPath(state.long_to, state.long_folder_size, to_name);
    if (from_path == nullptr || to_path == nullptr) return RenameOutcome::kFailed;
  } else if (!state.names_alone) {
    from_path = PlainPathOf(state.long_from, state.long_folder_size, from_name, plain_from);
    to_path = PlainPathOf(state.long_from, state.long_folder_size, to_name, plain_to);
    if (from_path == nullptr || to_path == nullptr) return RenameOutcome::kFailed;
  }
  // No flags: without MOVEFILE_REPLACE_EXISTING the file system itself refuses a taken name, in
  // the same step as the rename, and compares names its own way (letter case not counting). Not
  // std::filesystem::rename or _wrename: they replace an existing file, or report a refusal as
  // something else.
  if (WIN32CALL(MoveFileExW)(from_path, to_path, 0) != FALSE) return RenameOutcome::kRenamed;
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return RenameOutcome::kNameTaken;
  return RenameOutcome::kFailed;
}

void ArgumentsAsUtf8(int argc, wchar_t** argv, std::vector<std::string>& arguments) {
  arguments.assign(static_cast<std::size_t>(argc), std::string());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const wchar_t* wide = argv[i];
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) continue;
    std::string& utf8 = arguments[i];
    utf8.resize(static_cast<std::size_t>(size));
    (void)::WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), size, nullptr, nullptr);
    utf8.pop_back();
  }
}

void NameKey(std::string_view name, std::string& key) {
  key.assign(name);
  std::wstring wide(name.size(), L'\0');
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()),
                                         wide.data(), static_cast<int>(wide.size()));
  if (size <= 0) return;
  // Each character on its own, as the file system's table of capitals maps them.
  (void)::CharUpperBuffW(wide.data(), static_cast<DWORD>(size));
  const int utf8_size =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (utf8_size <= 0) return;
  key.resize(static_cast<std::size_t>(utf8_size));
  (void)::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, key.data(), utf8_size, nullptr,
                              nullptr);
}

namespace {

// Whether a write to standard output failed (a full disk behind `>`, a pipe closed).
bool& OutputFailed() {
  static bool failed = false;
  return failed;
}

}  // namespace

void Write(Stream stream, std::string_view text) {
  HANDLE handle = StandardHandle(stream);
  if (handle == nullptr) {
    Gather(stream, text);
    return;
  }
  if (::GetFileType(handle) == FILE_TYPE_CHAR) {
    // A console shows UTF-16 as it is, whatever its code page; in pieces, in fixed room.
    std::array<wchar_t, 512> wide{};
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t piece = std::min<std::size_t>(text.size() - at, 256);
      // Not within a character: its continuation bytes go with it.
      while (at + piece < text.size() &&
             (static_cast<unsigned char>(text[at + piece]) & 0xC0U) == 0x80U) {
        --piece;
      }
      if (piece == 0) piece = 1;
      const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data() + at, static_cast<int>(piece),
                                              wide.data(), static_cast<int>(wide.size()));
      DWORD written = 0;
      if (units > 0 &&
          ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(units), &written, nullptr) == 0 &&
          stream == Stream::kOutput) {
        OutputFailed() = true;
      }
      at += piece;
    }
    return;
  }
  DWORD written = 0;
  if ((::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) == 0 ||
       written != text.size()) &&
      stream == Stream::kOutput) {
    OutputFailed() = true;
  }
}

void ShowGathered() {
  Gathered& gathered = GatheredText();
  if (gathered.size == 0 && !gathered.cut) return;
  std::array<wchar_t, 8192 + 64> text{};
  int units =
      ::MultiByteToWideChar(CP_UTF8, 0, gathered.text.data(), static_cast<int>(gathered.size),
                            text.data(), static_cast<int>(text.size() - 64));
  units = std::max(units, 0);
  if (gathered.cut) {
    constexpr std::wstring_view kCut = L"\n(More lines left out.)";
    kCut.copy(text.data() + units, kCut.size());
    units += static_cast<int>(kCut.size());
  }
  text[static_cast<std::size_t>(units)] = L'\0';
  const bool has_error = gathered.has_error;
  gathered = {};
  const auto icon = static_cast<UINT>(has_error ? MB_ICONERROR : MB_ICONINFORMATION);
  (void)WIN32CALL(MessageBoxW)(nullptr, text.data(), L"mp3translit", MB_OK | icon);
}

// Every write went straight to its handle, so there is nothing left to send on.
bool CloseOutput(std::string& reason) {
  if (!OutputFailed()) return true;
  reason = "the output could not be written";
  return false;
}

void ReportFatalError(std::string_view failure) {
  // A fixed buffer: the failure to report may be that memory ran out.
  constexpr std::wstring_view kProgram = L"mp3translit: ";
  std::array<wchar_t, 256> text{};
  kProgram.copy(text.data(), kProgram.size());
  // One UTF-8 byte never gives more than one UTF-16 unit, so the cut input always fits.
  const std::size_t room = text.size() - kProgram.size() - 1;
  const int written = ::MultiByteToWideChar(CP_UTF8, 0, failure.data(),
                                            static_cast<int>(std::min(failure.size(), room)),
                                            text.data() + kProgram.size(), static_cast<int>(room));
  text[kProgram.size() + static_cast<std::size_t>(std::max(written, 0))] = L'\0';
  // The program has no window and no console: a message box is the only way to be seen.
  (void)WIN32CALL(MessageBoxW)(nullptr, text.data(), L"Application Error", MB_OK | MB_ICONERROR);
}

}  // namespace platform
