// The video channels through the exports against the simulated camera (tools/camsim), which
// applies what the driver sets: the device starts out configured otherwise, and the frames the
// host gets show the codec and the picture size the driver asked for. The CGI requests the
// device logged are exactly the driver's configuration.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "camsim/camera.h"
#include "channel_host.h"
#include "process_probe.h"
#include "scripted_camera.h"
#include "support/camsim_fixture.h"
#include "support/camsim_session_end.h"

namespace tessarine::test {
namespace {

class CamsimChannel : public CamsimFixture<ChannelHost> {
  protected:
    // Decodes the frames the host kept with ffmpeg; its complaints, or "".
    std::string DecodeErrors(const std::vector<VideoFrameRecord>& frames, const std::string& format) {
        const std::string file = hostDir + "delivered." + format;
        if (!WriteFrames(frames, file))
            return "cannot write " + file;
        std::string errors;
        CommandOutput("ffmpeg -nostdin -v error -f " + format + " -i '" + file + "' -f null -", &errors);
        return errors;
    }
};

TEST_F(CamsimChannel, H264OverRtspAsTheDriverConfiguredIt) {
    cam.SetParam("videoin_c0_s0_codectype", "mjpeg");
    cam.SetParam("videoin_c0_s0_resolution", "320x240");
    host.Configure(ip::kStreamTypeH264, cam.HttpPort(), cam.RtspPort(),
                   "1;/video.mjpg;live.sdp!live2.sdp!live3.sdp");
    host.sink.SetKeepBytes(true);
    ASSERT_TRUE(host.Open());
    ASSERT_TRUE(host.Start());
    ASSERT_TRUE(host.sink.WaitForFrames(25, std::chrono::seconds(40))) << host.sink.FrameCount();
    EXPECT_EQ(host.State(), ip::kVideoStateRunning);
    EXPECT_TRUE(host.Stop());
    EXPECT_TRUE(host.allocator.ExpectAllFramesReleased());
    EXPECT_TRUE(OwnClientPorts().empty());

    EXPECT_EQ(
        cam.RequestTargets(),
        (std::vector<std::string>{"/cgi-bin/admin/getparam.cgi?videoin_c0_options", kH264.configureRequest}));
    EXPECT_EQ(cam.Param("videoin_c0_s0_codectype"), "h264");
    EXPECT_EQ(cam.Param("videoin_c0_s0_resolution"), "640x480");
    EXPECT_EQ(cam.Param("videoin_c0_s0_h264_qvalue"), "26");
    EXPECT_TRUE(cam.WaitForRtspRequests(
        [](const auto& log) { return !log.empty() && log.back().method == "TEARDOWN"; },
        std::chrono::seconds(20)));
    const auto rtsp = cam.RtspRequests();
    ASSERT_GE(rtsp.size(), 4u);
    EXPECT_EQ(rtsp[0].method, "DESCRIBE");
    EXPECT_EQ(rtsp[0].uri, cam.RtspUrl("live.sdp"));
    EXPECT_EQ(rtsp[1].method, "SETUP");
    EXPECT_NE(rtsp[1].transport.find("RTP/AVP/UDP;unicast;client_port="), std::string::npos)
        << rtsp[1].transport;
    EXPECT_EQ(rtsp[2].method, "PLAY");
    // The driver answered the camera's Digest challenge and left its RTSP login on.
    const auto all = cam.RtspRequests(true);
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const auto& r) { return r.status == 401; }));
    EXPECT_EQ(cam.Param("network_rtsp_authmode"), "digest");

    const auto frames = host.sink.Frames();
    EXPECT_EQ(frames.front().codec, ip::kCodecH264Key);
    for (const auto& frame : frames) {
        EXPECT_TRUE(frame.codec == ip::kCodecH264Key || frame.codec == ip::kCodecH264);
        EXPECT_EQ(frame.width, 640u);
        EXPECT_EQ(frame.height, 480u);
    }
    ExpectRisingCaptureTimes(frames);
    EXPECT_EQ(DecodeErrors(frames, "h264"), "");
}

// The settings file's option for a device whose RTSP login the driver cannot pass turns the login
// off as the driver used to; the stream then plays without one.
TEST_F(CamsimChannel, TheSettingsOptionTurnsTheRtspLoginOffAsBefore) {
    std::ofstream(hostDir + "Tessarine.xml")
        << "<Configuration><Device address=\"127.0.0.1\" port=\"" << cam.HttpPort()
        << "\"><RTSPAuthMode>disable</RTSPAuthMode></Device></Configuration>";
    host.Configure(ip::kStreamTypeH264, cam.HttpPort(), cam.RtspPort(), "1;/video.mjpg;live.sdp");
    ASSERT_TRUE(host.Open());
    ASSERT_TRUE(host.Start());
    ASSERT_TRUE(host.sink.WaitForFrames(5, std::chrono::seconds(40))) << host.sink.FrameCount();
    EXPECT_TRUE(host.Stop());
    EXPECT_TRUE(host.allocator.ExpectAllFramesReleased());

    const std::string prefix = "/cgi-bin/admin/setparam.cgi?";
    const std::string request = kH264.configureRequest;
    EXPECT_EQ(cam.RequestTargets(),
              (std::vector<std::string>{
                  "/cgi-bin/admin/getparam.cgi?videoin_c0_options",
                  prefix + "network_rtsp_authmode=disable&" + request.substr(prefix.size())}));
    EXPECT_EQ(cam.Param("network_rtsp_authmode"), "disable");
}

TEST_F(CamsimChannel, MjpegOverHttpAsTheDriverConfiguredIt) {
    cam.SetParam("videoin_c0_s0_resolution", "320x240");
    host.Configure(ip::kStreamTypeMJPEG, cam.HttpPort(), cam.RtspPort(), "1;/video.mjpg;live.sdp", true);
    host.sink.SetKeepBytes(true);
    ASSERT_TRUE(host.Open());
    ASSERT_TRUE(host.Start());
    ASSERT_TRUE(host.sink.WaitForFrames(10, std::chrono::seconds(40))) << host.sink.FrameCount();
    EXPECT_EQ(host.State(), ip::kVideoStateRunning);
    EXPECT_TRUE(host.Stop());
    EXPECT_TRUE(host.allocator.ExpectAllFramesReleased());
    EXPECT_TRUE(WaitUntil([&] { return cam.Stats().httpStreams == 0; })) << "the picture stream stays open";

    EXPECT_EQ(
        cam.RequestTargets(),
        (std::vector<std::string>{
            "/cgi-bin/admin/getparam.cgi?videoin_c0_options",
            "/cgi-bin/admin/setparam.cgi?videoin_c0_s0_codectype=mjpeg&videoin_c0_s0_resolution=640x480&"
            "videoin_c0_s0_mjpeg_maxframe=25&videoin_c0_s0_mjpeg_quant=3&videoin_c0_s0_mjpeg_qvalue=100",
            "/video.mjpg"}));
    EXPECT_EQ(cam.Param("videoin_c0_s0_codectype"), "mjpeg");
    EXPECT_TRUE(cam.RtspRequests().empty());

    const auto frames = host.sink.Frames();
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.codec, ip::kCodecJpeg);
        EXPECT_EQ(frame.width, 640u);
        EXPECT_EQ(frame.height, 480u);
    }
    EXPECT_EQ(DecodeErrors(frames, "mjpeg"), "");
}

// A UDP session that the device ends, with RTCP BYE or by closing the RTSP connection, is set up
// again at once, as an interleaved one is: frames come back well before the data time-out (10 s)
// would have restarted it.
class CamsimSessionEnd : public CamsimChannel, public ::testing::WithParamInterface<SessionEndCase> {};

TEST_P(CamsimSessionEnd, AUdpSessionTheDeviceEndsStartsAgainBeforeTheDataTimeout) {
    using Clock = std::chrono::steady_clock;
    host.Configure(ip::kStreamTypeH264, cam.HttpPort(), cam.RtspPort(), "1;/video.mjpg;live.sdp");
    ASSERT_TRUE(host.Open());
    ASSERT_TRUE(host.Start());
    // Three seconds in, past the first keep-alive, which would notice a closed connection too.
    ASSERT_TRUE(host.sink.WaitForFrames(75, std::chrono::seconds(40))) << host.sink.FrameCount();
    ASSERT_EQ(CountPlays(cam.RtspRequests()), 1);

    const auto ended = Clock::now();
    (cam.*GetParam().end)();
    const auto dataTimeout = std::chrono::seconds(10);
    ASSERT_TRUE(cam.WaitForRtspRequests([&](const auto& log) { return CountPlays(log) >= 2; }, dataTimeout));
    const size_t before = host.sink.FrameCount();
    const auto left = dataTimeout - (Clock::now() - ended);
    ASSERT_TRUE(
        host.sink.WaitForFrames(before + 5, std::chrono::duration_cast<std::chrono::milliseconds>(left)))
        << host.sink.FrameCount();
    const auto resumed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ended);
    RecordProperty("frames_again_ms", static_cast<int>(resumed.count()));
    std::printf("frames again %lld ms after the session ended\n", static_cast<long long>(resumed.count()));
    EXPECT_EQ(host.State(), ip::kVideoStateRunning);
    EXPECT_TRUE(host.Stop());
    EXPECT_TRUE(host.allocator.ExpectAllFramesReleased());
    EXPECT_TRUE(OwnClientPorts().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, CamsimSessionEnd, ::testing::ValuesIn(kSessionEndCases), SessionEndCaseName);

}  // namespace
}  // namespace tessarine::test
