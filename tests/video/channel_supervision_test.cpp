// Supervision of a running RTSP video channel: lost signal and recovery, a broken session, a
// device that refuses every configuration, and picture changes while streaming. The channel runs
// in process with one-second device time-outs, so each case takes seconds, not minutes.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "scripted_camera.h"
#include "support/fake_driver.h"
#include "support/fake_host.h"
#include "support/host_dir.h"
#include "video/h264_channel_rtsp.h"

namespace tessarine::test {
namespace {

// Polls a condition for up to 30 s; the channel's own waits are at most a few seconds.
template <class Condition>
bool Eventually(Condition condition) {
    for (int i = 0; i < 600; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

class ChannelSupervisionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        hostDir = UseHostDirectory();
        driver.device.host = "127.0.0.1";
        driver.device.port = camera.http.Port();
        driver.device.connectionTimeout = 1000;
        driver.device.dataTimeout = 1000;
        driver.allocator = &allocator;
        driver.parameters = {
            {1, "0"}, {3, std::to_string(camera.rtsp.Port())}, {6, "1"}, {14, "1;/video.mjpg;live.sdp"}};
        camera.Loop();
    }
    void TearDown() override {
        channel.reset();
        EXPECT_TRUE(allocator.ExpectAllFramesReleased());
    }

    void UseInterleaved() {
        std::ofstream(hostDir + "Tessarine.xml")
            << "<Configuration><Default><RTPMode>RTPOVERRTSP</RTPMode></Default></Configuration>";
    }

    void Start() {
        channel = std::make_unique<velmora::CH264ChannelRTSP>(0, &driver, &sink);
        velmora::CHANNEL_PARAMS p;
        p.width = 640;
        p.height = 480;
        p.frameInterval = 40;
        p.quality = 50;
        ASSERT_TRUE(channel->Start(p));
    }

    bool FramesGrowBy(size_t count) {
        const size_t target = sink.FrameCount() + count;
        return sink.WaitForFrames(target);
    }

    size_t Count(const std::string& text) {
        size_t n = 0;
        for (const auto& r : driver.Records())
            n += r.text.find(text) != std::string::npos;
        return n;
    }

    void Change(uint32_t width, uint32_t height, uint32_t interval) {
        const uint32_t change[3] = {width, height, interval};
        channel->SetVideoParams(change);
    }

    std::string hostDir;
    ScriptedCamera camera{kH264};
    FakeDriver driver;
    FakeFrameAllocator allocator;
    FakeVideoSink sink;
    std::unique_ptr<velmora::CH264ChannelRTSP> channel;
};

TEST_F(ChannelSupervisionTest, ASilentCameraLosesTheSignalAndStreamingResumesByItself) {
    Start();
    ASSERT_TRUE(FramesGrowBy(10));
    EXPECT_EQ(channel->GetState(), velmora::kChannelRunning);

    camera.Pause();
    ASSERT_TRUE(sink.WaitForSignalLost(1));
    EXPECT_EQ(channel->GetState(), velmora::kChannelSignalLost);
    // The host hears of the loss first, then the log records it.
    EXPECT_TRUE(Eventually([&] {
        return driver.Logged(
            "velmora::CBaseCameraChannel::SetCameraState: Signal was lost for camera 127.0.0.1",
            velmora::kLogFailure);
    }));
    // The channel keeps restarting the session meanwhile.
    EXPECT_TRUE(camera.rtsp.WaitFor("DESCRIBE", 2));

    camera.Resume();
    ASSERT_TRUE(FramesGrowBy(10));
    EXPECT_TRUE(Eventually([&] { return channel->GetState() == velmora::kChannelRunning; }));
    EXPECT_EQ(Count("Camera 127.0.0.1 is online"), 2u);
    EXPECT_EQ(Count("Signal was lost"), 1u);  // reported once per change
}

TEST_F(ChannelSupervisionTest, AClosedRtspConnectionEndsTheSessionAndANewOneStarts) {
    Start();
    ASSERT_TRUE(FramesGrowBy(10));
    camera.rtsp.CloseConnection();  // the next keep-alive fails
    ASSERT_TRUE(camera.rtsp.WaitFor("DESCRIBE", 2));
    ASSERT_TRUE(FramesGrowBy(10));
    EXPECT_TRUE(Eventually([&] { return channel->GetState() == velmora::kChannelRunning; }));
}

TEST_F(ChannelSupervisionTest, AnInterleavedRtcpByeEndsTheSessionAndANewOneStarts) {
    UseInterleaved();
    Start();
    ASSERT_TRUE(FramesGrowBy(10));
    // RTCP on the interleaved channel 1: a BYE of SSRC 0x01020304.
    const std::string bye = {'$', 1, 0, 8, static_cast<char>(0x81), static_cast<char>(203), 0, 1, 1, 2, 3, 4};
    camera.rtsp.Push(bye);
    ASSERT_TRUE(camera.rtsp.WaitFor("TEARDOWN", 1));
    ASSERT_TRUE(camera.rtsp.WaitFor("DESCRIBE", 2));
    ASSERT_TRUE(FramesGrowBy(10));
}

TEST_F(ChannelSupervisionTest, ACameraThatRefusesEveryConfigurationNeverStartsASessionAndIsRetried) {
    camera.SetConfigReply("videoin_c0_s0_codectype=ERR_INVALID\r\n");
    Start();
    // The video mode is read once; then four configurations per attempt.
    ASSERT_TRUE(camera.http.WaitForRequests(1 + 4 * 2));
    const auto requests = camera.http.Requests();
    EXPECT_EQ(requests[0].target, "/cgi-bin/admin/getparam.cgi?videoin_c0_options");
    for (uint32_t stream = 0; stream < 4; ++stream)
        EXPECT_NE(
            requests[1 + stream].target.find("videoin_c0_s" + std::to_string(stream) + "_codectype=h264"),
            std::string::npos)
            << requests[1 + stream].target;
    EXPECT_EQ(requests[5].target, requests[1].target);
    EXPECT_TRUE(camera.rtsp.Requests().empty());
    EXPECT_NE(channel->GetState(), velmora::kChannelRunning);
}

TEST_F(ChannelSupervisionTest, PictureChangesAreSentWhileStreamingAndRestartOnlyWhenAccepted) {
    Start();
    ASSERT_TRUE(FramesGrowBy(10));
    const size_t cgiBefore = camera.http.Requests().size();
    const std::string firstTransport = camera.rtsp.Requests("SETUP")[0].Header("Transport");

    // A new resolution: the device is asked, accepts, and the session restarts on the same ports.
    Change(320, 240, 40);
    ASSERT_TRUE(camera.rtsp.WaitFor("DESCRIBE", 2));
    EXPECT_TRUE(driver.Logged("!CRIA-CFIA! - Resolution is changed (320x240)!", velmora::kLogInfo));
    EXPECT_TRUE(
        driver.Logged("!CRIA-CFIA! - Settings were applied OK "
                      "(/cgi-bin/admin/setparam.cgi?&videoin_c0_s0_resolution=320x240)",
                      velmora::kLogInfo));
    const auto cgi = camera.http.Requests();
    ASSERT_EQ(cgi.size(), cgiBefore + 1);
    EXPECT_EQ(cgi.back().target, "/cgi-bin/admin/setparam.cgi?&videoin_c0_s0_resolution=320x240");
    ASSERT_TRUE(camera.rtsp.WaitFor("SETUP", 2));
    EXPECT_EQ(camera.rtsp.Requests("SETUP")[1].Header("Transport"), firstTransport);
    ASSERT_TRUE(FramesGrowBy(10));

    // The same values again: nothing to send, the session restarts anyway.
    Change(320, 240, 40);
    ASSERT_TRUE(camera.rtsp.WaitFor("DESCRIBE", 3));
    EXPECT_TRUE(
        driver.Logged("!CRIA-CFIA! - Resolution and frame rate is the same, changes are not required"));
    EXPECT_EQ(camera.http.Requests().size(), cgiBefore + 1);
    ASSERT_TRUE(FramesGrowBy(10));

    // A frame-rate change the device refuses: logged, and the stream goes on as it was.
    camera.SetConfigReply("ERR_INVALID\r\n");
    Change(320, 240, 100);
    ASSERT_TRUE(Eventually(
        [&] { return driver.Logged("!CRIA-CFIA! - Response is invalid!", velmora::kLogFailure); }));
    EXPECT_TRUE(driver.Logged("!CRIA-CFIA! - Framerate is changed (10 fps)!"));
    EXPECT_EQ(camera.http.Requests().back().target,
              "/cgi-bin/admin/setparam.cgi?&videoin_c0_s0_h264_maxframe=10");
    ASSERT_TRUE(FramesGrowBy(10));
    EXPECT_EQ(camera.rtsp.Requests("DESCRIBE").size(), 3u);
}

}  // namespace
}  // namespace tessarine::test
