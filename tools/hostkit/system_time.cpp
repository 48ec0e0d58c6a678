#include "hostkit/system_time.h"

#include <chrono>
#include <ctime>

namespace tessarine::hostkit {

SYSTEMTIME CurrentSystemTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    SYSTEMTIME time{};
    time.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
    time.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
    time.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    time.wDay = static_cast<uint16_t>(tm.tm_mday);
    time.wHour = static_cast<uint16_t>(tm.tm_hour);
    time.wMinute = static_cast<uint16_t>(tm.tm_min);
    time.wSecond = static_cast<uint16_t>(tm.tm_sec);
    time.wMilliseconds = static_cast<uint16_t>(ms);
    return time;
}

}  // namespace tessarine::hostkit
