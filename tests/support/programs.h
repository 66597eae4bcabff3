#pragma once

// Test support: the built program and, on Linux, its variants built on a file system that refuses
// RENAME_NOREPLACE, or the flag and hard links, so that a test over real folders runs each way of
// renaming without replacing; and one on a FUSE share without either, whose calls wait on its
// server, so that it runs the renames side by side. A test target that includes this defines the
// paths MP3TRANSLIT_PROGRAM, MP3TRANSLIT_PROGRAM_WITHOUT_NOREPLACE,
// MP3TRANSLIT_PROGRAM_WITHOUT_LINKS and MP3TRANSLIT_PROGRAM_ON_SHARE.

#include <array>
#include <ostream>

#include "file_system_probe.h"

namespace testing_support {

// One build of the program.
struct Program {
  const char* name;  // for the test's name
  const char* path;
  RenamePath own_path;  // its path where the file system has the flag and links
};

inline void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

inline constexpr auto kPrograms = std::to_array<Program>({
    {"Real", MP3TRANSLIT_PROGRAM, RenamePath::kNoReplaceFlag},
#ifndef _WIN32
    // Windows has one way of renaming without replacing, MoveFileExW, and no variants.
    {"WithoutNoReplace", MP3TRANSLIT_PROGRAM_WITHOUT_NOREPLACE, RenamePath::kLink},
    {"WithoutLinks", MP3TRANSLIT_PROGRAM_WITHOUT_LINKS, RenamePath::kPlaceholder},
    {"OnShare", MP3TRANSLIT_PROGRAM_ON_SHARE, RenamePath::kPlaceholder},
#endif
});

}  // namespace testing_support
