/*
 * Runs the video capture class directly, without loading the library, against channels that record
 * their calls. Each test builds a capture over the fixture's creator, starts channels by index,
 * and then compares the shared counters or the newest channel with what should have reached it.
 * The capture owns the channels it was given and must be destroyed before the fixture's log, which
 * holds because it is local to the test body.
 */
#include <gtest/gtest.h>

#include "driver/ip_video_capture.h"
#include "recording_channel.h"
#include "support/fake_host.h"

namespace tessarine::test {
namespace {

class VideoCaptureTest : public ::testing::Test {
  protected:
    ChannelLog channels;
    RecordingCreator creator{channels};
    FakeVideoSink sink;
};

TEST_F(VideoCaptureTest, StartPassesTheLow16BitsOfTheStreamSettings) {
    velmora::CIPVideoCapture capture(&creator, 1);
    // Width and interval lie above 65535 to show the cut: 70000 - 65536 = 4464 and 65576 - 65536 =
    // 40. Height and quality fit and pass unchanged.
    FakeStreamSettings settings(70000, 480, 65576, 50);
    ASSERT_TRUE(capture.StartChannel(0, &sink, &settings));
    const velmora::CHANNEL_PARAMS p = capture.GetChannelParams(0);
    EXPECT_EQ(p.width, 4464u);
    EXPECT_EQ(p.height, 480u);
    EXPECT_EQ(p.frameInterval, 40u);
    EXPECT_EQ(p.quality, 50u);
    EXPECT_EQ(p.streamPurpose, 0u);
    EXPECT_EQ(p.reserved, 0u);
}

TEST_F(VideoCaptureTest, StartingAnIndexAgainStopsAndDestroysTheFirstChannelFirst) {
    velmora::CIPVideoCapture capture(&creator, 2);
    FakeStreamSettings settings(640, 480, 40, 50);
    ASSERT_TRUE(capture.StartChannel(1, &sink, &settings));
    ASSERT_TRUE(capture.StartChannel(1, &sink, &settings));
    EXPECT_EQ(channels.created, 2);
    // Two channels were created but only the first is gone by now; the second still runs in slot 1
    // until StopChannel.
    EXPECT_EQ(channels.stopped, 1);
    EXPECT_EQ(channels.destroyed, 1);
    EXPECT_TRUE(capture.StopChannel(1));
    // The slot was emptied by the call before, so there is nothing left to stop.
    EXPECT_FALSE(capture.StopChannel(1));
    EXPECT_EQ(channels.destroyed, 2);
}

TEST_F(VideoCaptureTest, AChannelThatFailedToStartStaysInItsSlot) {
    creator.startResult = false;
    velmora::CIPVideoCapture capture(&creator, 1);
    FakeStreamSettings settings(640, 480, 40, 50);
    EXPECT_FALSE(capture.StartChannel(0, &sink, &settings));
    uint32_t state = 0, value = 7;
    // The result tells whether the slot holds a channel, not whether it runs: true here, with
    // state 3 from the failed start.
    EXPECT_TRUE(capture.GetChannelState(0, &state, &value, nullptr, 0));
    EXPECT_EQ(state, 3u);
    EXPECT_EQ(value, 0u);
}

TEST_F(VideoCaptureTest, ChangesGoToTheRunningChannelCutTo16Bits) {
    velmora::CIPVideoCapture capture(&creator, 1);
    FakeStreamSettings settings(640, 480, 40, 50);
    ASSERT_TRUE(capture.StartChannel(0, &sink, &settings));
    // 65856 in all, of which the low 16 bits are 320.
    FakePictureSize size(65536 + 320, 240);
    EXPECT_TRUE(capture.SetChannelVideoParams(0, &size, 100));
    EXPECT_EQ(creator.last->lastChange, (std::vector<uint32_t>{320, 240, 100}));
    uint32_t state = 9;
    EXPECT_TRUE(capture.GetChannelState(0, &state, nullptr, nullptr, 0));
    EXPECT_EQ(state, 0u);
}

TEST_F(VideoCaptureTest, DestructionStopsEveryChannel) {
    {
        velmora::CIPVideoCapture capture(&creator, 3);
        FakeStreamSettings settings(640, 480, 40, 50);
        capture.StartChannel(0, &sink, &settings);
        capture.StartChannel(2, &sink, &settings);
    }
    // Slot 1 was never started, so the destructor has to pass over an empty slot between two used
    // ones.
    EXPECT_EQ(channels.stopped, 2);
    EXPECT_EQ(channels.destroyed, 2);
}

}  // namespace
}  // namespace tessarine::test
