#pragma once

// Test support: the library's operator new, for a test build whose own replacement counts
// allocations or refuses them. (A replacement cannot itself be shared: it must not be inline.)

#include <cstdlib>
#include <new>

namespace testing_support {

// Allocates as the library's operator new does: where memory is refused (`refused`, or malloc
// failing), calls the new handler, which may make room or end the run, and throws std::bad_alloc
// only where there is none.
inline void* AllocateAsOperatorNew(std::size_t size, bool refused) {
  for (;;) {
    if (!refused) {
      // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): the allocator
      if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace testing_support
