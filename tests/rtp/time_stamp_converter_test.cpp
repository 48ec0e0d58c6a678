#include "rtp/time_stamp_converter.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"

namespace velmora {
namespace {

constexpr uint64_t kMs = 10000;
constexpr uint64_t kStart = 133000000000000000ull;  // some day in 2022, as file time

uint64_t g_now = kStart;
uint64_t FakeClock() {
    return g_now;
}

class TimeStampConverter : public ::testing::Test {
  protected:
    void SetUp() override { g_now = kStart; }
    CTimeStampConverter converter{&FakeClock};
};

TEST_F(TimeStampConverter, FirstFrameStartsFromTheLocalClock) {
    EXPECT_EQ(converter.GetFrameTime(), 0u);
    EXPECT_EQ(converter.Convert(123456), kStart);
    EXPECT_EQ(converter.GetLead(), 0u);
}

TEST_F(TimeStampConverter, FirstHundredFramesAdvanceBy111TicksPer90kHzStep) {
    // 25 frames per second at 90 kHz; the clock runs a little slower than the camera, so the
    // frame time stays ahead of it and is not pulled back.
    uint64_t previous = converter.Convert(1000);
    for (int i = 1; i <= 100; ++i) {
        g_now += 30 * kMs;
        const uint64_t t = converter.Convert(1000 + 3600 * i);
        EXPECT_EQ(t - previous, 3600u * 111) << i;  // 39.96 ms
        previous = t;
    }
}

TEST_F(TimeStampConverter, JumpOfASecondOrMoreRestartsFromTheLocalClock) {
    converter.Convert(0);
    g_now += 40 * kMs;
    converter.Convert(3600);
    g_now += 40 * kMs;
    EXPECT_EQ(converter.Convert(3600 + 90091), g_now);  // 90091 * 111 >= 1 s
    EXPECT_EQ(converter.GetLead(), 0u);
    // Just under a second is taken as a step.
    const uint64_t before = converter.GetFrameTime();
    EXPECT_EQ(converter.Convert(3600 + 90091 + 90090), before + 90090u * 111);
}

TEST_F(TimeStampConverter, RepeatedTimeStampAddsOneMillisecondOrTakesTheClock) {
    converter.Convert(1000);
    EXPECT_EQ(converter.Convert(1000), kStart + 1 * kMs);
    EXPECT_EQ(converter.GetLead(), 1 * kMs);
    g_now += 50 * kMs;
    EXPECT_EQ(converter.Convert(900), g_now);  // older stamp, clock already later
    EXPECT_EQ(converter.GetLead(), 0u);
}

TEST_F(TimeStampConverter, AfterLearningTheClockRatioFramesFollowTheLocalClock) {
    uint32_t rtp = 0;
    converter.Convert(rtp);
    for (int i = 0; i < 200; ++i) {
        g_now += 40 * kMs;
        rtp += 3600;
        converter.Convert(rtp);
    }
    // 40 ms per 3600 ticks learnt: one more frame lands on the clock.
    g_now += 40 * kMs;
    rtp += 3600;
    EXPECT_EQ(converter.Convert(rtp), g_now);
}

TEST_F(TimeStampConverter, FrameTimeFallsBackSlowlyAfterABurst) {
    uint32_t rtp = 0;
    converter.Convert(rtp);
    for (int i = 0; i < 150; ++i) {
        g_now += 40 * kMs;
        rtp += 3600;
        converter.Convert(rtp);
    }
    // Ten frames arrive at once: the frame time runs ahead of the clock.
    for (int i = 0; i < 10; ++i)
        converter.Convert(rtp += 3600);
    const uint64_t lead = converter.GetFrameTime() - g_now;
    ASSERT_GT(lead, 250 * kMs);
    // Back to real time: the distance shrinks frame by frame and the frame time never lags.
    uint64_t distance = lead;
    for (int i = 0; i < 400 && distance > 0; ++i) {
        g_now += 40 * kMs;
        const uint64_t t = converter.Convert(rtp += 3600);
        ASSERT_GE(t, g_now);
        EXPECT_LT(t - g_now, distance) << i;
        distance = t - g_now;
    }
    EXPECT_EQ(distance, 0u);
}

TEST_F(TimeStampConverter, FrameTimesNeverLagBehindTheLocalClock) {
    // A camera whose clock is slow, with jittery delivery and a time stamp going back.
    const int64_t steps[] = {5, 80, 0, 41, 39, 200, 1, 40, 40, 10};
    uint32_t rtp = 0;
    for (int i = 0; i < 600; ++i) {
        g_now += static_cast<uint64_t>(steps[i % 10]) * kMs;
        rtp = i == 300 ? rtp - 7200 : rtp + 3000;
        EXPECT_GE(converter.Convert(rtp), g_now) << i;
    }
}

TEST_F(TimeStampConverter, ResetStartsAgainFromTheLocalClock) {
    converter.Convert(0);
    converter.Convert(3600);
    converter.Reset();
    EXPECT_EQ(converter.GetFrameTime(), 0u);
    g_now += 5 * kMs;
    EXPECT_EQ(converter.Convert(7200), g_now);
}

TEST(TimeStampConverterSystemTime, GivesTheFrameTimeOrThePresentTime) {
    CTimeStampConverter converter([] { return uint64_t{133000000000000000ull}; });
    SYSTEMTIME before{};
    converter.GetSystemTime(before);  // no frame yet: the present time
    SYSTEMTIME now{};
    platform::GetSystemTime(&now);
    EXPECT_EQ(before.wYear, now.wYear);
    converter.Convert(1);
    SYSTEMTIME frame{};
    converter.GetSystemTime(frame);
    SYSTEMTIME expected{};
    ASSERT_TRUE(platform::FileTimeToSystemTime(133000000000000000ull, &expected));
    EXPECT_EQ(frame.wYear, expected.wYear);
    EXPECT_EQ(frame.wMonth, expected.wMonth);
    EXPECT_EQ(frame.wDay, expected.wDay);
    EXPECT_EQ(frame.wHour, expected.wHour);
    EXPECT_EQ(frame.wMilliseconds, expected.wMilliseconds);
}

}  // namespace
}  // namespace velmora
