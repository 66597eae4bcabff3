// Linked into a test build of the Windows program: once the listing has handed over a few
// entries, every allocation fails, as when memory runs out in the middle of the scan; with
// MP3TRANSLIT_LISTING_OUT_OF_MEMORY, the listing itself fails then for want of memory instead. The
// message box is written to standard output instead of being shown (as its title, its text and
// its style in hexadecimal, one per line), so that a test can check it without a box waiting
// for a click; with MP3TRANSLIT_REAL_MESSAGE_BOX the real box is shown.

#include <cstdlib>
#include <new>

#include "replaced_new.h"
#include "win32_seam.h"

namespace {

bool starved = false;
int entries_listed = 0;

BOOL ListThenStarve(HANDLE search, WIN32_FIND_DATAW* entry) {
  constexpr int kEntriesBeforeStarving = 3;
  if (++entries_listed == kEntriesBeforeStarving) {
#ifdef MP3TRANSLIT_LISTING_OUT_OF_MEMORY
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
#else
    starved = true;
#endif
  }
  return ::FindNextFileW(search, entry);
}

#ifdef MP3TRANSLIT_REAL_MESSAGE_BOX
// Runs before main; the hooks are plain pointers, so there is no order of initialisation to fear.
const bool kInstalled = (seam::SetFindNextHook(ListThenStarve), true);
#else
// Memory is gone here: fixed buffers only.
void WriteLine(const wchar_t* text) {
  char utf8[1024];
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8 - 1, nullptr, nullptr);
  if (size <= 0) return;
  utf8[size - 1] = '\n';
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), utf8, static_cast<DWORD>(size), &written, nullptr);
}

int WriteMessageBox(const wchar_t* text, const wchar_t* title, UINT type) {
  wchar_t style[16] = L"0x";
  int digits = 0;
  for (UINT rest = type; rest != 0 || digits == 0; rest >>= 4U) ++digits;
  for (int i = 0; i < digits; ++i) {
    style[2 + digits - 1 - i] = L"0123456789abcdef"[(type >> (4U * static_cast<UINT>(i))) & 0xFU];
  }
  WriteLine(title);
  WriteLine(text);
  WriteLine(style);
  return IDOK;
}

// Runs before main; the hooks are plain pointers, so there is no order of initialisation to fear.
const bool kInstalled =
    (seam::SetFindNextHook(ListThenStarve), seam::SetMessageBoxHook(WriteMessageBox), true);
#endif

}  // namespace

// NOLINTBEGIN(cppcoreguidelines-no-malloc): this is the allocator
// Fails as the library's own operator new does: the program's new handler then ends the run.
void* operator new(std::size_t size) {
  return testing_support::AllocateAsOperatorNew(size, starved);
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
// NOLINTEND(cppcoreguidelines-no-malloc)
