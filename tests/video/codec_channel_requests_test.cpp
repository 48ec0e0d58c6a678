// The CGI requests and RTSP parameters the codec channels build from the host's stream settings.

#include <gtest/gtest.h>

#include <fstream>

#include "support/fake_driver.h"
#include "support/host_dir.h"
#include "support/scripted_http_server.h"
#include "video/h264_channel_rtsp.h"
#include "video/mjpeg_channel_rtsp.h"
#include "video/mpeg_channel_rtsp.h"

namespace tessarine::test {
namespace {

// A codec channel whose parameters and stream index a test sets without starting it.
template <class Channel>
struct Probe : Channel {
    Probe(velmora::IDriver* driver, uint32_t channelIndex = 0) : Channel(channelIndex, driver, nullptr) {}
    void Set(uint32_t width, uint32_t height, uint32_t interval, uint32_t quality) {
        this->m_params.width = width;
        this->m_params.height = height;
        this->m_params.frameInterval = interval;
        this->m_params.quality = quality;
    }
    void SetStream(uint32_t index) { this->m_streamIndex = index; }
};

class CodecChannelRequestsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        hostDir = UseHostDirectory();
        driver.device.host = "127.0.0.1";
        driver.parameters = {{1, "0"}, {6, "1"}};
    }
    void WriteSettings(const std::string& xml) { std::ofstream(hostDir + "Tessarine.xml") << xml; }

    std::string hostDir;
    FakeDriver driver;
};

TEST_F(CodecChannelRequestsTest, ConfigurationRequestsFollowTheRateControlOfTheSettings) {
    Probe<velmora::CH264ChannelRTSP> h264(&driver);
    h264.Set(640, 480, 40, 50);
    EXPECT_EQ(
        h264.BuildConfigureRequest(0),
        "/cgi-bin/admin/"
        "setparam.cgi?network_rtsp_authmode=disable&videoin_c0_s0_codectype=h264&videoin_c0_s0_"
        "resolution=640x480&videoin_c0_s0_h264_maxframe=25&videoin_c0_s0_h264_intraperiod=1000&videoin_c0_s0_"
        "h264_ratecontrolmode=vbr&videoin_c0_s0_h264_quant=3&videoin_c0_s0_h264_qvalue=26");

    WriteSettings(
        "<Configuration><Default><VideoChannel><QualityMode>CBR</QualityMode><MinBitrate>512000"
        "</MinBitrate><MaxBitrate>4000000</MaxBitrate></VideoChannel></Default></Configuration>");
    EXPECT_EQ(
        h264.BuildConfigureRequest(2),
        "/cgi-bin/admin/"
        "setparam.cgi?network_rtsp_authmode=disable&videoin_c0_s2_codectype=h264&videoin_c0_s2_"
        "resolution=640x480&videoin_c0_s2_h264_maxframe=25&videoin_c0_s2_h264_intraperiod=1000&videoin_c0_s2_"
        "h264_ratecontrolmode=cbr&videoin_c0_s2_h264_bitrate=2256000");

    Probe<velmora::CMPEGChannelRTSP> mpeg4(&driver, 1);
    mpeg4.Set(352, 240, 0, 100);
    EXPECT_EQ(
        mpeg4.BuildConfigureRequest(0),
        "/cgi-bin/admin/"
        "setparam.cgi?network_rtsp_authmode=disable&videoin_c1_s0_codectype=mpeg4&videoin_c1_s0_"
        "resolution=352x240&videoin_c1_s0_mpeg4_intraperiod=1000&videoin_c1_s0_mpeg4_ratecontrolmode=cbr&"
        "videoin_c1_s0_mpeg4_bitrate=4000000");

    WriteSettings(
        "<Configuration><Default><VideoChannel><QualityMode>AUTO</QualityMode></VideoChannel></Default>"
        "</Configuration>");
    Probe<velmora::CMJPEGChannelRTSP> mjpeg(&driver);
    mjpeg.Set(640, 480, 0, 0);
    EXPECT_EQ(
        mjpeg.BuildConfigureRequest(1),
        "/cgi-bin/admin/"
        "setparam.cgi?network_rtsp_authmode=disable&videoin_c0_s1_codectype=mjpeg&videoin_c0_s1_"
        "resolution=640x480&videoin_c0_s1_mjpeg_maxframe=1&videoin_c0_s1_mjpeg_quant=1&videoin_c0_s1_mjpeg_"
        "qvalue=200");
    h264.Set(640, 480, 40, 50);
    EXPECT_EQ(h264.BuildConfigureRequest(0).find("ratecontrolmode"), std::string::npos);
}

TEST_F(CodecChannelRequestsTest, TheResolutionStyleDecidesTheResolutionParameter) {
    Probe<velmora::CH264ChannelRTSP> channel(&driver);
    channel.Set(800, 600, 40, 50);
    driver.parameters[6] = "2";
    EXPECT_EQ(channel.ResolutionParam(0), "&videoin_c0_s0_resolution=");  // wider than D1: no name
    channel.Set(704, 576, 40, 50);
    EXPECT_EQ(channel.ResolutionParam(3), "&videoin_c0_s3_resolution=4CIF");
    driver.parameters.erase(6);
    EXPECT_EQ(channel.ResolutionParam(0), "");
    for (uint32_t stream = 0; stream < 4; ++stream)
        EXPECT_EQ(channel.BuildConfigureRequest(stream), "");
}

TEST_F(CodecChannelRequestsTest, FieldToFrameOnlyForExactlyOne) {
    Probe<velmora::CMPEGChannelRTSP> channel(&driver);
    channel.Set(640, 480, 40, 50);
    driver.parameters[8] = "1";
    EXPECT_NE(channel.BuildConfigureRequest(0).find("&videoin_c0_s0_field2frame=1&"), std::string::npos);
    driver.parameters[8] = "01";
    EXPECT_EQ(channel.BuildConfigureRequest(0).find("field2frame"), std::string::npos);
}

TEST_F(CodecChannelRequestsTest, ChangeRequestsCarryOnlyWhatChanged) {
    Probe<velmora::CH264ChannelRTSP> h264(&driver);
    h264.Set(320, 240, 0, 50);
    h264.SetStream(1);
    EXPECT_EQ(h264.FillRequestChangeParametersInAlarm(1, true, true),
              "/cgi-bin/admin/setparam.cgi?&videoin_c0_s1_resolution=320x240&videoin_c0_s1_h264_maxframe=1");
    Probe<velmora::CMPEGChannelRTSP> mpeg4(&driver);
    mpeg4.Set(320, 240, 0, 50);
    EXPECT_EQ(mpeg4.FillRequestChangeParametersInAlarm(0, false, true), "/cgi-bin/admin/setparam.cgi?");
    Probe<velmora::CMJPEGChannelRTSP> mjpeg(&driver);
    mjpeg.Set(320, 240, 100, 50);
    EXPECT_EQ(mjpeg.FillRequestChangeParametersInAlarm(0, false, true),
              "/cgi-bin/admin/setparam.cgi?&videoin_c0_s0_mjpeg_maxframe=10");
    driver.parameters.erase(6);
    EXPECT_EQ(mjpeg.FillRequestChangeParametersInAlarm(0, true, true), "");
}

TEST_F(CodecChannelRequestsTest, RtspPortAndPathComeFromParametersThreeAndFourteen) {
    driver.parameters[14] = "4;p0!p1;r0!r1,s0!s1";
    Probe<velmora::CH264ChannelRTSP> second(&driver, 1);
    second.SetStream(1);
    velmora::RTSP_PARAMS parameters;
    driver.parameters[3] = "0";
    second.FillRtspParameters(parameters);
    EXPECT_EQ(parameters.port, 554);
    EXPECT_EQ(parameters.path, "s1");

    second.SetStream(2);
    parameters = {};
    parameters.path = "default";
    driver.parameters[3] = "8554";
    second.FillRtspParameters(parameters);
    EXPECT_EQ(parameters.port, 8554);
    EXPECT_EQ(parameters.path, "default");

    driver.parameters.erase(3);  // not given: the standard port, not the low bits of "not set"
    second.FillRtspParameters(parameters);
    EXPECT_EQ(parameters.port, 554);
}

TEST_F(CodecChannelRequestsTest, TheOlderMpeg4ParameterSetKeepsTheFrameRateTheDeviceCanDo) {
    for (auto [mode, expected] : {std::pair{"50", "25"}, {"60", "50"}}) {
        ScriptedHttpServer http;
        http.ThenReply(ScriptedHttpServer::Reply(
            200, "OK", {},
            std::string("video.resolution='640x480'\r\nvideo.keyinterval='1'\r\nvideo.color='1'\r\n"
                        "video.quality='1'\r\nvideo.quant='3'\r\nvideo.maxframe='30'\r\nvideo.mode='") +
                mode + "'\r\n"));
        http.ThenReply(ScriptedHttpServer::Reply(200, "OK", {}, "OK\r\n"));
        driver.device.port = http.Port();
        driver.parameters[9] = "1";
        Probe<velmora::CMPEGChannelRTSP> channel(&driver);
        channel.Set(640, 480, 20, 50);
        EXPECT_TRUE(channel.PrepareDevice());
        ASSERT_TRUE(http.WaitForRequests(2));
        EXPECT_EQ(http.Requests()[0].target, "/cgi-bin/admin/getparam.cgi?video");
        EXPECT_EQ(http.Requests()[1].target,
                  std::string("/cgi-bin/admin/setparam.cgi?video.maxframe=") + expected);
    }
}

}  // namespace
}  // namespace tessarine::test
