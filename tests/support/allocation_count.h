#pragma once

// Test support: counts what a stretch of code allocates through operator new. Linked into a test
// program, its file replaces the program's global operator new.

#include <cstddef>

namespace testing_support {

// Counts the allocations made from now until StopCountingAllocations.
void StartCountingAllocations();

// Stops counting and returns how many allocations were made since StartCountingAllocations.
std::size_t StopCountingAllocations();

}  // namespace testing_support
