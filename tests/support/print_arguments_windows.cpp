// A helper for RunProgram's tests on Windows: prints each argument on a line of its own to
// standard output, in UTF-8, and "error" to standard error. Given "sleep", it sleeps a minute;
// given "exit N", it ends with status N.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  // Line feeds as written, not turned into CR LF.
  (void)::_setmode(::_fileno(stdout), _O_BINARY);
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"sleep") ::Sleep(60 * 1000);
    if (argument == L"exit" && i + 1 < argc) return std::wcstol(argv[i + 1], nullptr, 10);
    std::string utf8(argument.size() * 3 + 1, '\0');
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, argument.c_str(), static_cast<int>(argument.size()),
                              utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    std::printf("%s\n", utf8.c_str());
  }
  std::fputs("error", stderr);
  return 0;
}
