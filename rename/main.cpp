#include <cstdlib>
#include <new>

#include "platform.h"
#include "run.h"

namespace {

// Ends the run from inside the failed allocation instead of letting it throw std::bad_alloc: with
// memory that short, the C++ runtime can lack the room to allocate the exception itself (its
// emergency pool is allocated at start-up and may have failed too) and aborts with a signal. The
// same end where the system had no memory to list the folder. Nothing has been renamed when this
// runs, because the rename pass never allocates and comes after the whole listing. Nothing needs
// releasing either: the system closes the folder and frees the memory as the process ends.
[[noreturn]] void ReportOutOfMemory() {
  platform::ReportFatalError("Out of memory");
  std::_Exit(1);
}

}  // namespace

// Arguments are ignored: the program always works on the folder it is started in.
int main() {
  std::set_new_handler(ReportOutOfMemory);
  if (RunInWorkingFolder() == RunEnd::kOutOfMemory) ReportOutOfMemory();
  return 0;
}
