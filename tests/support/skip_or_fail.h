#pragma once

// A test whose proof needs a tool, a permission or a device that this machine lacks (strace, a
// user to drop to, /dev/fuse, a loop device, Wine) skips on a developer's machine, saying what is
// missing. In CI (CI set in the environment, as CI services set CI=true) the same test fails
// instead, because CI installs everything the tests need: a skip there would hide a proof that
// never ran.

#include <gtest/gtest.h>

namespace testing_support {

// True when the tests run in CI: the environment variable CI is set and not empty.
bool InContinuousIntegration();

}  // namespace testing_support

// Use as `MP3TRANSLIT_SKIP_OR_FAIL << "strace is not installed";` in a test body, SetUp or a
// function returning void, always inside braces of its own.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): GTEST_SKIP and FAIL return from the caller
#define MP3TRANSLIT_SKIP_OR_FAIL                                                 \
  switch (0)                                                                     \
  case 0:                                                                        \
  default:                                                                       \
    if (::testing_support::InContinuousIntegration())                            \
      FAIL() << "CI must run this test, but this machine lacks what it needs: "; \
    else                                                                         \
      GTEST_SKIP()
