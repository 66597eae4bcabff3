#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "progress_windows.h"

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

// The long forms of a path, which Windows takes past MAX_PATH: `\\?\C:\Music`, and for a share
// `\\?\UNC\server\share\Music`.
constexpr std::wstring_view kLongPrefix = LR"(\\?\)";
constexpr std::wstring_view kLongUncPrefix = LR"(\\?\UNC\)";

// Writes the full path `folder` in the `\\?\` form with a `\` at its end to the start of `path`
// and sets `size` to its length, and `plain_size` to the length of the same path in the ordinary
// form: that is what Windows counts against MAX_PATH for a name in the folder. `folder` may lie
// in `path` itself, no nearer its start than the longest prefix. False when it is too long.
bool SetFolderPath(std::wstring_view folder, WidePath& path, std::size_t& size,
                   std::size_t& plain_size) {
  if (folder.empty() || folder.size() + kLongUncPrefix.size() + 1 > kMaxPathUnits) return false;
  plain_size = folder.size();
  std::wstring_view prefix;
  if (folder.starts_with(kLongPrefix) || folder.starts_with(LR"(\\.\)")) {
    // Already in the long form, or a device path: left as it is, and never shortened.
    plain_size = kMaxPathUnits;
  } else if (folder.starts_with(LR"(\\)")) {
    // \\server\share\Music is \\?\UNC\server\share\Music.
    prefix = kLongUncPrefix;
    folder.remove_prefix(2);
  } else {
    prefix = kLongPrefix;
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
  constexpr std::size_t kRoom = kLongUncPrefix.size();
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
  std::wstring_view folder(long_path.data(), folder_size);
  std::size_t at = 0;
  if (folder.starts_with(kLongUncPrefix)) {
    plain[at++] = L'\\';
    plain[at++] = L'\\';
    folder.remove_prefix(kLongUncPrefix.size());
  } else {
    folder.remove_prefix(kLongPrefix.size());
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

// Wine's rename follows a Linux symbolic link, moving what it leads to under the new name and
// leaving the link dangling; Windows renames the link itself. Wine shows a link to a folder as a
// reparse point without a tag; one to a file it shows as the file.
bool IsWine() {
  static const bool wine =
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

// Whether the entry at `path` is a link that Wine's rename would follow.
bool IsLinkWineFollows(const wchar_t* path) {
  if (!IsWine()) return false;
  WIN32_FIND_DATAW entry{};
  FindHandle found;
  found.Adopt(StartSearch(path, entry));
  if (!found.IsValid() || (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return false;
  }
  return entry.dwReserved0 == 0 || IsReparseTagNameSurrogate(entry.dwReserved0);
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

// What Write gathered for the window or box ShowGathered shows, in fixed room: the run writes as
// it renames, and the renames must not wait on memory. Room for some 15,000 lines; the pages are
// only taken as they are written. A text that does not fit ends the gathering, so that no line
// is missing from the middle, and the lines left out are counted and said.
constexpr std::size_t kGatheredRoom = std::size_t{2} << 20U;

struct Gathered {
  std::array<char, kGatheredRoom> text{};
  std::size_t size = 0;
  std::size_t lines_left_out = 0;
  bool has_error = false;
};

Gathered& GatheredText() {
  static Gathered gathered;
  return gathered;
}

void Gather(Stream stream, std::string_view text) {
  Gathered& gathered = GatheredText();
  if (stream == Stream::kError) gathered.has_error = true;
  if (gathered.lines_left_out != 0 || text.size() > gathered.text.size() - gathered.size) {
    gathered.lines_left_out += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (!text.empty() && text.back() != '\n') ++gathered.lines_left_out;
    return;
  }
  std::copy(text.begin(), text.end(),
            gathered.text.begin() + static_cast<std::ptrdiff_t>(gathered.size));
  gathered.size += text.size();
}

// The gathered text as the window and the box show it: `heading` first, a blank line, the text,
// and the mark of what was left out; in UTF-16 with Windows' line ends, into fixed room (two
// units for each byte: a line end becomes two, and no byte gives more than one unit otherwise).
struct Shown {
  std::array<wchar_t, 2 * kGatheredRoom + 1024> text{};
  std::size_t size = 0;
  void Append(std::string_view utf8) {
    for (std::size_t at = 0; at < utf8.size();) {
      const std::size_t end = std::min(utf8.find('\n', at), utf8.size());
      const std::size_t room = text.size() - size - 3;
      const int units = end == at ? 0
                                  : ::MultiByteToWideChar(
                                        CP_UTF8, 0, utf8.data() + at, static_cast<int>(end - at),
                                        text.data() + size, static_cast<int>(room));
      size += static_cast<std::size_t>(std::max(units, 0));
      if (end == utf8.size()) break;
      text[size++] = L'\r';
      text[size++] = L'\n';
      at = end + 1;
    }
    text[size] = L'\0';
  }
};

Shown& ShownText() {
  static Shown shown;
  return shown;
}

// The result window: resizable, within the screen's work area, its text in a read-only edit
// control that scrolls, selects and copies, in a fixed-width font so that columns line up. A
// dialog made from a template in memory, so that Enter, Escape and Tab work as in any dialog.
constexpr WORD kTextId = 100;
constexpr WORD kCopyId = 101;

// A dialog template: a DLGTEMPLATE and its items, each at a DWORD boundary, as DialogBox reads it.
class DialogTemplate {
 public:
  void Header(DWORD style, WORD items, std::wstring_view title) {
    Dword(style);
    Dword(0);  // extended style
    Word(items);
    for (int i = 0; i < 4; ++i) Word(0);  // x, y, cx, cy: set once the dialog knows the screen
    Word(0);                              // no menu
    Word(0);                              // the dialog class
    Text(title);
    Word(8);  // DS_SETFONT: the point size and face of the dialog's font
    Text(L"MS Shell Dlg");
  }
  void Item(DWORD style, WORD id, WORD control_class, std::wstring_view title) {
    while (size_ % 2 != 0) Word(0);
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);
    for (int i = 0; i < 4; ++i) Word(0);
    Word(id);
    Word(0xFFFF);
    Word(control_class);
    Text(title);
    Word(0);  // no creation data
  }
  [[nodiscard]] const DLGTEMPLATE* get() const {
    return reinterpret_cast<const DLGTEMPLATE*>(words_.data());  // NOLINT: DialogBox's layout
  }

 private:
  void Word(WORD word) { words_[size_++] = word; }
  void Dword(DWORD dword) {
    Word(LOWORD(dword));
    Word(HIWORD(dword));
  }
  void Text(std::wstring_view text) {
    for (const wchar_t c : text) Word(static_cast<WORD>(c));
    Word(0);
  }
  alignas(DWORD) std::array<WORD, 256> words_{};
  std::size_t size_ = 0;
};

// Lays the controls out in the dialog's client area: the text above, the buttons below at right.
void LayOut(HWND dialog) {
  RECT client{};
  (void)::GetClientRect(dialog, &client);
  constexpr int kMargin = 8;
  constexpr int kButtonWidth = 90;
  constexpr int kButtonHeight = 26;
  const int button_top = client.bottom - kMargin - kButtonHeight;
  (void)::MoveWindow(::GetDlgItem(dialog, kTextId), kMargin, kMargin,
                     std::max<int>(client.right - 2 * kMargin, 0),
                     std::max<int>(button_top - 2 * kMargin, 0), TRUE);
  (void)::MoveWindow(::GetDlgItem(dialog, IDOK), client.right - kMargin - kButtonWidth, button_top,
                     kButtonWidth, kButtonHeight, TRUE);
  (void)::MoveWindow(::GetDlgItem(dialog, kCopyId), client.right - 2 * (kMargin + kButtonWidth),
                     button_top, kButtonWidth, kButtonHeight, TRUE);
}

// At most this part of the work area, and no more than the text needs.
void FitToScreen(HWND dialog, HFONT font, std::size_t lines) {
  RECT work{};
  if (::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) == FALSE) {
    work = {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  }
  const int work_width = work.right - work.left;
  const int work_height = work.bottom - work.top;
  TEXTMETRICW metrics{};
  HDC context = ::GetDC(dialog);
  HGDIOBJ old = ::SelectObject(context, font);
  (void)::GetTextMetricsW(context, &metrics);
  (void)::SelectObject(context, old);
  (void)::ReleaseDC(dialog, context);
  const int line_height = std::max<int>(metrics.tmHeight, 8);
  const int char_width = std::max<int>(metrics.tmAveCharWidth, 4);
  // The edit's border, the buttons and the frame around the text's lines.
  constexpr int kAround = 110;
  const int wanted_height =
      kAround + line_height * static_cast<int>(std::min<std::size_t>(
                                  lines, static_cast<std::size_t>(work_height)));
  const int width = std::min(work_width * 9 / 10, char_width * 100 + 60);
  const int height = std::max(std::min(work_height * 9 / 10, wanted_height), 200);
  (void)::SetWindowPos(dialog, nullptr, work.left + (work_width - width) / 2,
                       work.top + (work_height - height) / 2, width, height, SWP_NOZORDER);
}

INT_PTR CALLBACK ResultProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      // NOLINTNEXTLINE(performance-no-int-to-ptr,cppcoreguidelines-pro-type-reinterpret-cast)
      const auto* text = reinterpret_cast<const wchar_t*>(lparam);
      const std::wstring_view view(text);
      HWND edit = ::GetDlgItem(dialog, kTextId);
      // A font with Cyrillic whose letters are all one width; the system's fixed font otherwise.
      HFONT font = ::CreateFontW(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                 OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                 FIXED_PITCH | FF_MODERN, L"Consolas");
      if (font == nullptr) font = static_cast<HFONT>(::GetStockObject(SYSTEM_FIXED_FONT));
      (void)::SetPropW(dialog, L"mp3translit font", font);
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the message takes it so
      (void)::SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      // Past the 32,767 characters an edit control takes by default.
      (void)::SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
      (void)::SetWindowTextW(edit, text);
      FitToScreen(dialog, font,
                  static_cast<std::size_t>(std::count(view.begin(), view.end(), L'\n')) + 1);
      LayOut(dialog);
      // From its first line, the totals: the edit control shows its text's end otherwise.
      (void)::SendMessageW(edit, EM_SETSEL, 0, 0);
      (void)::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
      (void)::SetFocus(::GetDlgItem(dialog, IDOK));
      return FALSE;  // the focus is set
    }
    case WM_SIZE:
      LayOut(dialog);
      return TRUE;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);  // NOLINT: the message's own type
      limits->ptMinTrackSize = {320, 200};
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == kCopyId) {
        HWND edit = ::GetDlgItem(dialog, kTextId);
        (void)::SendMessageW(edit, EM_SETSEL, 0, -1);
        (void)::SendMessageW(edit, WM_COPY, 0, 0);
        return TRUE;
      }
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
        (void)::EndDialog(dialog, IDOK);
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY: {
      HANDLE font = ::RemovePropW(dialog, L"mp3translit font");
      if (font != nullptr && font != ::GetStockObject(SYSTEM_FIXED_FONT)) {
        (void)::DeleteObject(font);
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// Shows `text` in the result window; false where no window can be made (Wine without a
// display).
bool ShowResultWindow(const wchar_t* text) {
  DialogTemplate dialog;
  dialog.Header(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX |
                    WS_MAXIMIZEBOX | DS_SETFONT | DS_MODALFRAME,
                3, L"mp3translit");
  dialog.Item(ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL |
                  WS_HSCROLL | WS_BORDER | WS_TABSTOP,
              kTextId, 0x0081, L"");
  dialog.Item(BS_PUSHBUTTON | WS_TABSTOP, kCopyId, 0x0080, L"&Copy all");
  dialog.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 0x0080, L"OK");
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): WM_INITDIALOG's parameter
  const auto parameter = reinterpret_cast<LPARAM>(text);
  return WIN32CALL(DialogBoxIndirectParamW)(::GetModuleHandleW(nullptr), dialog.get(), nullptr,
                                            &ResultProc, parameter) > 0;
}

// Windows answers a listing it has no memory for with either code, depending on which part of it
// ran short.
bool MeansOutOfMemory(DWORD error) {
  return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY;
}

}  // namespace

struct Folder::State {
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

void Folder::State::StartListing(const wchar_t* identity_path, const wchar_t* pattern) {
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

Folder::State::State() : names_alone(true) {
  if (!ReadFolderPath(long_from, long_folder_size, folder_size)) {
    failure = OpenFailure::kOther;
    return;
  }
  StartListing(L".", L"*");
}

Folder::State::State(std::wstring_view folder) {
  if (!SetFolderPath(folder, long_from, long_folder_size, folder_size)) {
    failure = OpenFailure::kNameTooLong;
    return;
  }
  const std::wstring pattern = std::wstring(long_from.data(), long_folder_size) + L'*';
  StartListing(long_from.data(), pattern.c_str());
}

Folder::Folder() : state_(std::make_unique<State>()) {}

// Relative to the working folder, which is the one the program was started in: no folder is
// ever entered.
Folder::Folder(const std::string& path) {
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
Folder::Folder(const Folder& parent, const std::string& name) {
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

Folder::~Folder() = default;

bool Folder::IsOpen() const { return state_->search.IsValid(); }

OpenFailure Folder::Failure() const { return state_->failure; }

bool Folder::Identify(FolderIdentity& identity) const {
  const State& state = *state_;
  if (!state.search.IsValid()) return false;
  const std::wstring path(state.long_from.data(), state.long_folder_size);
  return ReadIdentity(path.c_str(), identity);
}

void Folder::EndListing() {
  // The search handle stays: it is what tells that the folder's paths may be made.
}

// Windows compares names without letter case on every file system it names folders on. A member
// on every platform, static here alone.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
bool Folder::IgnoresLetterCase(const std::string& /*listed*/) const { return true; }

bool Folder::IsSubfolder(const std::string& name) const {
  State& state = *state_;
  WideName wide;
  const std::wstring_view entry = ToWide(name, wide);
  if (!state.search.IsValid() || !IsEntryName(entry)) return false;
  const wchar_t* path = LongPath(state.long_to, state.long_folder_size, entry);
  return path != nullptr && LookAtSubfolder(path) == OpenFailure::kNone;
}

// The search's record holds the entry's attributes, but a junction or a symbolic link to a folder
// shows there as a folder too: LookAtSubfolder tells them apart, as for any name.
bool Folder::ListedIsSubfolder() const { return IsSubfolder(state_->name); }

// The same refusals as RenameWithoutReplacing, then a look at both names.
RenameOutcome Folder::PreviewRename(const std::string& from, const std::string& to) const {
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
  if (IsLinkWineFollows(from_path)) return RenameOutcome::kLinkFollowed;
  return RenameOutcome::kRenamed;
}

bool Folder::NextName(std::string_view& name) {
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

bool Folder::RanOutOfMemory() const {
  return state_->listing_out_of_memory || state_->failure == OpenFailure::kOutOfMemory;
}

// One after another: a rename on a share waits on the server here too, but the renames of a
// Windows run are not yet made side by side.
void Folder::RenameAll(std::span<const std::string> from, std::span<const std::string> to,
                       std::span<RenameOutcome> outcomes) {
  for (std::size_t i = 0; i < from.size(); ++i)
    outcomes[i] = RenameWithoutReplacing(from[i], to[i]);
}

RenameOutcome Folder::RenameWithoutReplacing(const std::string& from, const std::string& to) {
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
  if (const wchar_t* link = LongPath(state.long_to, state.long_folder_size, from_name);
      link != nullptr && IsLinkWineFollows(link)) {
    return RenameOutcome::kLinkFollowed;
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

namespace {

// How text redirected away from a console is written: as Windows' own tools read it back.
enum class Encoding {
  // A file (`> list.txt`): UTF-16 with its byte order mark, which `type`, `more` and Notepad all
  // read as such, every name whole.
  kUtf16,
  // A pipe (`| more`, `| findstr`): the console's code page (866 on a Russian Windows), in which
  // the programs at its other end read it; a character it lacks becomes "?".
  kCodePage,
};

// Writes `bytes` whole to `handle`; false when that failed.
bool WriteAll(HANDLE handle, const void* bytes, std::size_t size) {
  DWORD written = 0;
  return ::WriteFile(handle, bytes, static_cast<DWORD>(size), &written, nullptr) != FALSE &&
         written == size;
}

// The byte order mark goes first in a file written from its start, and only there: not behind
// what a `>>` appends to, nor a second time where standard error shares the file.
bool WriteByteOrderMark(HANDLE handle) {
  LARGE_INTEGER position{};
  if (::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT) == FALSE ||
      position.QuadPart != 0) {
    return true;
  }
  constexpr std::array<unsigned char, 2> kMark = {0xFF, 0xFE};
  return WriteAll(handle, kMark.data(), kMark.size());
}

// How many bytes of `text` from `at`, at most `most`, end on a whole UTF-8 character: its
// continuation bytes go with it (one byte at least, so that a run of stray ones still moves on).
std::size_t Utf8Piece(std::string_view text, std::size_t at, std::size_t most) {
  std::size_t piece = std::min(text.size() - at, most);
  while (at + piece < text.size() &&
         (static_cast<unsigned char>(text[at + piece]) & 0xC0U) == 0x80U) {
    --piece;
  }
  return piece == 0 ? 1 : piece;
}

// Writes `text` to a handle that is no console, with Windows' line ends, in pieces, in fixed
// room; false when a write failed.
bool WriteEncoded(HANDLE handle, Encoding encoding, std::string_view text) {
  std::array<wchar_t, 256> wide{};
  std::array<wchar_t, 2 * 256> lines{};
  std::array<char, 4 * 2 * 256> bytes{};
  const UINT code_page = ::GetConsoleOutputCP() != 0 ? ::GetConsoleOutputCP() : ::GetOEMCP();
  std::size_t at = 0;
  bool ok = true;
  while (at < text.size()) {
    const std::size_t piece = Utf8Piece(text, at, wide.size());
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data() + at, static_cast<int>(piece),
                                            wide.data(), static_cast<int>(wide.size()));
    at += piece;
    std::size_t size = 0;
    for (int i = 0; i < units; ++i) {
      const wchar_t unit = wide[static_cast<std::size_t>(i)];
      if (unit == L'\n') lines[size++] = L'\r';
      lines[size++] = unit;
    }
    if (size == 0) continue;
    if (encoding == Encoding::kUtf16) {
      ok = WriteAll(handle, lines.data(), size * sizeof(wchar_t)) && ok;
      continue;
    }
    const int got =
        ::WideCharToMultiByte(code_page, 0, lines.data(), static_cast<int>(size), bytes.data(),
                              static_cast<int>(bytes.size()), nullptr, nullptr);
    ok = got > 0 && WriteAll(handle, bytes.data(), static_cast<std::size_t>(got)) && ok;
  }
  return ok;
}

// Whether each stream's first write has been made: a file's byte order mark comes before it.
std::array<bool, 2>& Started() {
  static std::array<bool, 2> started{};
  return started;
}

// Writes `text` to the standard handle `handle` of `stream`: a console, a pipe or a file.
void WriteToHandle(HANDLE handle, Stream stream, std::string_view text) {
  const DWORD type = ::GetFileType(handle);
  DWORD mode = 0;
  if (type == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode) != FALSE) {
    // A console shows UTF-16 as it is, whatever its code page; in pieces, in fixed room.
    std::array<wchar_t, 512> wide{};
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t piece = Utf8Piece(text, at, 256);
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
  const Encoding encoding = type == FILE_TYPE_DISK ? Encoding::kUtf16 : Encoding::kCodePage;
  bool& started = Started()[stream == Stream::kOutput ? 0 : 1];
  bool ok = true;
  if (!started && encoding == Encoding::kUtf16) ok = WriteByteOrderMark(handle);
  started = true;
  ok = WriteEncoded(handle, encoding, text) && ok;
  if (!ok && stream == Stream::kOutput) OutputFailed() = true;
}

}  // namespace

void Write(Stream stream, std::string_view text) {
  HANDLE handle = StandardHandle(stream);
  if (handle == nullptr) {
    Gather(stream, text);
    return;
  }
  windows_progress::BeforeWrite(stream);
  WriteToHandle(handle, stream, text);
  windows_progress::AfterWrite(stream);
}

namespace {

const char* EnglishLinesLeftOut(std::size_t count) {
  return count == 1 ? "(%s more line left out: too many to show here. From a command prompt, add "
                      "> list.txt to the command for the whole list.)\n"
                    : "(%s more lines left out: too many to show here. From a command prompt, add "
                      "> list.txt to the command for the whole list.)\n";
}

OwnWords own_words = {"Application Error", "the output could not be written", &EnglishLinesLeftOut};

}  // namespace

void UseOwnWords(const OwnWords& words) { own_words = words; }

bool IsGathered(Stream stream) { return StandardHandle(stream) == nullptr; }

void ShowGathered(std::string_view heading) {
  Gathered& gathered = GatheredText();
  // The heading alone (the totals of a run that listed nothing) only where nothing was written.
  if (gathered.size == 0 && gathered.lines_left_out == 0 &&
      (heading.empty() || StandardHandle(Stream::kOutput) != nullptr)) {
    return;
  }
  Shown& shown = ShownText();
  shown.size = 0;
  if (!heading.empty()) {
    shown.Append(heading);
    shown.Append("\n\n");
  }
  shown.Append({gathered.text.data(), gathered.size});
  if (gathered.lines_left_out != 0) {
    const std::string_view pattern = own_words.lines_left_out(gathered.lines_left_out);
    const std::size_t at = pattern.find("%s");
    std::string mark(pattern.substr(0, at));
    if (at != std::string_view::npos) {
      mark += std::to_string(gathered.lines_left_out);
      mark += pattern.substr(at + 2);
    }
    shown.Append(mark);
  }
  const bool has_error = gathered.has_error;
  gathered.size = 0;
  gathered.lines_left_out = 0;
  gathered.has_error = false;
  if (!heading.empty() && ShowResultWindow(shown.text.data())) return;
  const auto icon = static_cast<UINT>(has_error ? MB_ICONERROR : MB_ICONINFORMATION);
  (void)WIN32CALL(MessageBoxW)(nullptr, shown.text.data(), L"mp3translit", MB_OK | icon);
}

// Every write went straight to its handle, so there is nothing left to send on.
bool CloseOutput(std::string& reason) {
  if (!OutputFailed()) return true;
  reason = own_words.output_not_written;
  return false;
}

void ReportFatalError(std::string_view failure) {
  EraseProgress();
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
  std::array<wchar_t, 128> title{};
  const std::string_view title_utf8 = own_words.fatal_error_title;
  const int title_written =
      ::MultiByteToWideChar(CP_UTF8, 0, title_utf8.data(),
                            static_cast<int>(std::min(title_utf8.size(), title.size() - 1)),
                            title.data(), static_cast<int>(title.size() - 1));
  title[static_cast<std::size_t>(std::max(title_written, 0))] = L'\0';
  // The program has no window and no console: a message box is the only way to be seen.
  (void)WIN32CALL(MessageBoxW)(nullptr, text.data(), title.data(), MB_OK | MB_ICONERROR);
}

}  // namespace platform
