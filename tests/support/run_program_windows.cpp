#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <stdexcept>
#include <string>
#include <system_error>

#include "run_program.h"

namespace testing_support {
namespace {

[[noreturn]] void ThrowLastError(const std::string& what) {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&&) = delete;
  Handle& operator=(Handle&&) = delete;
  [[nodiscard]] HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// A file rather than a pipe: nothing has to read while the program runs, and a process the
// program leaves behind cannot keep the test waiting for the end of a pipe.
HANDLE CreateCaptureFile() {
  std::wstring folder(MAX_PATH + 1, L'\0');
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  if (length == 0 || length > folder.size()) ThrowLastError("GetTempPathW");
  folder.resize(length);
  std::wstring name(MAX_PATH + 1, L'\0');
  if (::GetTempFileNameW(folder.c_str(), L"out", 0, name.data()) == 0) {
    ThrowLastError("GetTempFileNameW");
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE file =
      ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) ThrowLastError("CreateFileW");
  return file;
}

std::string ReadAll(HANDLE file) {
  if (::SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
    ThrowLastError("SetFilePointer");
  }
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE && got > 0) {
    content.append(buffer, got);
  }
  return content;
}

// What the program wrote into a file, as UTF-8 with "\n" line ends, as the tests compare it:
// the program writes a file in UTF-16 after its byte order mark, with Windows' line ends. Text
// without the mark (the test builds' written message boxes) is UTF-8 already.
std::string AsUtf8(const std::string& bytes) {
  if (!bytes.starts_with("\xFF\xFE")) return bytes;
  std::wstring wide((bytes.size() - 2) / 2, L'\0');
  std::memcpy(wide.data(), bytes.data() + 2, wide.size() * sizeof(wchar_t));
  std::erase(wide, L'\r');
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                        nullptr, nullptr);
  return utf8;
}

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

// One argument as the C runtime's command-line parser splits it back: quotes around it, and
// backslashes doubled where they come before a quote.
void AppendQuoted(const std::wstring& argument, std::wstring& command_line) {
  command_line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    command_line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    command_line += c;
  }
  command_line.append(backslashes * 2, L'\\');
  command_line += L'"';
}

// The environment block of the program: ours, with each "NAME=value" of `settings` in place of
// the variable of that name (compared without letter case, as Windows names them).
std::wstring EnvironmentBlock(const std::vector<std::string>& settings) {
  std::vector<std::wstring> replacing;
  for (const std::string& setting : settings) replacing.push_back(Wide(setting));
  const auto name_of = [](const std::wstring& entry) {
    std::wstring name = entry.substr(0, entry.find(L'=', 1));
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
    return name;
  };
  std::wstring block;
  wchar_t* const ours = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = ours; entry != nullptr && *entry != L'\0';
       entry += std::wcslen(entry) + 1) {
    const std::wstring kept(entry);
    const bool replaced = std::any_of(replacing.begin(), replacing.end(), [&](const auto& other) {
      return name_of(other) == name_of(kept);
    });
    if (!replaced) block.append(kept).push_back(L'\0');
  }
  if (ours != nullptr) ::FreeEnvironmentStringsW(ours);
  for (const std::wstring& setting : replacing) block.append(setting).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace

// Windows has no root for whom permissions do not count in this sense.
bool RunningAsRoot() { return false; }

ProgramRun RunProgram(const std::filesystem::path& program, const std::filesystem::path& folder,
                      const ProgramOptions& options) {
  ProgramRun run;
  if (options.address_space_limit != 0) {
    run.start_failure = "no address space limit on Windows";
    return run;
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const Handle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr));
  if (input.get() == INVALID_HANDLE_VALUE) ThrowLastError("CreateFileW NUL");
  const Handle out(CreateCaptureFile());
  const Handle err(CreateCaptureFile());

  std::wstring command_line;
  AppendQuoted(program.wstring(), command_line);
  for (const std::string& argument : options.arguments) {
    command_line += L' ';
    AppendQuoted(Wide(argument), command_line);
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = out.get();
  startup.hStdError = err.get();
  PROCESS_INFORMATION process{};
  std::wstring environment;
  if (!options.environment.empty()) environment = EnvironmentBlock(options.environment);
  if (::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT,
                       environment.empty() ? nullptr : environment.data(), folder.c_str(), &startup,
                       &process) == FALSE) {
    run.start_failure =
        "CreateProcessW: " + std::system_category().message(static_cast<int>(::GetLastError()));
    return run;
  }
  const Handle process_handle(process.hProcess);
  const Handle thread_handle(process.hThread);

  const auto timeout = static_cast<DWORD>(options.timeout.count());
  if (::WaitForSingleObject(process.hProcess, timeout) == WAIT_TIMEOUT) {
    run.timed_out = true;
    ::TerminateProcess(process.hProcess, 255);
    ::WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD status = 0;
  if (::GetExitCodeProcess(process.hProcess, &status) == FALSE)
    ThrowLastError("GetExitCodeProcess");
  run.exited = !run.timed_out;
  run.exit_status = static_cast<int>(status);
  run.out_bytes = ReadAll(out.get());
  run.out = AsUtf8(run.out_bytes);
  run.err = AsUtf8(ReadAll(err.get()));
  return run;
}

}  // namespace testing_support
