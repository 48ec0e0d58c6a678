/*
 * Exercises the base class of the camera channels through a small subclass whose worker only
 * waits, so that parameter changes, log messages and thread handling can be checked without video.
 * A test builds a channel on the fixture's fake driver and sink, drives it, and then reads the
 * driver's records or the subclass's counters. The channels are local to the test bodies, so they
 * stop their workers before the fixture's driver and sink are destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "support/fake_driver.h"
#include "support/fake_host.h"
#include "video/base_camera_channel.h"

namespace tessarine::test {
namespace {

// A channel whose worker waits for the stop event (or ignores it, when told to).
class TestChannel : public velmora::CBaseCameraChannel {
  public:
    using CBaseCameraChannel::CBaseCameraChannel;
    // Stop must come here: once this destructor has finished, the counters and the Run override
    // that the worker uses are gone.
    ~TestChannel() override { Stop(); }

    uint32_t Run() override {
        ++runs;
        // Nothing sets the local event, so this wait ends only when the thread is terminated.
        if (ignoreStop) {
            velmora::CManualEvent never;
            never.Wait(velmora::platform::kInfinite);
        }
        StopEvent().Wait(velmora::platform::kInfinite);
        return 0;
    }
    void OnStopRequested() override { ++stopRequests; }

    using CBaseCameraChannel::ChangeEvent;
    std::atomic<int> runs{0};
    std::atomic<int> stopRequests{0};
    // Not atomic, so it is written only while no worker runs, before Start.
    bool ignoreStop = false;
};

class BaseCameraChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        driver.device.host = "10.0.0.7";
        driver.device.connectionTimeout = 100;
    }
    FakeDriver driver;
    FakeVideoSink sink;
};

velmora::CHANNEL_PARAMS Params(uint32_t width, uint32_t height, uint32_t interval) {
    velmora::CHANNEL_PARAMS p;
    p.width = width;
    p.height = height;
    p.frameInterval = interval;
    return p;
}

// A change stays pending until CheckParamsChanged applies it, and a newer one replaces it:
// 1280x720 wins over 320x240. The first Wait(0) consumes the event, so the second fails. The
// interval stays 40, which leaves only the resolution flag in the result.
TEST_F(BaseCameraChannelTest, OnlyTheLastOfTwoChangesIsAppliedAndTheWorkerIsWokenOnce) {
    TestChannel channel(0, &driver, &sink);
    ASSERT_TRUE(channel.Start(Params(640, 480, 40)));
    const uint32_t first[3] = {320, 240, 40};
    const uint32_t second[3] = {1280, 720, 40};
    EXPECT_TRUE(channel.SetVideoParams(first));
    EXPECT_TRUE(channel.SetVideoParams(second));
    EXPECT_TRUE(channel.ChangeEvent().Wait(0));
    EXPECT_FALSE(channel.ChangeEvent().Wait(0));
    EXPECT_EQ(channel.CheckParamsChanged(), velmora::kResolutionChanged);
    EXPECT_EQ(channel.GetParams().width, 1280u);
    EXPECT_EQ(channel.GetParams().height, 720u);
    EXPECT_EQ(channel.CheckParamsChanged(), 0u);
}

// The rate is 1000 / interval rounded to the nearest whole number: 41 gives 24.39 and 42 gives
// 23.81, both 24, so that change is reported as none. An interval of 3000 gives 0.33 and thus 0.
TEST_F(BaseCameraChannelTest, ChangesAreClassifiedByResolutionAndRoundedFrameRate) {
    struct Case {
        uint32_t fromW, fromH, fromInterval, toW, toH, toInterval, result;
    };
    const Case cases[] = {
        {640, 480, 40, 640, 480, 41, velmora::kFrameRateChanged},  // 25 -> 24 fps
        {640, 480, 41, 640, 480, 42, 0},                           // 24 -> 24 fps
        {640, 480, 40, 640, 360, 40, velmora::kResolutionChanged},
        {640, 480, 40, 320, 240, 100, velmora::kResolutionChanged | velmora::kFrameRateChanged},
        {640, 480, 0, 640, 480, 1000, 0},  // interval 0 counts as 1 fps
    };
    for (const Case& c : cases) {
        TestChannel channel(0, &driver, &sink);
        ASSERT_TRUE(channel.Start(Params(c.fromW, c.fromH, c.fromInterval)));
        const uint32_t change[3] = {c.toW, c.toH, c.toInterval};
        channel.SetVideoParams(change);
        EXPECT_EQ(channel.CheckParamsChanged(), c.result) << c.fromInterval << " -> " << c.toInterval;
    }
    EXPECT_EQ(velmora::FrameRateOf(40), 25u);
    EXPECT_EQ(velmora::FrameRateOf(0), 1u);
    EXPECT_EQ(velmora::FrameRateOf(3000), 0u);
}

// Seven calls to SetCameraState make four records, because a call that repeats the current state
// logs nothing. The channel state at the moment of going offline selects text and level:
// kChannelStopped gives level 3, while the earlier state 1 gives a failure at level 1.
TEST_F(BaseCameraChannelTest, OnlineAndOfflineAreReportedOncePerChange) {
    TestChannel channel(0, &driver, &sink);
    channel.SetCameraState(false);  // already offline
    EXPECT_TRUE(driver.Records().empty());
    channel.SetCameraState(true);
    channel.SetCameraState(true);
    channel.SetState(1);
    channel.SetCameraState(false);
    channel.SetCameraState(false);
    channel.SetCameraState(true);
    channel.SetState(velmora::kChannelStopped);
    channel.SetCameraState(false);
    const auto records = driver.Records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].text, "velmora::CBaseCameraChannel::SetCameraState: Camera 10.0.0.7 is online");
    EXPECT_EQ(records[0].level, 3u);
    EXPECT_EQ(records[1].text,
              "velmora::CBaseCameraChannel::SetCameraState: Camera 10.0.0.7 is offline or failed");
    EXPECT_EQ(records[1].level, 1u);
    EXPECT_EQ(records[3].text,
              "velmora::CBaseCameraChannel::SetCameraState: Camera 10.0.0.7 is offline. Channel was stopped");
    EXPECT_EQ(records[3].level, 3u);
}

// With a channelCount of 2 the text says video-server and adds the number given to the
// constructor, here 1.
TEST_F(BaseCameraChannelTest, ALostSignalOnAVideoServerNamesTheChannel) {
    driver.channelCount = 2;
    TestChannel channel(1, &driver, &sink);
    channel.SetCameraState(true);
    channel.SetState(velmora::kChannelSignalLost);
    channel.SetCameraState(false);
    const auto records = driver.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text,
              "velmora::CBaseCameraChannel::SetCameraState: Video-server 10.0.0.7 (channel 1) is online");
    EXPECT_EQ(
        records[1].text,
        "velmora::CBaseCameraChannel::SetCameraState: Signal was lost for video-server 10.0.0.7 (channel 1)");
    EXPECT_EQ(records[1].level, 1u);
}

// With no worker to stop, OnStopRequested is not called either.
TEST_F(BaseCameraChannelTest, StopOnANeverStartedChannelLogsNothing) {
    TestChannel channel(0, &driver, &sink);
    channel.Stop();
    EXPECT_EQ(channel.GetState(), velmora::kChannelStopped);
    EXPECT_TRUE(driver.Records().empty());
    EXPECT_EQ(channel.stopRequests, 0);
}

TEST_F(BaseCameraChannelTest, StartRestartsAndStopJoinsTheWorker) {
    TestChannel channel(0, &driver, &sink);
    ASSERT_TRUE(channel.Start(Params(640, 480, 40)));
    ASSERT_TRUE(channel.Start(Params(320, 240, 40)));  // stops the first worker first
    channel.Stop();
    // Run counts itself before it waits and Stop joins the thread, so both workers are counted by
    // now. One stop request comes from the second Start, the other from Stop.
    EXPECT_EQ(channel.runs, 2);
    EXPECT_EQ(channel.stopRequests, 2);
    EXPECT_EQ(channel.GetParams().width, 320u);
    EXPECT_EQ(channel.GetState(), velmora::kChannelStopped);
}

TEST_F(BaseCameraChannelTest, AThrowingHostSinkCountsAsARefusedFrame) {
    sink.SetMode(SinkMode::Throw);
    FakeFrameAllocator allocator;
    TestChannel channel(0, &driver, &sink);
    ip::IVideoFrame* frame = allocator.CreateVideoFrame(ip::kCodecJpeg, 16, "Tessarine");
    // The sink's exception must not leave DeliverFrame, and the refused frame is still the
    // caller's to release. A channel without a sink refuses too, even a null frame.
    EXPECT_FALSE(channel.DeliverFrame(frame));
    allocator.ReleaseVideoFrame(frame);
    TestChannel withoutSink(0, &driver, nullptr);
    EXPECT_FALSE(withoutSink.DeliverFrame(nullptr));
}

TEST_F(BaseCameraChannelTest, AWorkerThatIgnoresStopIsEndedAfterTwiceTheConnectionTimeout) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "thread cancellation is not supported under ThreadSanitizer";
#endif
    TestChannel channel(0, &driver, &sink);
    channel.ignoreStop = true;
    ASSERT_TRUE(channel.Start(Params(640, 480, 40)));
    channel.Stop();  // waits 200 ms, then terminates the worker
    EXPECT_EQ(channel.GetState(), velmora::kChannelStopped);
    // Cleared before the restart, or the new worker would ignore the stop as well. The terminated
    // worker was already counted, which makes two runs.
    channel.ignoreStop = false;
    ASSERT_TRUE(channel.Start(Params(640, 480, 40)));  // and the channel starts again
    channel.Stop();
    EXPECT_EQ(channel.runs, 2);
}

}  // namespace
}  // namespace tessarine::test
