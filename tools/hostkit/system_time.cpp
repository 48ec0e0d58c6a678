/*
 * Reads the system clock and breaks it down into calendar fields. CurrentSystemTime takes the UTC
 * form from WallClockNow and converts it to SYSTEMTIME.
 */
#include "hostkit/system_time.h"

#include <chrono>

namespace tessarine::hostkit {

WallClock WallClockNow(bool localTime) {
    const auto now = std::chrono::system_clock::now();
    // Seconds and milliseconds come from one clock reading; two readings could pair an old second
    // with a new millisecond.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    WallClock clock;
    clock.milliseconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    if (localTime)
        localtime_r(&seconds, &clock.tm);
    else
        gmtime_r(&seconds, &clock.tm);
    return clock;
}

SYSTEMTIME CurrentSystemTime() {
    const WallClock clock = WallClockNow(false);
    const std::tm& tm = clock.tm;
    SYSTEMTIME time{};
    // tm counts years from 1900 and months from 0, so tm_year 100 and tm_mon 0 become 2000 and 1.
    // Weekdays start at Sunday = 0 in both.
    time.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
    time.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
    time.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    time.wDay = static_cast<uint16_t>(tm.tm_mday);
    time.wHour = static_cast<uint16_t>(tm.tm_hour);
    time.wMinute = static_cast<uint16_t>(tm.tm_min);
    time.wSecond = static_cast<uint16_t>(tm.tm_sec);
    time.wMilliseconds = static_cast<uint16_t>(clock.milliseconds);
    return time;
}

}  // namespace tessarine::hostkit
