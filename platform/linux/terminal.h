#pragma once

// The progress line of the Linux platform layer, and what Write must do around it.

#include "platform.h"

namespace platform::linux_terminal {

// Before `stream` is written on: takes a progress line away from the terminal it would break.
void BeforeWrite(Stream stream);

// After `stream` was written on: draws again the line BeforeWrite took away.
void AfterWrite(Stream stream);

}  // namespace platform::linux_terminal
