// The simulated device's RTSP streams against ffprobe and ffmpeg: every video and audio codec over UDP
// and TCP interleaved, DESCRIBE following the parameter store, and Basic and Digest logins.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "camsim/camera.h"
#include "tool_runner.h"

namespace tessarine::camsim {
namespace {

using test::Quote;
using test::RunTool;

class CamsimRtsp : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(cam.Start(&error)) << error;
    }

    test::ToolResult Probe(const std::string& url, const std::string& transport,
                           const std::string& extra = "") {
        return RunTool(
            "ffprobe -v error -rtsp_transport " + transport + " " + extra +
            " -show_entries stream=codec_name,width,height,sample_rate,r_frame_rate,nb_read_packets"
            " -count_packets -read_intervals %+1.5 -of compact " +
            Quote(url));
    }

    Camera cam;
};

struct StreamCase {
    const char* video;
    const char* transport;
    const char* audio;  // device codec name
    const char* g711Mode;
    const char* ffVideo;  // ffprobe codec names
    const char* ffAudio;
    const char* sampleRate;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.video << "/" << c.transport << "/" << c.audio
        << (std::string(c.audio) == "g711" ? c.g711Mode : "");
}

class CamsimRtspCodecs : public CamsimRtsp, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(CamsimRtspCodecs, FfprobeReadsVideoAndAudioOfTheConfiguredCodecs) {
    const StreamCase& c = GetParam();
    cam.SetParam("videoin_c0_s0_codectype", c.video);
    cam.SetParam("videoin_c0_s0_resolution", "320x240");
    cam.SetParam("audioin_c0_s0_codectype", c.audio);
    cam.SetParam("audioin_c0_s0_g711_mode", c.g711Mode);
    auto r = Probe(cam.RtspLoginUrl("live.sdp"), c.transport);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string video = std::string("stream|codec_name=") + c.ffVideo + "|width=320|height=240|";
    EXPECT_NE(r.output.find(video), std::string::npos) << r.output;
    const std::string audio =
        std::string("stream|codec_name=") + c.ffAudio + "|sample_rate=" + c.sampleRate + "|";
    EXPECT_NE(r.output.find(audio), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("nb_read_packets=0"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("nb_read_packets=N/A"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    EveryCodecAndTransport, CamsimRtspCodecs,
    ::testing::Values(StreamCase{"h264", "udp", "g711", "pcmu", "h264", "pcm_mulaw", "8000"},
                      StreamCase{"h264", "tcp", "aac4", "pcmu", "h264", "aac", "16000"},
                      StreamCase{"mpeg4", "udp", "g726", "pcmu", "mpeg4", "adpcm_g726le", "8000"},
                      StreamCase{"mpeg4", "tcp", "g711", "pcma", "mpeg4", "pcm_alaw", "8000"},
                      StreamCase{"mjpeg", "udp", "aac4", "pcmu", "mjpeg", "aac", "16000"},
                      StreamCase{"mjpeg", "tcp", "g726", "pcmu", "mjpeg", "adpcm_g726le", "8000"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) {
        std::string name =
            std::string(info.param.video) + "_" + info.param.transport + "_" + info.param.audio;
        if (std::string(info.param.audio) == "g711")
            name += info.param.g711Mode;
        return name;
    });

TEST_F(CamsimRtsp, SetparamChangesWhatTheNextDescribeServes) {
    const std::string url = cam.RtspLoginUrl("live.sdp");
    auto before = Probe(url, "tcp", "-select_streams v");
    EXPECT_NE(before.output.find("codec_name=h264|width=640|height=480|r_frame_rate=25/1"), std::string::npos)
        << before.output;
    auto set =
        RunTool("curl -s -u root:camsim " +
                Quote(cam.HttpUrl("/cgi-bin/admin/setparam.cgi?videoin_c0_s0_codectype=mjpeg"
                                  "&videoin_c0_s0_resolution=176x144&videoin_c0_s0_mjpeg_maxframe=10")));
    EXPECT_EQ(set.output,
              "videoin_c0_s0_codectype='mjpeg'\r\nvideoin_c0_s0_resolution='176x144'\r\n"
              "videoin_c0_s0_mjpeg_maxframe='10'\r\n");
    auto after = Probe(url, "tcp", "-select_streams v");
    EXPECT_NE(after.output.find("codec_name=mjpeg|width=176|height=144|r_frame_rate=10/1"), std::string::npos)
        << after.output;
}

TEST_F(CamsimRtsp, EveryStreamHasItsOwnAccessName) {
    auto second = Probe(cam.RtspLoginUrl("live2.sdp"), "udp", "-select_streams v");
    EXPECT_NE(second.output.find("codec_name=mpeg4|width=320|height=240"), std::string::npos)
        << second.output;
    auto third = Probe(cam.RtspLoginUrl("live3.sdp"), "udp", "-select_streams v");
    EXPECT_NE(third.output.find("codec_name=mjpeg|width=176|height=144"), std::string::npos) << third.output;
    auto none = Probe(cam.RtspLoginUrl("live9.sdp"), "udp");
    EXPECT_NE(none.exitCode, 0);
}

TEST(CamsimVideoServerRtsp, EachInputHasItsStreamsWithNamedSizes) {
    CameraOptions options;
    options.profile = "videoserver";
    Camera server(options);
    ASSERT_TRUE(server.Start());
    server.SetParam("videoin_c2_s0_resolution", "QCIF");
    auto r = test::RunTool(
        "ffprobe -v error -rtsp_transport tcp -select_streams v -show_entries "
        "stream=codec_name,width,height -of compact " +
        test::Quote(server.RtspLoginUrl("live3s1.sdp")));
    EXPECT_NE(r.output.find("stream|codec_name=h264|width=176|height=144"), std::string::npos) << r.output;
}

TEST_F(CamsimRtsp, LoginsAsTheDeviceSettingsSay) {
    // Out of the box the device asks for a login.
    EXPECT_EQ(cam.Param("network_rtsp_authmode"), "digest");
    auto anonymous = Probe(cam.RtspUrl("live.sdp"), "tcp");
    EXPECT_NE(anonymous.exitCode, 0);
    EXPECT_NE(anonymous.output.find("401"), std::string::npos) << anonymous.output;
    for (const char* mode : {"basic", "digest"}) {
        cam.SetParam("network_rtsp_authmode", mode);
        cam.ClearRtspRequests();
        const std::string good = cam.RtspLoginUrl("live.sdp");
        const std::string bad = "rtsp://root:nope@127.0.0.1:" + std::to_string(cam.RtspPort()) + "/live.sdp";
        auto ok = Probe(good, "tcp", "-select_streams v");
        EXPECT_EQ(ok.exitCode, 0) << mode << ": " << ok.output;
        EXPECT_NE(ok.output.find("codec_name=h264"), std::string::npos) << mode << ": " << ok.output;
        auto refused = Probe(bad, "tcp");
        EXPECT_NE(refused.exitCode, 0) << mode;
        EXPECT_NE(refused.output.find("401"), std::string::npos) << mode << ": " << refused.output;
        bool sawChallenge = false;
        for (const auto& r : cam.RtspRequests(true))
            sawChallenge |= r.method == "DESCRIBE" && r.status == 401;
        EXPECT_TRUE(sawChallenge) << mode;
    }
    cam.SetParam("network_rtsp_authmode", "disable");
    auto open = Probe(cam.RtspUrl("live.sdp"), "tcp", "-select_streams v");
    EXPECT_EQ(open.exitCode, 0) << open.output;
}

TEST_F(CamsimRtsp, RtspLogHoldsTheRequestsInOrder) {
    auto r = Probe(cam.RtspLoginUrl("live.sdp"), "tcp", "-allowed_media_types video");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(cam.WaitForRtspRequests(
        [](const std::vector<RtspRequest>& log) { return !log.empty() && log.back().method == "TEARDOWN"; },
        std::chrono::seconds(10)));
    std::vector<std::string> methods;
    std::string transport;
    for (const auto& req : cam.RtspRequests()) {
        methods.push_back(req.method);
        if (req.method == "SETUP")
            transport = req.transport;
    }
    EXPECT_EQ(methods, (std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "TEARDOWN"}));
    EXPECT_NE(transport.find("RTP/AVP/TCP"), std::string::npos) << transport;
    // The first, unauthenticated DESCRIBE is kept apart from the requests acted on.
    const auto all = cam.RtspRequests(true);
    ASSERT_EQ(all.size(), methods.size() + 1);
    EXPECT_EQ(all[1].method, "DESCRIBE");
    EXPECT_EQ(all[1].status, 401);
    EXPECT_FALSE(all[1].authorized);
}

}  // namespace
}  // namespace tessarine::camsim
