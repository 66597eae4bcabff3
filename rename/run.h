#pragma once

#include <string_view>

// True when `name` ends in ".mp3" in any mix of ASCII letter case.
bool IsMp3Name(std::string_view name);

// Lists the working folder once, then gives each ".mp3" entry its Latin name where that name is
// free. Allocates (through operator new) only before the first rename, so memory running out, and
// whatever the new handler then does, always comes with nothing renamed.
void RunInWorkingFolder();
