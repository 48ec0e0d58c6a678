// The CGI requests and RTSP parameters of the codec channels, from the host's stream settings.

#include <gtest/gtest.h>

#include <fstream>

#include "settings/driver_settings.h"
#include "support/fake_driver.h"
#include "support/host_dir.h"
#include "support/scripted_http_server.h"
#include "video/mpeg_channel_rtsp.h"
#include "video/vivotek_requests.h"

namespace tessarine::test {
namespace {

using velmora::VivotekCodec;
namespace Cgi = velmora::VivotekCgi;

class CodecChannelRequestsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        hostDir = UseHostDirectory();
        driver.device.host = "127.0.0.1";
        driver.parameters = {{1, "0"}, {6, "1"}};
    }
    void WriteSettings(const std::string& xml) { std::ofstream(hostDir + "Tessarine.xml") << xml; }
    // The request inputs of a channel with these stream parameters; the host parameters and the
    // settings are the test's, read as a channel reads them.
    velmora::VivotekStreamSetup At(uint32_t width, uint32_t height, uint32_t interval, uint32_t quality,
                                   uint32_t channel = 0) {
        velmora::VivotekStreamSetup setup;
        setup.channelIndex = channel;
        setup.params.width = width;
        setup.params.height = height;
        setup.params.frameInterval = interval;
        setup.params.quality = quality;
        setup.resolutionStyle = driver.GetParameterInt(velmora::ipcapture::kResolutionStyleParameter);
        setup.fieldToFrame = driver.GetParameter(velmora::ipcapture::kFieldToFrameParameter) == "1";
        setup.settings =
            velmora::Utils::ReadVideoChannelSettings(driver.GetDriverName(), driver.GetDeviceInfo(), channel);
        return setup;
    }

    std::string hostDir;
    FakeDriver driver;
};

TEST_F(CodecChannelRequestsTest, ConfigurationRequestsFollowTheRateControlOfTheSettings) {
    EXPECT_EQ(
        Cgi::ConfigureRequest(VivotekCodec::kH264, At(640, 480, 40, 50), 0),
        "/cgi-bin/admin/"
        "setparam.cgi?videoin_c0_s0_codectype=h264&videoin_c0_s0_"
        "resolution=640x480&videoin_c0_s0_h264_maxframe=25&videoin_c0_s0_h264_intraperiod=1000&videoin_c0_s0_"
        "h264_ratecontrolmode=vbr&videoin_c0_s0_h264_quant=3&videoin_c0_s0_h264_qvalue=26");

    WriteSettings(
        "<Configuration><Default><VideoChannel><QualityMode>CBR</QualityMode><MinBitrate>512000"
        "</MinBitrate><MaxBitrate>4000000</MaxBitrate></VideoChannel></Default></Configuration>");
    EXPECT_EQ(
        Cgi::ConfigureRequest(VivotekCodec::kH264, At(640, 480, 40, 50), 2),
        "/cgi-bin/admin/"
        "setparam.cgi?videoin_c0_s2_codectype=h264&videoin_c0_s2_"
        "resolution=640x480&videoin_c0_s2_h264_maxframe=25&videoin_c0_s2_h264_intraperiod=1000&videoin_c0_s2_"
        "h264_ratecontrolmode=cbr&videoin_c0_s2_h264_bitrate=2256000");

    EXPECT_EQ(
        Cgi::ConfigureRequest(VivotekCodec::kMpeg4, At(352, 240, 0, 100, 1), 0),
        "/cgi-bin/admin/"
        "setparam.cgi?videoin_c1_s0_codectype=mpeg4&videoin_c1_s0_"
        "resolution=352x240&videoin_c1_s0_mpeg4_intraperiod=1000&videoin_c1_s0_mpeg4_ratecontrolmode=cbr&"
        "videoin_c1_s0_mpeg4_bitrate=4000000");

    WriteSettings(
        "<Configuration><Default><VideoChannel><QualityMode>AUTO</QualityMode></VideoChannel></Default>"
        "</Configuration>");
    EXPECT_EQ(
        Cgi::ConfigureRequest(VivotekCodec::kMjpeg, At(640, 480, 0, 0), 1),
        "/cgi-bin/admin/"
        "setparam.cgi?videoin_c0_s1_codectype=mjpeg&videoin_c0_s1_"
        "resolution=640x480&videoin_c0_s1_mjpeg_maxframe=1&videoin_c0_s1_mjpeg_quant=1&videoin_c0_s1_mjpeg_"
        "qvalue=200");
    EXPECT_EQ(Cgi::ConfigureRequest(VivotekCodec::kH264, At(640, 480, 40, 50), 0).find("ratecontrolmode"),
              std::string::npos);
}

TEST_F(CodecChannelRequestsTest, OnlyTheSettingsOptionPutsTheRtspLoginOffInFront) {
    const std::string prefix = "/cgi-bin/admin/setparam.cgi?";
    for (VivotekCodec codec : {VivotekCodec::kH264, VivotekCodec::kMpeg4, VivotekCodec::kMjpeg}) {
        velmora::VivotekStreamSetup setup = At(640, 480, 40, 50);
        const std::string request = Cgi::ConfigureRequest(codec, setup, 1);
        EXPECT_EQ(request.find("authmode"), std::string::npos) << request;
        setup.disableRtspLogin = true;
        EXPECT_EQ(Cgi::ConfigureRequest(codec, setup, 1),
                  prefix + "network_rtsp_authmode=disable&" + request.substr(prefix.size()));
        EXPECT_EQ(Cgi::ChangeRequest(codec, setup, 1, true, true).find("authmode"), std::string::npos);
    }
}

TEST_F(CodecChannelRequestsTest, TheResolutionStyleDecidesTheResolutionParameter) {
    // Style 2 replaces width and height with a size name. A size without a name still yields the
    // parameter, with an empty value, whereas a missing style yields no parameter.
    driver.parameters[6] = "2";
    EXPECT_EQ(Cgi::ResolutionParam(At(800, 600, 40, 50), 0),
              "&videoin_c0_s0_resolution=");  // wider than D1: no name
    EXPECT_EQ(Cgi::ResolutionParam(At(704, 576, 40, 50), 3), "&videoin_c0_s3_resolution=4CIF");
    driver.parameters.erase(6);
    EXPECT_EQ(Cgi::ResolutionParam(At(704, 576, 40, 50), 0), "");
    // Without a style the whole request is empty, not merely short of its resolution, whichever
    // codec or stream is asked for.
    for (VivotekCodec codec : {VivotekCodec::kH264, VivotekCodec::kMpeg4, VivotekCodec::kMjpeg})
        for (uint32_t stream = 0; stream < 4; ++stream)
            EXPECT_EQ(Cgi::ConfigureRequest(codec, At(704, 576, 40, 50), stream), "");
}

TEST_F(CodecChannelRequestsTest, FieldToFrameOnlyForExactlyOne) {
    driver.parameters[8] = "1";
    // The ampersands on both sides pin the full name and value, and show that further parameters
    // follow.
    EXPECT_NE(Cgi::ConfigureRequest(VivotekCodec::kMpeg4, At(640, 480, 40, 50), 0)
                  .find("&videoin_c0_s0_field2frame=1&"),
              std::string::npos);
    driver.parameters[8] = "01";
    EXPECT_EQ(Cgi::ConfigureRequest(VivotekCodec::kMpeg4, At(640, 480, 40, 50), 0).find("field2frame"),
              std::string::npos);
}

TEST_F(CodecChannelRequestsTest, ChangeRequestsCarryOnlyWhatChanged) {
    // The two flags stand for resolution and frame rate. H.264 turns an interval of 0 into
    // maxframe=1; MPEG-4 leaves the rate out, so the next request ends at its question mark.
    EXPECT_EQ(Cgi::ChangeRequest(VivotekCodec::kH264, At(320, 240, 0, 50), 1, true, true),
              "/cgi-bin/admin/setparam.cgi?&videoin_c0_s1_resolution=320x240&videoin_c0_s1_h264_maxframe=1");
    EXPECT_EQ(Cgi::ChangeRequest(VivotekCodec::kMpeg4, At(320, 240, 0, 50), 0, false, true),
              "/cgi-bin/admin/setparam.cgi?");
    EXPECT_EQ(Cgi::ChangeRequest(VivotekCodec::kMjpeg, At(320, 240, 100, 50), 0, false, true),
              "/cgi-bin/admin/setparam.cgi?&videoin_c0_s0_mjpeg_maxframe=10");
    driver.parameters.erase(6);
    // A missing resolution style empties the change request as well, although the frame rate alone
    // could be expressed.
    EXPECT_EQ(Cgi::ChangeRequest(VivotekCodec::kMjpeg, At(320, 240, 100, 50), 0, true, true), "");
}

TEST_F(CodecChannelRequestsTest, RtspPortAndPathComeFromParametersThreeAndFourteen) {
    const std::string names = "4;p0!p1;r0!r1,s0!s1";
    velmora::RTSP_PARAMS parameters;
    // In the last field commas separate groups and exclamation marks the entries of a group, so
    // indices 1 and 1 pick s1 out of "s0!s1". Port 0 leads to the standard 554.
    Cgi::FillRtspLocation(0, names, 1, 1, parameters);
    EXPECT_EQ(parameters.port, 554);
    EXPECT_EQ(parameters.path, "s1");

    parameters = {};
    // The preset path shows that an index past the end of the group, here 2, leaves the path as it
    // was.
    parameters.path = "default";
    Cgi::FillRtspLocation(8554, names, 1, 2, parameters);
    EXPECT_EQ(parameters.port, 8554);
    EXPECT_EQ(parameters.path, "default");

    // Not given: the standard port, not the low bits of "not set".
    Cgi::FillRtspLocation(velmora::kParameterNotSet, names, 1, 2, parameters);
    EXPECT_EQ(parameters.port, 554);
}

TEST_F(CodecChannelRequestsTest, MjpegOverHttpConfiguresTheFirstStreamInTheDeviceStyle) {
    struct Case {
        const char* style;  // host parameter 6
        const char* fieldToFrame;
        uint32_t width, height, interval;
        std::string expected;
    };
    const std::string start = "/cgi-bin/admin/setparam.cgi?videoin_c0_s0_codectype=mjpeg";
    const std::string quality = "&videoin_c0_s0_mjpeg_quant=3&videoin_c0_s0_mjpeg_qvalue=100";
    // Interval 100 gives maxframe=10, and interval 0 leaves the rate out, unlike ConfigureRequest
    // for MJPEG. A size without a name leads to no request at all, rather than to one with an
    // empty resolution.
    const Case cases[] = {
        {"2", "", 352, 240, 0, start + "&videoin_c0_s0_resolution=CIF" + quality},
        {"2", "1", 176, 144, 100,
         start +
             "&videoin_c0_s0_field2frame=1&videoin_c0_s0_resolution=QCIF&videoin_c0_s0_mjpeg_maxframe=10" +
             quality},
        {"2", "", 800, 600, 40, ""},  // no name for it
        {"", "", 640, 480, 40, ""},   // no resolution style
    };
    for (const Case& c : cases) {
        driver.parameters[6] = c.style;
        driver.parameters[8] = c.fieldToFrame;
        EXPECT_EQ(Cgi::MjpegHttpConfigureRequest(At(c.width, c.height, c.interval, 50)), c.expected)
            << c.style << " " << c.width;
    }
}

TEST_F(CodecChannelRequestsTest, TheOlderMpeg4ParameterSetKeepsTheFrameRateTheDeviceCanDo) {
    // An interval of 20 asks for 1000 / 20 = 50 frames per second. In mode 50 that is cut to 25,
    // in mode 60 it stays 50. Both differ from the reported 30, so each round needs a change.
    for (auto [mode, expected] : {std::pair{"50", "25"}, {"60", "50"}}) {
        ScriptedHttpServer http;
        // Both replies are queued before the channel starts: the current values, then the answer
        // to the change. The other values already fit the stream parameters, so maxframe is all
        // that is left to send.
        http.ThenReply(ScriptedHttpServer::Reply(
            200, "OK", {},
            std::string("video.resolution='640x480'\r\nvideo.keyinterval='1'\r\nvideo.color='1'\r\n"
                        "video.quality='1'\r\nvideo.quant='3'\r\nvideo.maxframe='30'\r\nvideo.mode='") +
                mode + "'\r\n"));
        http.ThenReply(ScriptedHttpServer::Reply(200, "OK", {}, "OK\r\n"));
        driver.device.port = http.Port();
        driver.parameters[9] = "1";
        velmora::CMPEGChannelRTSP channel(0, &driver, nullptr);
        velmora::CHANNEL_PARAMS params;
        params.width = 640;
        params.height = 480;
        params.frameInterval = 20;
        params.quality = 50;
        ASSERT_TRUE(channel.Start(params));
        ASSERT_TRUE(http.WaitForRequests(2));
        EXPECT_EQ(http.Requests()[0].target, "/cgi-bin/admin/getparam.cgi?video");
        EXPECT_EQ(http.Requests()[1].target,
                  std::string("/cgi-bin/admin/setparam.cgi?video.maxframe=") + expected);
        channel.Stop();
        // Once the device holds the expected rate, the same parameters produce no request, so
        // nothing is written twice. The values are unquoted here, unlike in the device's reply.
        EXPECT_EQ(Cgi::OlderMpeg4Request(
                      "video.resolution=640x480\r\nvideo.keyinterval=1\r\nvideo.color=1\r\nvideo.quality=1"
                      "\r\nvideo.quant=3\r\nvideo.maxframe=" +
                          std::string(expected) + "\r\nvideo.mode=" + mode + "\r\n",
                      params),
                  "");
    }
}

}  // namespace
}  // namespace tessarine::test
