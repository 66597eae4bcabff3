#include <new>

#include "platform.h"
#include "run.h"

// Arguments are ignored: the program always works on the folder it is started in.
int main() {
  try {
    RunInWorkingFolder();
  } catch (const std::bad_alloc&) {
    // Reached only from the listing, so no entry has been renamed; everything the run held has
    // been released on the way out.
    platform::ReportFatalError("Out of memory");
    return 1;
  }
  return 0;
}
