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
#include "written_message_box.h"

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
// Runs before main; the hooks are plain pointers, so there is no order of initialisation to fear.
const bool kInstalled = (seam::SetFindNextHook(ListThenStarve),
                         seam::SetMessageBoxHook(testing_support::WriteMessageBox), true);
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
