#pragma once

#include <cstddef>

#include "runtime/driver_interface.h"

namespace velmora {

// The most bytes a frame being rebuilt may hold before the depacketizer gives it up.
constexpr size_t kMaxFrameBytes = 10485760;

// True while `size` is at most kMaxFrameBytes; otherwise logs the overflow at level 1 in the name of
// `method`, with the device's host and port, and returns false.
bool CheckFrameBufferLimit(IDriver* driver, size_t size, const char* method);

}  // namespace velmora
