#include "rtp/time_stamp_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// A camera at 25 frames per second whose frames are held up by a network stall now and then:
// the frames of the stall arrive at once when it ends, then on time again.
class StalledCamera : public TimeStampConverter {
  protected:
    // Frames on time for `ms`, each checked never to lag; returns the largest lead seen.
    uint64_t OnTime(uint64_t ms) {
        uint64_t largest = 0;
        for (uint64_t t = 0; t < ms; t += 40) {
            g_now += 40 * kMs;
            const uint64_t frame = converter.Convert(rtp += 3600);
            EXPECT_GE(frame, g_now);
            largest = std::max(largest, frame - g_now);
        }
        return largest;
    }
    // No frame for `ms`; then the frames captured meanwhile, all at once.
    void Stall(uint64_t ms) {
        g_now += ms * kMs;
        for (uint64_t t = 40; t <= ms; t += 40)
            converter.Convert(rtp += 3600);
    }
    uint64_t Lead() const { return converter.GetFrameTime() - g_now; }

    uint32_t rtp = 0;
};

TEST_F(StalledCamera, FrameTimeFallsBackToTheClockAfterAStall) {
    // Stalls shorter than the 250 ms past which a lead was corrected before, and longer.
    for (uint64_t stall : {80u, 150u, 240u, 300u, 600u}) {
        SCOPED_TRACE(stall);
        g_now = kStart;
        converter.Reset();
        converter.Convert(rtp);
        OnTime(6000);  // clock rates learnt
        ASSERT_LE(Lead(), 1 * kMs);
        Stall(stall);
        EXPECT_GE(Lead(), stall / 2 * kMs);  // the burst runs ahead of the clock
        // and falls back by a tenth of each step.
        const uint64_t largest = OnTime(stall * 10 + 1000);
        EXPECT_LE(largest, stall * kMs);
        EXPECT_LE(Lead(), 1 * kMs);
    }
}

TEST_F(StalledCamera, RepeatedStallsDoNotAddUp) {
    converter.Convert(rtp);
    OnTime(6000);
    const uint64_t stalls[] = {150, 300, 150, 300, 150, 300, 150, 300};
    for (uint64_t stall : stalls) {
        Stall(stall);
        EXPECT_LE(OnTime(4000), stall * kMs);
        EXPECT_LE(Lead(), 1 * kMs) << stall;
    }
}

TEST_F(StalledCamera, LateFramesThatCatchUpBeforeTheRatesAreLearnt) {
    // During the first 100 frames no correction is made; the lead left by a stall there is
    // taken off once the rates are learnt.
    converter.Convert(rtp);
    OnTime(1000);
    Stall(200);
    OnTime(6000);
    EXPECT_LE(Lead(), 1 * kMs);
}

TEST_F(TimeStampConverter, AudioClockRatesStepByTheFrameDuration) {
    struct Case {
        uint32_t hz;
        uint32_t ticks;     // samples per frame
        uint64_t expected;  // 100-ns units
    };
    const Case cases[] = {
        {48000, 1024, 213333}, {44100, 1024, 232200}, {8000, 2080, 2600000}, {16000, 320, 200000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        converter.Reset();
        converter.SetClockRate(c.hz);
        uint32_t rtp = 77;
        uint64_t previous = converter.Convert(rtp);
        for (int i = 0; i < 20; ++i) {
            const uint64_t t = converter.Convert(rtp += c.ticks);  // all at once: no clock to follow
            EXPECT_EQ(t - previous, c.expected) << i;
            previous = t;
        }
    }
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
