/*
 * Tests time stamps held in file time ticks and the elapsed milliseconds computed from them, for
 * times in the past, in the future and very far back.
 */
#include "runtime/time_stamp.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace {

using velmora::CTime;
constexpr uint64_t kTicksPerMs = velmora::platform::kFileTimeTicksPerMs;

TEST(TimeStampTest, NewValueIsNow) {
    const uint64_t before = CTime::Now();
    CTime t;
    const uint64_t after = CTime::Now();
    EXPECT_GE(t.Get(), before);
    EXPECT_LE(t.Get(), after);
    EXPECT_LT(t.GetElapsedMs(), 60000u);
}

TEST(TimeStampTest, ElapsedOfATimeInThePastCountsMilliseconds) {
    CTime t;
    t.Set(CTime::Now() - 5000 * kTicksPerMs);
    const uint32_t elapsed = t.GetElapsedMs();
    EXPECT_GE(elapsed, 5000u);
    // The extra minute allows for a slow test machine.
    EXPECT_LT(elapsed, 65000u);
    t.Update();
    EXPECT_LT(t.GetElapsedMs(), 5000u);
}

TEST(TimeStampTest, ElapsedOfATimeInTheFutureIsZero) {
    CTime t;
    t.Set(CTime::Now() + 3600000 * kTicksPerMs);
    EXPECT_EQ(t.GetElapsedMs(), 0u);
    // Ten seconds ahead: the difference must give 0 and not wrap to a huge unsigned value.
    EXPECT_EQ(CTime::GetElapsedMs(CTime::Now() + 10 * kTicksPerMs * 1000), 0u);
    EXPECT_EQ(CTime::GetElapsedMs(UINT64_MAX), 0u);
}

TEST(TimeStampTest, ElapsedIsTruncatedTo32Bits) {
    // File time 0 lies more than 2^32 ms back; the count wraps as a 32-bit value.
    const uint64_t now = CTime::Now();
    const uint32_t elapsed = CTime::GetElapsedMs(0);
    // Unsigned subtraction gives the right small distance even if the 32-bit value wrapped between
    // the two readings.
    EXPECT_LE(static_cast<uint32_t>(elapsed - static_cast<uint32_t>(now / kTicksPerMs)), 60000u);
}

}  // namespace
