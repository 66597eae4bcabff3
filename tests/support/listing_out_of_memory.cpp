// Linked into a test build of the Linux program: the kernel runs out of memory for a folder.
// MP3TRANSLIT_TEST_OUT_OF_MEMORY_AT says where: by default the listing's second read fails
// (getdents64 with ENOMEM), as it can partway through a large folder; "listing:N" fails the
// N-th read of the run instead (counted from 1, over every folder listed); "open" fails every
// open of a folder, and "open:N" only the N-th (a folder named is opened once to be checked and
// once to be done, then each subfolder once).

#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "syscall_seam.h"

namespace {

bool at_open = false;
long failing = 2;  // the read or open that fails, counted from 1; 0: every open
long seen = 0;

int RunOutOfMemory(seam::Call call, const char* /*name*/) {
  const bool counts = at_open ? call == seam::Call::kOpen && (seam::OpenFlags() & O_DIRECTORY) != 0
                              : call == seam::Call::kList;
  if (!counts) return 0;
  ++seen;
  return failing == 0 || seen == failing ? ENOMEM : 0;
}

bool Install() {
  const char* where = std::getenv("MP3TRANSLIT_TEST_OUT_OF_MEMORY_AT");
  const std::string_view at = where != nullptr ? where : "";
  at_open = at.starts_with("open");
  if (at_open) failing = 0;
  if (const std::size_t colon = at.find(':'); colon != std::string_view::npos) {
    const std::string_view number = at.substr(colon + 1);
    (void)std::from_chars(number.data(), number.data() + number.size(), failing);
  }
  seam::SetHook(RunOutOfMemory);
  return true;
}

// Runs before main; the hook is a plain pointer, so there is no order of initialisation to fear.
const bool kInstalled = Install();

}  // namespace
