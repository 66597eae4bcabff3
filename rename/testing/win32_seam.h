#pragma once

// The Windows calls that a test build of the platform layer routes through here, so that a test
// can change what the system answers or look at a message box without one blocking on screen.
// The seam build force-includes this header ahead of platform_windows.cpp, whose WIN32CALL then
// names these functions instead of Windows' own.

#include <windows.h>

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

// Called in place of GetStdHandle.
using StdHandleHook = HANDLE (*)(DWORD which);

// Install a hook, or nullptr to go back to the real call. Not thread-safe; tests are not threaded.
void SetFindFirstHook(FindFirstHook hook);
void SetFindNextHook(FindNextHook hook);
void SetMoveFileHook(MoveFileHook hook);
void SetCurrentDirectoryHook(CurrentDirectoryHook hook);
void SetMessageBoxHook(MessageBoxHook hook);
void SetStdHandleHook(StdHandleHook hook);

HANDLE FindFirstFileExW(const wchar_t* pattern, FINDEX_INFO_LEVELS level, void* entry,
                        FINDEX_SEARCH_OPS search, void* filter, DWORD flags);
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* entry);
BOOL MoveFileExW(const wchar_t* from, const wchar_t* to, DWORD flags);
DWORD GetCurrentDirectoryW(DWORD size, wchar_t* buffer);
int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* title, UINT type);
HANDLE GetStdHandle(DWORD which);

}  // namespace seam
