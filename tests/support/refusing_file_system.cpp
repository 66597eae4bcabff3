// Linked into test builds of the program to make the file system look like one without
// RENAME_NOREPLACE (NFS, FUSE) or, with MP3TRANSLIT_REFUSE_LINKS, like one without hard links
// either (FAT), so that the fallback renames run over real folders.

#include <cerrno>

#include "syscall_seam.h"

namespace {

int RefuseLikeTheFileSystem(seam::Call call, const char* /*name*/) {
  if (call == seam::Call::kRenameNoReplace) return EINVAL;
#ifdef MP3TRANSLIT_REFUSE_LINKS
  if (call == seam::Call::kLink) return EPERM;
#endif
  return 0;
}

// Runs before main; the hook is a plain pointer, so there is no order of initialisation to fear.
const bool kInstalled = (seam::SetHook(RefuseLikeTheFileSystem), true);

}  // namespace
