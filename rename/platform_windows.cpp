#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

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
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  ~FindHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::FindClose(handle_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  FindHandle(FindHandle&&) = delete;
  FindHandle& operator=(FindHandle&&) = delete;
  [[nodiscard]] HANDLE get() const { return handle_; }
  [[nodiscard]] bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE; }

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

// Into a fixed buffer: the rename pass must not run out of memory halfway through, with some
// entries renamed and others not.
bool ToWide(const std::string& utf8, WideName& wide) {
  // A NUL would cut the name short and rename to another name than the one asked for.
  if (utf8.empty() || utf8.size() > kMaxNameUnits || utf8.find('\0') != std::string::npos) {
    return false;
  }
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), wide.data(),
                                         static_cast<int>(kMaxNameUnits));
  if (size <= 0) return false;
  wide[static_cast<std::size_t>(size)] = L'\0';
  return true;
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

bool IsDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

}  // namespace

struct WorkingFolder::State {
  WIN32_FIND_DATAW entry{};
  FindHandle search{StartSearch(entry)};
  bool entry_pending = search.IsValid();
  std::string name;
};

WorkingFolder::WorkingFolder() : state_(std::make_unique<State>()) {}

WorkingFolder::~WorkingFolder() = default;

bool WorkingFolder::IsOpen() const { return state_->search.IsValid(); }

bool WorkingFolder::NextName(std::string_view& name) {
  State& state = *state_;
  while (true) {
    if (!state.entry_pending) {
      if (!state.search.IsValid() ||
          WIN32CALL(FindNextFileW)(state.search.get(), &state.entry) == FALSE) {
        return false;
      }
    }
    state.entry_pending = false;
    const auto* const found = static_cast<const wchar_t*>(state.entry.cFileName);
    if (IsDotOrDotDot(found)) continue;
    if (!ToUtf8(found, state.name)) continue;
    name = state.name;
    return true;
  }
}

// A member on every platform, though Windows renames by name in the working folder: Linux renames
// relative to the folder it opened.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
RenameOutcome WorkingFolder::RenameWithoutReplacing(const std::string& from,
                                                    const std::string& to) {
  WideName wide_from;
  WideName wide_to;
  if (!ToWide(from, wide_from) || !ToWide(to, wide_to)) return RenameOutcome::kFailed;
  // No flags: without MOVEFILE_REPLACE_EXISTING the file system itself refuses a taken name, in
  // the same step as the rename, and compares names its own way (letter case not counting). Not
  // std::filesystem::rename or _wrename: they replace an existing file, or report a refusal as
  // something else.
  if (WIN32CALL(MoveFileExW)(wide_from.data(), wide_to.data(), 0) != FALSE) {
    return RenameOutcome::kRenamed;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return RenameOutcome::kNameTaken;
  return RenameOutcome::kFailed;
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
