#pragma once

#include <string_view>

// True when `name` ends in ".mp3" in any mix of ASCII letter case.
bool IsMp3Name(std::string_view name);

// Lists the working folder once, then gives each ".mp3" entry its Latin name where that name is
// free. Throws std::bad_alloc if memory runs out while listing; nothing has been renamed then.
void RunInWorkingFolder();
