// Linked into test builds of the program to make the file system look like one without
// RENAME_NOREPLACE (NFS, FUSE) or, with MP3TRANSLIT_REFUSE_LINKS, like one without hard links
// either (FAT), so that the fallback renames run over real folders. With MP3TRANSLIT_ON_SHARE, it
// looks like a share reached through FUSE (sshfs against a server without links): no flag, no
// links, a FUSE file system, on which the renames go side by side, and every call that claims,
// renames or removes a name waits MP3TRANSLIT_TEST_SERVER_DELAY_US microseconds (200 by default)
// as if for a server, so that several renames are under way at once.

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "syscall_seam.h"

namespace {

#ifdef MP3TRANSLIT_ON_SHARE
std::chrono::microseconds ServerDelay() {
  const char* const set = std::getenv("MP3TRANSLIT_TEST_SERVER_DELAY_US");
  return std::chrono::microseconds(set != nullptr ? std::strtol(set, nullptr, 10) : 200);
}

const std::chrono::microseconds kServerDelay = ServerDelay();

bool WaitsOnServer(seam::Call call) {
  switch (call) {
    case seam::Call::kCreateExclusive:
    case seam::Call::kMakeNode:
    case seam::Call::kMakeFolder:
    case seam::Call::kRename:
    case seam::Call::kUnlink:
      return true;
    default:
      return false;
  }
}
#endif

// Called from every thread that renames: it keeps no state.
int RefuseLikeTheFileSystem(seam::Call call, const char* /*name*/) {
  if (call == seam::Call::kRenameNoReplace) return EINVAL;
#if defined(MP3TRANSLIT_REFUSE_LINKS) || defined(MP3TRANSLIT_ON_SHARE)
  if (call == seam::Call::kLink) return EPERM;
#endif
#ifdef MP3TRANSLIT_ON_SHARE
  if (WaitsOnServer(call)) std::this_thread::sleep_for(kServerDelay);
#endif
  return 0;
}

// Runs before main; the hook is a plain pointer, so there is no order of initialisation to fear.
const bool kInstalled = (seam::SetHook(RefuseLikeTheFileSystem),
#ifdef MP3TRANSLIT_ON_SHARE
                         seam::SetShownOnFuse(true),
#endif
                         true);

}  // namespace
