#include "progress_windows.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace platform {
namespace {

// What the progress shows, and where, in fixed room: shown between renames, it must not allocate.
struct ProgressState {
  std::array<char, 1024> text{};
  std::size_t size = 0;
  std::size_t drawn_width = 0;  // on a console: the characters the line drawn last took
  bool drawn = false;           // the line is on the console now
  bool drawing = false;         // Write is called to draw it: no hooks then
  bool any_record = false;      // (a pipe or file) a record was written
  HWND window = nullptr;        // where the run was started from Explorer: the small window
  HWND label = nullptr;
  bool window_closed = false;  // the user closed it: it stays closed
  std::array<wchar_t, 1024> wide{};
};

ProgressState& State() {
  static ProgressState state;
  return state;
}

constexpr std::string_view kProgram = "mp3translit: ";

bool IsConsole(Stream stream) {
  HANDLE handle = ::GetStdHandle(stream == Stream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode) != FALSE;
}

std::size_t Characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
  }));
}

void Put(std::string_view text) {
  ProgressState& state = State();
  state.drawing = true;
  Write(Stream::kError, text);
  state.drawing = false;
}

// A console has no sequence to erase a line that every Windows console reads: the line is
// overwritten with spaces.
void Blank(std::size_t width) {
  constexpr std::string_view kSpaces =
      "                                                                ";
  Put("\r");
  for (std::size_t left = width; left != 0;) {
    const std::size_t piece = std::min(left, kSpaces.size());
    Put(kSpaces.substr(0, piece));
    left -= piece;
  }
  Put("\r");
}

std::size_t ConsoleColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info) == FALSE) return 80;
  return static_cast<std::size_t>(std::max<SHORT>(info.dwSize.X, 2));
}

void Draw(ProgressState& state) {
  std::string_view text(state.text.data(), state.size);
  // One column is left free: a console wraps as soon as the last one is written.
  const std::size_t columns = ConsoleColumns() - 1;
  std::size_t cut = text.size();
  for (std::size_t at = 0, characters = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0U) == 0x80U) continue;
    if (characters++ == columns) {
      cut = at;
      break;
    }
  }
  text = text.substr(0, cut);
  const std::size_t width = Characters(text);
  Put("\r");
  Put(text);
  // What is left of a longer line drawn before.
  for (std::size_t pad = width; pad < state.drawn_width; ++pad) Put(" ");
  state.drawn_width = width;
  state.drawn = true;
}

void Erase(ProgressState& state) {
  if (!state.drawn) return;
  Blank(state.drawn_width);
  state.drawn = false;
  state.drawn_width = 0;
}

bool Breaks(Stream stream) { return IsConsole(Stream::kError) && IsConsole(stream); }

// Lets the window paint and move: the run has no message loop of its own.
void Pump() {
  MSG message{};
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY && window == State().window) {
    State().window = nullptr;
    State().label = nullptr;
    State().window_closed = true;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// A small window in the middle of the screen: the program's name as its title, the text below.
// Closing it closes it only; the run goes on.
bool OpenWindow(ProgressState& state) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = &WindowProc;
  window_class.hInstance = instance;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): IDC_ARROW, a resource number
  window_class.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // How Windows names a system colour's brush.
  // NOLINTNEXTLINE(performance-no-int-to-ptr,cppcoreguidelines-pro-type-reinterpret-cast)
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = L"mp3translit progress";
  (void)::RegisterClassW(&window_class);
  constexpr int kWidth = 520;
  constexpr int kHeight = 80;
  const int x = (::GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2;
  const int y = (::GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2;
  state.window = ::CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, window_class.lpszClassName,
                                   L"mp3translit", WS_POPUP | WS_CAPTION | WS_SYSMENU, x, y, kWidth,
                                   kHeight, nullptr, nullptr, instance, nullptr);
  if (state.window == nullptr) return false;
  RECT inside{};
  (void)::GetClientRect(state.window, &inside);
  constexpr int kMargin = 12;
  state.label = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT, kMargin,
                                  kMargin, inside.right - 2 * kMargin, inside.bottom - 2 * kMargin,
                                  state.window, nullptr, instance, nullptr);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): WM_SETFONT's parameter
  const auto font = reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT));
  if (state.label != nullptr) (void)::SendMessageW(state.label, WM_SETFONT, font, FALSE);
  (void)::ShowWindow(state.window, SW_SHOWNOACTIVATE);
  return true;
}

void ShowInWindow(ProgressState& state) {
  if (state.window_closed) return;
  if (state.window == nullptr && !OpenWindow(state)) {
    state.window_closed = true;
    return;
  }
  std::string_view text(state.text.data(), state.size);
  if (text.starts_with(kProgram)) text.remove_prefix(kProgram.size());
  const int units =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                            state.wide.data(), static_cast<int>(state.wide.size() - 1));
  state.wide[static_cast<std::size_t>(std::max(units, 0))] = L'\0';
  if (state.label != nullptr) (void)::SetWindowTextW(state.label, state.wide.data());
  Pump();
}

}  // namespace

namespace windows_progress {

void BeforeWrite(Stream stream) {
  ProgressState& state = State();
  // The text stays, for AfterWrite to draw again.
  if (!state.drawing && state.drawn && Breaks(stream)) Erase(state);
}

void AfterWrite(Stream stream) {
  ProgressState& state = State();
  if (state.drawing || state.drawn || state.size == 0 || !Breaks(stream)) return;
  Draw(state);
}

}  // namespace windows_progress

std::int64_t MonotonicMilliseconds() { return static_cast<std::int64_t>(::GetTickCount64()); }

bool IsTerminal(Stream stream) { return IsConsole(stream); }

bool IsPipe(Stream stream) {
  if (IsGathered(stream)) return false;
  HANDLE handle = ::GetStdHandle(stream == Stream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetFileType(handle) == FILE_TYPE_PIPE;
}

void ShowProgress(std::string_view text) {
  ProgressState& state = State();
  state.size = text.copy(state.text.data(), state.text.size());
  if (IsGathered(Stream::kError)) {
    ShowInWindow(state);
    return;
  }
  if (IsConsole(Stream::kError)) {
    Draw(state);
    return;
  }
  Put(std::string_view(state.text.data(), state.size));
  Put("\r");
  state.any_record = true;
}

void EraseProgress() {
  ProgressState& state = State();
  state.size = 0;
  if (state.window != nullptr) {
    (void)::DestroyWindow(state.window);
    Pump();
    return;
  }
  if (state.drawn) {
    Erase(state);
    return;
  }
  if (state.any_record) Put("\n");
  state.any_record = false;
}

}  // namespace platform
