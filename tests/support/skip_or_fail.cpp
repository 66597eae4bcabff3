/*
 * Looks CI up on each call and keeps no copy of the answer.
 */
#include "tests/support/skip_or_fail.h"

#include <cstdlib>

namespace testing_support {

bool InContinuousIntegration() {
  const char* const value = std::getenv("CI");  // NOLINT(concurrency-mt-unsafe): read only
  return value != nullptr && *value != '\0';
}

}  // namespace testing_support
