/*
 * Converts between file time, SYSTEMTIME and the system clocks by counting whole days and the
 * milliseconds within a day. The two calendar helpers count days from 1970, so the public
 * conversions shift by kDaysFrom1601To1970 on the way in and out. Wall clock time comes from
 * CLOCK_REALTIME, while the millisecond counters use CLOCK_MONOTONIC and are fit only for
 * measuring intervals.
 */
#include "platform/clock.h"

#include <time.h>

namespace velmora::platform {

namespace {

// Days between 1601-01-01 and 1970-01-01.
constexpr int64_t kDaysFrom1601To1970 = 134774;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end; January and February
    // belong to the year before.
    y -= m <= 2;
    // An era is 400 years, always 146097 days. Subtracting 399 makes the division round down for
    // negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: 1 May has month index 2, and (153 * 2 + 2) / 5 = 61, the length of March
    // and April.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. Day 0 becomes 719468, which is era 4 and day 135080 within it;
// that gives year 369, day 306 and month index 10, so 1 January 1970.
void CivilFromDays(int64_t z, int64_t* year, unsigned* month, unsigned* day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 cannot run into the next
    // year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2);
}

bool IsLeap(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table; SystemTimeToFileTime tests it before
// calling.
unsigned DaysInMonth(unsigned y, unsigned m) {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

uint64_t GetSystemTimeAsFileTime() {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0)
        return 0;
    return (static_cast<uint64_t>(ts.tv_sec) + kFileTimeUnixEpochSeconds) * kFileTimeTicksPerSecond +
           static_cast<uint64_t>(ts.tv_nsec) / 100;
}

void GetSystemTime(SYSTEMTIME* st) {
    // The fallback is the date that file time 0 converts to, a Monday.
    if (!FileTimeToSystemTime(GetSystemTimeAsFileTime(), st))
        *st = SYSTEMTIME{1601, 1, 1, 1, 0, 0, 0, 0};
}

bool FileTimeToSystemTime(uint64_t fileTime, SYSTEMTIME* st) {
    // Ticks below a millisecond are lost, so a round trip can come back up to 9999 ticks earlier.
    const uint64_t totalMs = fileTime / kFileTimeTicksPerMs;
    const uint64_t days = totalMs / 86400000;
    const uint64_t msOfDay = totalMs % 86400000;
    int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(static_cast<int64_t>(days) - kDaysFrom1601To1970, &year, &month, &day);
    if (year > 30827)
        return false;
    st->wYear = static_cast<uint16_t>(year);
    st->wMonth = static_cast<uint16_t>(month);
    st->wDay = static_cast<uint16_t>(day);
    st->wDayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
    st->wHour = static_cast<uint16_t>(msOfDay / 3600000);
    st->wMinute = static_cast<uint16_t>(msOfDay / 60000 % 60);
    st->wSecond = static_cast<uint16_t>(msOfDay / 1000 % 60);
    st->wMilliseconds = static_cast<uint16_t>(msOfDay % 1000);
    return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME& st, uint64_t* fileTime) {
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
        st.wMilliseconds > 999)
        return false;
    // Not negative, since years before 1601 were refused above; 1 January 1601 gives 0.
    const int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kDaysFrom1601To1970;
    const uint64_t ms = static_cast<uint64_t>(days) * 86400000 + st.wHour * 3600000ull +
                        st.wMinute * 60000ull + st.wSecond * 1000ull + st.wMilliseconds;
    *fileTime = ms * kFileTimeTicksPerMs;
    return true;
}

uint64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// Wraps after about 49.7 days; the unsigned 32-bit difference of two readings stays right across
// one wrap.
uint32_t TimeGetTime() {
    return static_cast<uint32_t>(MonotonicMs());
}

}  // namespace velmora::platform
