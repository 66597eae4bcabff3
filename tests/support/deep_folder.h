#pragma once

// Test support: a folder deep enough that a name in it passes Windows' MAX_PATH.

#include <cstddef>
#include <string>

#include "tests/support/temp_folder.h"

namespace testing_support {

// Makes a chain of folders inside `folder` whose full path is at least `units` characters long
// and returns its name relative to `folder` ("/" between the parts, as TempFolder takes names).
// The parts are ASCII, so the length is the same in UTF-16 units and in bytes.
std::string MakeDeepFolder(const TempFolder& folder, std::size_t units);

}  // namespace testing_support
