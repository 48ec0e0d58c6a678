/*
 * Checks the platform clock: the current time as a FILETIME, conversion to and from SYSTEMTIME,
 * refusal of impossible dates, and the millisecond counters. Nothing is compared with a fixed
 * "now"; the current time is held between two readings of the system clock.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

namespace platform = velmora::platform;

// 1970-01-01 in units of 100 ns since 1601-01-01: 134774 days * 86400 s * 10,000,000.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;

// time() reads the kernel's coarse clock, which can lag the precise one by a tick or more on a loaded
// machine; bracket the call with the same clock the system uses for wall time.
uint64_t SystemClockAsFileTime(std::chrono::system_clock::time_point t) {
    // Nanoseconds divided by 100 are FILETIME units, and the fraction is dropped.
    const auto ticks =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() / 100;
    return static_cast<uint64_t>(ticks) + kUnixEpochFileTime;
}

TEST(ClockTest, FileTimeCountsFrom1601InUtc) {
    const uint64_t before = SystemClockAsFileTime(std::chrono::system_clock::now());
    const uint64_t now = platform::GetSystemTimeAsFileTime();
    const uint64_t after = SystemClockAsFileTime(std::chrono::system_clock::now());
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

struct Conversion {
    uint64_t fileTime;
    SYSTEMTIME st;
};

TEST(ClockTest, FileTimeConvertsToSystemTimeAndBack) {
    // SYSTEMTIME puts the weekday third, before the day, with Sunday as 0. Each file time is a
    // multiple of 10,000, a whole number of milliseconds, so the way back loses nothing.
    const Conversion cases[] = {
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},                            // a Monday
        {kUnixEpochFileTime, {1970, 1, 4, 1, 0, 0, 0, 0}},           // a Thursday
        {133536836967890000ull, {2024, 2, 4, 29, 12, 34, 56, 789}},  // a leap day, Thursday
        {125911583999990000ull, {1999, 12, 5, 31, 23, 59, 59, 999}},
    };
    for (const auto& c : cases) {
        SYSTEMTIME st{};
        ASSERT_TRUE(platform::FileTimeToSystemTime(c.fileTime, &st)) << c.fileTime;
        EXPECT_EQ(st.wYear, c.st.wYear) << c.fileTime;
        EXPECT_EQ(st.wMonth, c.st.wMonth) << c.fileTime;
        EXPECT_EQ(st.wDayOfWeek, c.st.wDayOfWeek) << c.fileTime;
        EXPECT_EQ(st.wDay, c.st.wDay) << c.fileTime;
        EXPECT_EQ(st.wHour, c.st.wHour) << c.fileTime;
        EXPECT_EQ(st.wMinute, c.st.wMinute) << c.fileTime;
        EXPECT_EQ(st.wSecond, c.st.wSecond) << c.fileTime;
        EXPECT_EQ(st.wMilliseconds, c.st.wMilliseconds) << c.fileTime;
        // Starts at 1 so that the first row, which expects 0, shows that the value was really
        // written.
        uint64_t back = 1;
        ASSERT_TRUE(platform::SystemTimeToFileTime(c.st, &back));
        EXPECT_EQ(back, c.fileTime);
    }
}

TEST(ClockTest, SystemTimeWithFieldsOutOfRangeIsRefused) {
    // Each row spoils one field from month to millisecond. The last, 1600-12-31, is a real date
    // but lies before the FILETIME epoch.
    const SYSTEMTIME bad[] = {
        {2023, 2, 0, 29, 0, 0, 0, 0},  // not a leap year
        {2024, 13, 0, 1, 0, 0, 0, 0},   {2024, 0, 0, 1, 0, 0, 0, 0},   {2024, 4, 0, 31, 0, 0, 0, 0},
        {2024, 1, 0, 1, 24, 0, 0, 0},   {2024, 1, 0, 1, 0, 60, 0, 0},  {2024, 1, 0, 1, 0, 0, 60, 0},
        {2024, 1, 0, 1, 0, 0, 0, 1000}, {1600, 12, 0, 31, 0, 0, 0, 0},
    };
    for (const auto& st : bad) {
        uint64_t ft = 0;
        EXPECT_FALSE(platform::SystemTimeToFileTime(st, &ft))
            << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    }
}

TEST(ClockTest, MonotonicClockDoesNotGoBack) {
    const uint64_t a = platform::MonotonicMs();
    const uint64_t b = platform::MonotonicMs();
    EXPECT_LE(a, b);
    // The unsigned 32-bit difference stays right when the counter wraps: 5 - 0xFFFFFFFB gives 10.
    // A value behind b would give a huge number and fail.
    EXPECT_LE(static_cast<uint32_t>(platform::TimeGetTime() - static_cast<uint32_t>(b)), 60000u);
}

}  // namespace
