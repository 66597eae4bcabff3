/*
 * Turns message boxes and the result window into UTF-8 text on standard output and answers IDOK at
 * once, so the caller goes on as if OK had been pressed. The conversion buffers are static and
 * shared between calls, so calls must not overlap.
 */
#include "written_message_box.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace testing_support {
namespace {

void WriteLine(const wchar_t* text) {
  static std::array<char, 32768> utf8;
  // The -1 makes the size count the NUL, whose place the newline takes: "ok" gives 3 bytes and
  // empty text a lone newline. Text that does not fit gives 0, and nothing is written.
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(),
                                   static_cast<int>(utf8.size()) - 1, nullptr, nullptr);
  if (size <= 0) return;
  utf8[static_cast<std::size_t>(size) - 1] = '\n';
  // Windows' line ends as the other tests' text has them.
  const auto end = std::remove(utf8.begin(), utf8.begin() + size, '\r');
  size = static_cast<int>(end - utf8.begin());
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(size), &written,
              nullptr);
}

}  // namespace

INT_PTR WriteResultWindow(const wchar_t* text) {
  WriteLine(L"(window)");
  // In pieces: the window holds far more than one line's room.
  static std::array<char, 65536> utf8;
  const std::wstring_view rest(text);
  for (std::size_t at = 0; at < rest.size();) {
    // A UTF-16 unit takes at most 3 bytes of UTF-8, so 8192 of them need at most 24576 and fit the
    // buffer.
    const std::size_t piece = std::min<std::size_t>(rest.size() - at, 8192);
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, rest.data() + at, static_cast<int>(piece), utf8.data(),
                              static_cast<int>(utf8.size()), nullptr, nullptr);
    // Windows' line ends as the other tests' text has them.
    const auto end = std::remove(utf8.begin(), utf8.begin() + std::max(size, 0), '\r');
    DWORD written = 0;
    if (end != utf8.begin()) {
      ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(),
                  static_cast<DWORD>(end - utf8.begin()), &written, nullptr);
    }
    at += piece;
  }
  return IDOK;
}

int WriteMessageBox(const wchar_t* text, const wchar_t* title, UINT type) {
  std::array<wchar_t, 16> style{L'0', L'x'};
  int digits = 0;
  // Counts hex digits, at least one: 0x30 gives 2, and 0 gives "0x0". At most 8 follow the prefix,
  // so the zeroed rest of the array ends the string.
  for (UINT rest = type; rest != 0 || digits == 0; rest >>= 4U) ++digits;
  for (int i = 0; i < digits; ++i) {
    style[static_cast<std::size_t>(2 + digits - 1 - i)] =
        L"0123456789abcdef"[(type >> (4U * static_cast<UINT>(i))) & 0xFU];
  }
  WriteLine(title);
  WriteLine(text);
  WriteLine(style.data());
  return IDOK;
}

}  // namespace testing_support
