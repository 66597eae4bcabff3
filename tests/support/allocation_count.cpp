#include "allocation_count.h"

#include <cstdlib>
#include <new>

#include "replaced_new.h"

namespace testing_support {
namespace {

bool counting = false;
std::size_t allocations = 0;

}  // namespace

void StartCountingAllocations() {
  allocations = 0;
  counting = true;
}

std::size_t StopCountingAllocations() {
  counting = false;
  return allocations;
}

}  // namespace testing_support

// NOLINTBEGIN(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory): this is the allocator
void* operator new(std::size_t size) {
  if (testing_support::counting) ++testing_support::allocations;
  return testing_support::AllocateAsOperatorNew(size, false);
}

// std::stable_sort takes its buffer through this one: left to the library (or to ASan's), it would
// come from another allocator than the operator delete below.
void* operator new(std::size_t size, const std::nothrow_t& /*unused*/) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t& /*unused*/) noexcept { std::free(memory); }
// NOLINTEND(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
