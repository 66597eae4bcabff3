/*
 * Stands between the platform layer and Windows. Where a call has these steps, it checks the
 * path's length, asks a test's hook or else the real function, then marks the result as a reparse
 * point if the name matches. The setters write file-scope state that the calls read; it lasts as
 * long as the process, so a test must undo what it set or later tests see it.
 */
#include "win32_seam.h"

#include <array>
#include <string_view>

namespace seam {
namespace {

FindFirstHook find_first_hook = nullptr;
FindNextHook find_next_hook = nullptr;
MoveFileHook move_file_hook = nullptr;
CurrentDirectoryHook current_directory_hook = nullptr;
MessageBoxHook message_box_hook = nullptr;
StdHandleHook std_handle_hook = nullptr;
DialogHook dialog_hook = nullptr;
bool max_path_limit = false;
std::wstring reparse_name;
DWORD reparse_tag = 0;

constexpr std::wstring_view kLongForm = LR"(\\?\)";

// The length of `path` made full, as Windows counts it against MAX_PATH.
std::size_t FullLength(const wchar_t* path) {
  // Only the returned length matters. A path too long even for this buffer gives the larger size
  // it needs, so it still counts as past the limit; a failure gives 0 and passes as short.
  static std::array<wchar_t, 32768> full;
  return ::GetFullPathNameW(path, static_cast<DWORD>(full.size()), full.data(), nullptr);
}

// True, with the error Windows gives, where the limit refuses `path`.
bool PastMaxPath(const wchar_t* path) {
  if (!max_path_limit || std::wstring_view(path).starts_with(kLongForm)) return false;
  // MAX_PATH is 260 and includes the NUL, which the length leaves out: 259 characters pass, 260
  // are refused.
  if (FullLength(path) < MAX_PATH) return false;
  ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
  return true;
}

bool IsReparseName(std::wstring_view path) {
  // Without this check a path of backslashes only, cut down to nothing below, would match while no
  // name is set.
  if (reparse_name.empty()) return false;
  while (path.ends_with(L'\\')) path.remove_suffix(1);
  // For the name `link`, `C:\a\link\` has lost its last backslash by now, and what follows the
  // last separator matches; a bare `link` is compared whole.
  const std::size_t slash = path.find_last_of(L"\\/");
  return path.substr(slash == std::wstring_view::npos ? 0 : slash + 1) == reparse_name;
}

void MarkReparse(WIN32_FIND_DATAW& entry) {
  if (!IsReparseName(static_cast<const wchar_t*>(entry.cFileName))) return;
  // Added to the other attributes, so a folder stays a folder. Windows gives dwReserved0 a meaning
  // only when this bit is set.
  entry.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  entry.dwReserved0 = reparse_tag;
}

}  // namespace

void SetDialogHook(DialogHook hook) { dialog_hook = hook; }
void SetMaxPathLimit(bool on) { max_path_limit = on; }
void SetReparseTag(const std::wstring& name, DWORD tag) {
  reparse_name = name;
  reparse_tag = tag;
}

void SetFindFirstHook(FindFirstHook hook) { find_first_hook = hook; }
void SetFindNextHook(FindNextHook hook) { find_next_hook = hook; }
void SetMoveFileHook(MoveFileHook hook) { move_file_hook = hook; }
void SetCurrentDirectoryHook(CurrentDirectoryHook hook) { current_directory_hook = hook; }
void SetMessageBoxHook(MessageBoxHook hook) { message_box_hook = hook; }
void SetStdHandleHook(StdHandleHook hook) { std_handle_hook = hook; }

HANDLE FindFirstFileExW(const wchar_t* pattern, FINDEX_INFO_LEVELS level, void* entry,
                        FINDEX_SEARCH_OPS search, void* filter, DWORD flags) {
  if (PastMaxPath(pattern)) return INVALID_HANDLE_VALUE;
  auto* const found = static_cast<WIN32_FIND_DATAW*>(entry);
  const HANDLE handle = find_first_hook != nullptr
                            ? find_first_hook(pattern, level, found)
                            : ::FindFirstFileExW(pattern, level, entry, search, filter, flags);
  // A failed search need not have filled the entry. Entries from a hook are marked too.
  if (handle != INVALID_HANDLE_VALUE) MarkReparse(*found);
  return handle;
}

BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* entry) {
  const BOOL found =
      find_next_hook != nullptr ? find_next_hook(search, entry) : ::FindNextFileW(search, entry);
  if (found != FALSE) MarkReparse(*entry);
  return found;
}

BOOL MoveFileExW(const wchar_t* from, const wchar_t* to, DWORD flags) {
  // Checked before the hook, so a hook never sees a move that the limit refuses.
  if (PastMaxPath(from) || PastMaxPath(to)) return FALSE;
  if (move_file_hook != nullptr) return move_file_hook(from, to, flags);
  return ::MoveFileExW(from, to, flags);
}

DWORD GetCurrentDirectoryW(DWORD size, wchar_t* buffer) {
  if (current_directory_hook != nullptr) return current_directory_hook(size, buffer);
  // The leading :: reaches Windows' own function; without it the name would find this one and call
  // itself for ever.
  return ::GetCurrentDirectoryW(size, buffer);
}

int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* title, UINT type) {
  if (message_box_hook != nullptr) return message_box_hook(text, title, type);
  return ::MessageBoxW(owner, text, title, type);
}

HANDLE GetStdHandle(DWORD which) {
  if (std_handle_hook != nullptr) return std_handle_hook(which);
  return ::GetStdHandle(which);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const DLGTEMPLATE* dialog, HWND owner,
                                DLGPROC procedure, LPARAM parameter) {
  if (dialog_hook != nullptr) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the text the platform layer handed over
    return dialog_hook(reinterpret_cast<const wchar_t*>(parameter));
  }
  return ::DialogBoxIndirectParamW(instance, dialog, owner, procedure, parameter);
}

BOOL SetCurrentDirectoryW(const wchar_t* path) {
  std::wstring_view plain(path);
  // The prefix is dropped for measuring only; Windows gets the path as it came. A length of 258
  // plus 2 makes 260 and passes, 259 is refused.
  if (plain.starts_with(kLongForm)) plain.remove_prefix(kLongForm.size());
  // Room for the `\` Windows adds at the end, and the NUL.
  if (max_path_limit && FullLength(std::wstring(plain).c_str()) + 2 > MAX_PATH) {
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  return ::SetCurrentDirectoryW(path);
}

DWORD GetFileAttributesW(const wchar_t* path) {
  if (PastMaxPath(path)) return INVALID_FILE_ATTRIBUTES;
  const DWORD attributes = ::GetFileAttributesW(path);
  // The failure value has every bit set, so it must be told apart before attributes are added.
  if (attributes == INVALID_FILE_ATTRIBUTES || !IsReparseName(path)) return attributes;
  return attributes | FILE_ATTRIBUTE_REPARSE_POINT;
}

HANDLE CreateFileW(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE template_file) {
  if (PastMaxPath(path)) return INVALID_HANDLE_VALUE;
  return ::CreateFileW(path, access, share, security, disposition, flags, template_file);
}

}  // namespace seam
