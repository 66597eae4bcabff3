// Linked into a test build of the Linux program: the listing's second read fails for want of
// kernel memory (getdents64 with ENOMEM), as it can partway through a large folder.

#include <cerrno>

#include "syscall_seam.h"

namespace {

int listing_reads = 0;

int RunOutOfMemoryAtTheSecondRead(seam::Call call, const char* /*name*/) {
  if (call != seam::Call::kList) return 0;
  return ++listing_reads == 2 ? ENOMEM : 0;
}

// Runs before main; the hook is a plain pointer, so there is no order of initialisation to fear.
const bool kInstalled = (seam::SetHook(RunOutOfMemoryAtTheSecondRead), true);

}  // namespace
