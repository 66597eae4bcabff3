// Linked into a test build of the Windows program that runs as one started from Explorer: it
// has no standard output or error, so what it says goes into its message box, which is written
// to the real standard output instead of being shown (see written_message_box.h).

#include "win32_seam.h"
#include "written_message_box.h"

namespace {

HANDLE NoStandardHandle(DWORD /*which*/) { return nullptr; }

// Runs before main; the hooks are plain pointers, so there is no order of initialisation to fear.
const bool kInstalled = (seam::SetStdHandleHook(NoStandardHandle),
                         seam::SetMessageBoxHook(testing_support::WriteMessageBox),
                         seam::SetDialogHook(testing_support::WriteResultWindow), true);

}  // namespace
