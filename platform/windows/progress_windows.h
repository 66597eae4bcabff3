#pragma once

// The progress of the Windows platform layer, and what Write must do around it.

#include "platform.h"

namespace platform::windows_progress {

// Before `stream` is written on: takes a progress line away from the console it would break.
void BeforeWrite(Stream stream);

// After `stream` was written on: draws again the line BeforeWrite took away.
void AfterWrite(Stream stream);

}  // namespace platform::windows_progress
