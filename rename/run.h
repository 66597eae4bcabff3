#pragma once

#include <string_view>

// True when `name` ends in ".mp3" in any mix of ASCII letter case.
bool IsMp3Name(std::string_view name);

// How a run ended.
enum class RunEnd {
  kFinished,     // the folder was listed to its end and every rename was tried
  kOutOfMemory,  // the system had no memory for the listing; nothing was renamed
};

// Lists the working folder once, then gives each ".mp3" entry its Latin name where that name is
// free. Allocates (through operator new) only before the first rename, so memory running out, and
// whatever the new handler then does, always comes with nothing renamed.
[[nodiscard]] RunEnd RunInWorkingFolder();
