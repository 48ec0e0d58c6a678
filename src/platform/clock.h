#pragma once

// System time as file time (100-nanosecond intervals since 1 January 1601, UTC), its conversion to and
// from SYSTEMTIME, and the monotonic millisecond clock.

#include <cstdint>

#include "tessarine/types.h"

namespace velmora::platform {

inline constexpr uint64_t kFileTimeTicksPerSecond = 10000000;
inline constexpr uint64_t kFileTimeTicksPerMs = 10000;
// Seconds from 1601-01-01 to 1970-01-01.
inline constexpr uint64_t kFileTimeUnixEpochSeconds = 11644473600ull;

// The present time as file time; 0 when the clock cannot be read.
uint64_t GetSystemTimeAsFileTime();

// The present time as SYSTEMTIME.
void GetSystemTime(SYSTEMTIME* st);

// False when the file time lies beyond year 30827 (the range of SYSTEMTIME).
bool FileTimeToSystemTime(uint64_t fileTime, SYSTEMTIME* st);

// False when a field is out of range (month 1-12, the day within its month, hour 0-23, minute and
// second 0-59, milliseconds 0-999, year 1601-30827). The day of the week is ignored.
bool SystemTimeToFileTime(const SYSTEMTIME& st, uint64_t* fileTime);

// Milliseconds of the monotonic clock, wrapping at 32 bits like the multimedia timer.
uint32_t TimeGetTime();

// Milliseconds of the monotonic clock, not wrapping.
uint64_t MonotonicMs();

}  // namespace velmora::platform
