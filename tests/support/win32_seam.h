#pragma once

// The Windows calls that a test build of the platform layer routes through here, so that a test
// can change what the system answers or look at a message box without one blocking on screen.
// The seam build force-includes this header ahead of platform_windows.cpp, whose WIN32CALL then
// names these functions instead of Windows' own.

#include <windows.h>

#include <string>

// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): the platform layer's calls go through it
#define WIN32CALL(name) ::seam::name

namespace seam {

// Called in place of FindFirstFileExW; it may call the real one.
using FindFirstHook = HANDLE (*)(const wchar_t* pattern, FINDEX_INFO_LEVELS level,
                                 WIN32_FIND_DATAW* entry);
// Called in place of FindNextFileW; it may call the real one and change the entry.
using FindNextHook = BOOL (*)(HANDLE search, WIN32_FIND_DATAW* entry);
// Called in place of MoveFileExW; it may call the real one.
using MoveFileHook = BOOL (*)(const wchar_t* from, const wchar_t* to, DWORD flags);
// Called in place of GetCurrentDirectoryW.
using CurrentDirectoryHook = DWORD (*)(DWORD size, wchar_t* buffer);
// Called in place of MessageBoxW.
using MessageBoxHook = int (*)(const wchar_t* text, const wchar_t* title, UINT type);

// Called in place of DialogBoxIndirectParamW, with the result window's text, which the platform
// layer hands its dialog as the parameter of WM_INITDIALOG.
using DialogHook = INT_PTR (*)(const wchar_t* text);

// Called in place of GetStdHandle.
using StdHandleHook = HANDLE (*)(DWORD which);

// Windows as it is with the long-paths setting off, its default, which Wine does not keep: a path
// in the ordinary form is refused once, made full, it reaches MAX_PATH, and SetCurrentDirectoryW
// refuses a folder past MAX_PATH - 2 in any form, `\\?\` included.
void SetMaxPathLimit(bool on);

// Every entry named `name` (compared exactly, the last part of a path) is shown by the listing
// and by GetFileAttributesW as a reparse point with `tag`, as NTFS shows a link, a junction, a
// OneDrive folder or a deduplicated file; an empty name ends that.
void SetReparseTag(const std::wstring& name, DWORD tag);

// Install a hook, or nullptr to go back to the real call. Not thread-safe; tests are not threaded.
void SetFindFirstHook(FindFirstHook hook);
void SetFindNextHook(FindNextHook hook);
void SetMoveFileHook(MoveFileHook hook);
void SetCurrentDirectoryHook(CurrentDirectoryHook hook);
void SetMessageBoxHook(MessageBoxHook hook);
void SetStdHandleHook(StdHandleHook hook);
void SetDialogHook(DialogHook hook);

HANDLE FindFirstFileExW(const wchar_t* pattern, FINDEX_INFO_LEVELS level, void* entry,
                        FINDEX_SEARCH_OPS search, void* filter, DWORD flags);
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* entry);
BOOL MoveFileExW(const wchar_t* from, const wchar_t* to, DWORD flags);
DWORD GetCurrentDirectoryW(DWORD size, wchar_t* buffer);
int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* title, UINT type);
HANDLE GetStdHandle(DWORD which);
BOOL SetCurrentDirectoryW(const wchar_t* path);
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const DLGTEMPLATE* dialog, HWND owner,
                                DLGPROC procedure, LPARAM parameter);
DWORD GetFileAttributesW(const wchar_t* path);
HANDLE CreateFileW(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE template_file);

}  // namespace seam
