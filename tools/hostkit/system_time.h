#pragma once

#include <ctime>

#include "tessarine/types.h"

namespace tessarine::hostkit {

// The wall clock now, broken down in UTC or in local time, and its milliseconds (0 to 999).
struct WallClock {
    std::tm tm{};
    int milliseconds = 0;
};
WallClock WallClockNow(bool localTime);

// The current time as a UTC SYSTEMTIME, to the millisecond.
SYSTEMTIME CurrentSystemTime();

}  // namespace tessarine::hostkit
