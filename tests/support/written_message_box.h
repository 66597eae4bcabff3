#pragma once

// Test support for the Windows program's test builds: a message box written to standard output
// instead of shown, as its title, its text and its style in hexadecimal, one per line, so that
// a test can check it without a box waiting for a click.

#include <windows.h>

namespace testing_support {

// Stands in for MessageBoxW through the seam's hook. Fixed buffers only: it may be called when
// memory is gone.
int WriteMessageBox(const wchar_t* text, const wchar_t* title, UINT type);

// Stands in for the result window (DialogBoxIndirectParamW) through the seam's hook: writes
// "(window)" and then the window's text, its line ends as Windows' edit control takes them.
INT_PTR WriteResultWindow(const wchar_t* text);

}  // namespace testing_support
