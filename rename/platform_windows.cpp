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

// Writes the working folder's path in the `\\?\` form with a `\` at its end to the start of
// `path` and sets `size` to its length, and `plain_size` to the length of the same path as
// Windows gave it: that is what Windows counts against MAX_PATH for a name in the folder.
bool ReadFolderPath(WidePath& path, std::size_t& size, std::size_t& plain_size) {
  constexpr std::wstring_view kLocal = LR"(\\?\)";
  constexpr std::wstring_view kUnc = LR"(\\?\UNC\)";
  // Read in behind room for the longest prefix, then moved forward onto the prefix.
  wchar_t* const read = path.data() + kUnc.size();
  const auto room = static_cast<DWORD>(path.size() - kUnc.size() - 1);  // 1 for the `\`
  const DWORD got = WIN32CALL(GetCurrentDirectoryW)(room, read);
  if (got == 0 || got >= room) return false;
  std::wstring_view folder(read, got);
  plain_size = got;
  std::wstring_view prefix;
  if (folder.starts_with(LR"(\\?\)") || folder.starts_with(LR"(\\.\)")) {
    // Already in the long form, or a device path: left as it is.
  } else if (folder.starts_with(LR"(\\)")) {
    // \\server\share\Music is \\?\UNC\server\share\Music.
    prefix = kUnc;
    folder.remove_prefix(2);
  } else {
    prefix = kLocal;
  }
  // Forward only, so the overlapping copy reads each unit before overwriting it.
  std::copy(prefix.begin(), prefix.end(), path.begin());
  std::copy(folder.begin(), folder.end(),
            path.begin() + static_cast<std::ptrdiff_t>(prefix.size()));
  size = prefix.size() + folder.size();
  if (path[size - 1] != L'\\') {
    path[size++] = L'\\';
    ++plain_size;
  }
  return true;
}

// Puts `name` behind the folder's path in `path`; nullptr when the whole is too long for Windows.
const wchar_t* LongPath(WidePath& path, std::size_t folder_size, std::wstring_view name) {
  if (folder_size + name.size() > kMaxPathUnits) return nullptr;
  std::copy(name.begin(), name.end(), path.begin() + static_cast<std::ptrdiff_t>(folder_size));
  path[folder_size + name.size()] = L'\0';
  return path.data();
}

// The volume's serial number and the file index: the same for one folder whatever path, alias or
// link reaches it.
bool ReadIdentity(const wchar_t* folder_path, FolderIdentity& identity) {
  // Backup semantics are how CreateFileW opens a folder; attributes only, shared every way, so
  // that nobody is kept out of the folder meanwhile.
  const FileHandle folder(::CreateFileW(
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
bool IsWindowsOwnFolder() {
  FolderIdentity working;
  // A working folder that cannot be told apart from them is taken for one of them.
  if (!ReadIdentity(L".", working)) return true;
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
HANDLE StartSearch(WIN32_FIND_DATAW& entry) {
  HANDLE search =
      WIN32CALL(FindFirstFileExW)(L"*", FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (search != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_INVALID_PARAMETER) return search;
  // Windows Vista knows only the standard level, which also looks up the aliases we do not use.
  return WIN32CALL(FindFirstFileExW)(L"*", FindExInfoStandard, &entry, FindExSearchNameMatch,
                                     nullptr, 0);
}

// A path as Windows takes it: the ordinary form where it is short enough, the `\\?\` form
// beyond; `long_path` holds the latter.
std::wstring OrdinaryForm(std::wstring_view long_path) {
  constexpr std::wstring_view kLocal = LR"(\\?\)";
  constexpr std::wstring_view kUnc = LR"(\\?\UNC\)";
  std::wstring path;
  if (long_path.starts_with(kUnc)) {
    path = LR"(\\)";
    path += long_path.substr(kUnc.size());
  } else if (long_path.starts_with(kLocal)) {
    path = long_path.substr(kLocal.size());
  } else {
    path = long_path;
  }
  // SetCurrentDirectoryW keeps the ordinary form to MAX_PATH with its `\` and NUL.
  if (path.size() + 2 >= MAX_PATH) return std::wstring(long_path);
  return path;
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

// The folder the program was started in, read before the first folder named is entered: a
// relative path the user gave is relative to it.
const std::wstring& StartFolder() {
  static const std::wstring start = [] {
    std::wstring path(kMaxPathUnits + 1, L'\0');
    const DWORD got = ::GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data());
    path.resize(got < path.size() ? got : 0);
    return path;
  }();
  return start;
}

// Makes `path` the working folder, which is how this platform layer works in a folder.
OpenFailure EnterFolder(const std::wstring& path) {
  if (path.empty()) return OpenFailure::kMissing;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FailureOfError(::GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return OpenFailure::kNotAFolder;
  if (::SetCurrentDirectoryW(path.c_str()) == FALSE) return FailureOfError(::GetLastError());
  return OpenFailure::kNone;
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
  // Leaves `search` without a handle, so that nothing is listed, where the folder's path cannot
  // be read or the folder is one of Windows' own.
  State();
  // A folder that could not be entered: nothing is listed or renamed.
  enum Nothing { kNothing };
  explicit State(Nothing /*unused*/) {}
  // The state once the folder was entered (or was not, for `failure`): listed from its start,
  // and with `failure` telling why it cannot be listed, where it cannot.
  static std::unique_ptr<State> AfterEntering(OpenFailure failure);

  // Where long paths are made: the folder's path in the `\\?\` form, written once when the
  // folder is opened, and behind it the name, so that a rename allocates nothing.
  WidePath long_from{};
  WidePath long_to{};
  std::size_t long_folder_size = 0;
  // The folder's path with its `\` as Windows counts it for a name relative to the folder.
  std::size_t folder_size = 0;

  WIN32_FIND_DATAW entry{};
  FindHandle search;
  bool entry_pending = false;
  bool listing_out_of_memory = false;
  std::string name;
  OpenFailure failure = OpenFailure::kNone;
};

WorkingFolder::State::State() {
  if (!ReadFolderPath(long_from, long_folder_size, folder_size) || IsWindowsOwnFolder()) return;
  std::copy_n(long_from.begin(), long_folder_size, long_to.begin());
  search.Adopt(StartSearch(entry));
  entry_pending = search.IsValid();
  listing_out_of_memory = !entry_pending && MeansOutOfMemory(::GetLastError());
}

std::unique_ptr<WorkingFolder::State> WorkingFolder::State::AfterEntering(OpenFailure failure) {
  if (failure != OpenFailure::kNone) {
    auto nothing = std::make_unique<State>(kNothing);
    nothing->failure = failure;
    return nothing;
  }
  auto state = std::make_unique<State>();
  if (!state->search.IsValid()) {
    state->failure = state->listing_out_of_memory ? OpenFailure::kOutOfMemory : OpenFailure::kOther;
  }
  return state;
}

WorkingFolder::WorkingFolder() : state_(State::AfterEntering(OpenFailure::kNone)) {}

WorkingFolder::WorkingFolder(const std::string& path) {
  std::wstring wide(path.size() + 1, L'\0');
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                         static_cast<int>(path.size()), wide.data(),
                                         static_cast<int>(wide.size()));
  wide.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  // Relative to the folder the program was started in, not to the folder named before.
  const std::wstring& start = StartFolder();
  OpenFailure failure = OpenFailure::kMissing;
  if (!wide.empty() && wide.find(L'\0') == std::wstring::npos &&
      (start.empty() || ::SetCurrentDirectoryW(start.c_str()) != FALSE)) {
    failure = EnterFolder(wide);
  }
  state_ = State::AfterEntering(failure);
}

// Windows opens no folder relative to another's handle for listing, so the subfolder is entered
// by its full path, after a look that it is a folder itself and no reparse point (a symbolic
// link or a junction, which would lead out of the tree). Between that look and entering it,
// another program could put a junction in its place; Windows offers no call that closes that.
WorkingFolder::WorkingFolder(const WorkingFolder& parent, const std::string& name) {
  const State& above = *parent.state_;
  WideName wide_name;
  const std::wstring_view entry = ToWide(name, wide_name);
  std::wstring path(above.long_from.data(), above.long_folder_size);
  path += entry;
  OpenFailure failure = OpenFailure::kNone;
  const DWORD attributes = entry.empty() || !IsEntryName(entry)
                               ? INVALID_FILE_ATTRIBUTES
                               : ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    failure = OpenFailure::kMissing;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
             (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    failure = OpenFailure::kNotAFolder;
  } else if (::SetCurrentDirectoryW(OrdinaryForm(path).c_str()) == FALSE) {
    failure = FailureOfError(::GetLastError());
  }
  state_ = State::AfterEntering(failure);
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
  if (path == nullptr) return false;
  const DWORD attributes = ::GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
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
  if (::GetFileAttributesW(to_path) != INVALID_FILE_ATTRIBUTES) return RenameOutcome::kNameTaken;
  const wchar_t* from_path = LongPath(state.long_to, state.long_folder_size, from_name);
  if (from_path == nullptr || ::GetFileAttributesW(from_path) == INVALID_FILE_ATTRIBUTES) {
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
  // A name alone is looked up in the working folder, whose path Windows puts in front of it; past
  // MAX_PATH it refuses, and a deep music folder is no rarity. The `\\?\` form has no such limit
  // but takes the path exactly as given, which the checks above make safe.
  const wchar_t* from_path = wide_from.data();
  const wchar_t* to_path = wide_to.data();
  if (state.folder_size + std::max(from_name.size(), to_name.size()) >= kLongFormFrom) {
    from_path = LongPath(state.long_from, state.long_folder_size, from_name);
    to_path = LongPath(state.long_to, state.long_folder_size, to_name);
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
