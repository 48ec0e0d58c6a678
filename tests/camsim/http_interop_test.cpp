// The simulated device's web server against clients no one here wrote: curl for parameters with Basic
// and Digest logins and HTTPS, ffprobe/ffmpeg for the MJPEG stream and the JPEG picture.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "camsim/camera.h"
#include "tool_runner.h"

namespace tessarine::camsim {
namespace {

using test::Quote;
using test::RunTool;

std::string StatusOf(const std::string& curlOutput) {
    return curlOutput.substr(curlOutput.rfind('\n') + 1);
}

class CamsimHttp : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(cam.Start(&error)) << error;
    }

    // curl's body followed by "\n<status>".
    std::string Curl(const std::string& path, const std::string& login = "-u root:camsim") {
        auto r = RunTool("curl -s " + login + " -w '\\n%{http_code}' " + Quote(cam.HttpUrl(path)));
        return r.output;
    }

    Camera cam;
};

TEST_F(CamsimHttp, CurlReadsParametersWithABasicLogin) {
    EXPECT_EQ(Curl("/cgi-bin/admin/getparam.cgi?capability_nvideoin&system_info_modelname"),
              "capability_nvideoin='1'\r\nsystem_info_modelname='PZ8121'\r\n\n200");
}

TEST_F(CamsimHttp, WrongOrMissingLoginsAreRefusedAndKeptApartInTheLog) {
    EXPECT_EQ(StatusOf(Curl("/cgi-bin/admin/getparam.cgi?capability", "-u root:wrong")), "401");
    EXPECT_EQ(StatusOf(Curl("/cgi-bin/admin/getparam.cgi?capability", "")), "401");
    Curl("/cgi-bin/admin/getparam.cgi?status");
    EXPECT_EQ(cam.RequestTargets(), std::vector<std::string>{"/cgi-bin/admin/getparam.cgi?status"});
    const auto all = cam.Requests(true);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_FALSE(all[0].authorized);
    EXPECT_EQ(all[0].status, 401);
    EXPECT_TRUE(all[2].authorized);
    EXPECT_EQ(all[2].status, 200);
    EXPECT_EQ(all[2].user, "root");
}

TEST_F(CamsimHttp, CurlLogsInWithDigestWhenTheDeviceAsksForIt) {
    cam.SetParam("network_http_authmode", "digest");
    EXPECT_EQ(Curl("/cgi-bin/admin/getparam.cgi?network_http_authmode", "--digest -u root:camsim"),
              "network_http_authmode='digest'\r\n\n200");
    EXPECT_EQ(StatusOf(Curl("/cgi-bin/admin/getparam.cgi?network_http_authmode", "--basic -u root:camsim")),
              "401");
    EXPECT_EQ(StatusOf(Curl("/cgi-bin/admin/getparam.cgi?network_http_authmode", "--digest -u root:nope")),
              "401");
    EXPECT_EQ(Curl("/cgi-bin/admin/setparam.cgi?videoin_c0_s0_codectype=mjpeg", "--digest -u root:camsim"),
              "videoin_c0_s0_codectype='mjpeg'\r\n\n200");
    EXPECT_EQ(cam.Param("videoin_c0_s0_codectype"), "mjpeg");
    // curl's first, unauthenticated tries are refused; the device acted on two requests.
    EXPECT_EQ(cam.RequestTargets(),
              (std::vector<std::string>{"/cgi-bin/admin/getparam.cgi?network_http_authmode",
                                        "/cgi-bin/admin/setparam.cgi?videoin_c0_s0_codectype=mjpeg"}));
}

TEST_F(CamsimHttp, CurlWritesParametersAndTheLogHoldsTheDecodedQuery) {
    const std::string out = Curl(
        "/cgi-bin/admin/setparam.cgi?system_hostname=Front%20Door&videoin_c0_s0_codectype=mpeg4"
        "&videoin_c0_s3_codectype=h264");
    EXPECT_EQ(out,
              "system_hostname='Front Door'\r\nvideoin_c0_s0_codectype='mpeg4'\r\n"
              "videoin_c0_s3_codectype='ERR_INVALID'\r\n\n200");
    EXPECT_EQ(cam.Param("system_hostname"), "Front Door");
    EXPECT_EQ(cam.Param("videoin_c0_s0_codectype"), "mpeg4");
    const auto log = cam.Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, "/cgi-bin/admin/setparam.cgi");
    EXPECT_EQ(log[0].query, (ParamList{{"system_hostname", "Front Door"},
                                       {"videoin_c0_s0_codectype", "mpeg4"},
                                       {"videoin_c0_s3_codectype", "h264"}}));
    EXPECT_EQ(log[0].target,
              "/cgi-bin/admin/setparam.cgi?system_hostname=Front Door&videoin_c0_s0_codectype=mpeg4"
              "&videoin_c0_s3_codectype=h264");
}

TEST_F(CamsimHttp, CurlDrivesDigitalIoPtzAndPresets) {
    cam.SetInput(0, true);
    EXPECT_EQ(Curl("/cgi-bin/dido/getdi.cgi"), "di0=1\r\ndi1=0\r\n\n200");
    EXPECT_EQ(StatusOf(Curl("/cgi-bin/dido/setdo.cgi?do0=1")), "200");
    EXPECT_TRUE(cam.Output(0));
    EXPECT_EQ(StatusOf(Curl("/cgi-bin/camctrl/camctrl.cgi?channel=0&camid=1&vx=2&vy=-1&vs=3")), "200");
    EXPECT_EQ(cam.Ptz().vx, 2);
    EXPECT_EQ(StatusOf(Curl("/cgi-bin/operator/preset.cgi?channel=0&addpos=Gate")), "200");
    EXPECT_EQ(Curl("/cgi-bin/admin/getparam.cgi?camctrl_c0_preset_i0_name"),
              "camctrl_c0_preset_i0_name='Gate'\r\n\n200");
    EXPECT_EQ(StatusOf(Curl("/cgi-bin/camctrl/recall.cgi?channel=0&recall=Gate")), "200");
    EXPECT_EQ(StatusOf(Curl("/cgi-bin/camctrl/recall.cgi?channel=0&recall=Nowhere")), "400");
}

TEST_F(CamsimHttp, FfprobeAndFfmpegPlayTheMjpegStream) {
    Curl("/cgi-bin/admin/setparam.cgi?videoin_c0_s0_codectype=mjpeg&videoin_c0_s0_resolution=320x240");
    const std::string url = "http://root:camsim@127.0.0.1:" + std::to_string(cam.HttpPort()) + "/video.mjpg";
    auto probe =
        RunTool("ffprobe -v error -show_entries stream=codec_name,width,height -of compact " + Quote(url));
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_NE(probe.output.find("stream|codec_name=mjpeg|width=320|height=240"), std::string::npos)
        << probe.output;
    auto play = RunTool("ffmpeg -v error -i " + Quote(url) + " -frames:v 10 -f null -");
    EXPECT_EQ(play.exitCode, 0) << play.output;
}

TEST_F(CamsimHttp, VideoJpgIsOneJpegPicture) {
    char dir[] = "/tmp/camsim-jpg-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/picture.jpg";
    auto get = RunTool("curl -s -f -u root:camsim -o " + file + " " +
                       Quote(cam.HttpUrl("/cgi-bin/viewer/video.jpg?resolution=176x144")));
    ASSERT_EQ(get.exitCode, 0) << get.output;
    std::ifstream in(file, std::ios::binary);
    std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[jpeg.size() - 2]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[jpeg.size() - 1]), 0xD9);
    auto probe = RunTool("ffprobe -v error -show_entries stream=width,height -of compact " + file);
    EXPECT_NE(probe.output.find("width=176|height=144"), std::string::npos) << probe.output;
    RunTool("rm -rf " + std::string(dir));
}

TEST_F(CamsimHttp, OlderVideoServerStreamsPicturesFromVideoJpg) {
    CameraOptions options;
    options.profile = "vs2403";
    Camera old(options);
    ASSERT_TRUE(old.Start());
    const std::string url = "http://root:camsim@127.0.0.1:" + std::to_string(old.HttpPort()) +
                            "/cgi-bin/video.jpg?cam=2&quality=4&size=1";
    auto probe = RunTool(
        "ffprobe -v error -f mpjpeg -show_entries stream=codec_name,width,height -of compact " + Quote(url));
    EXPECT_NE(probe.output.find("codec_name=mjpeg|width=176|height=144"), std::string::npos) << probe.output;
    auto get = RunTool("curl -s -u root:camsim " +
                       Quote(old.HttpUrl("/cgi-bin/admin/getparam.cgi?system.modelname")));
    EXPECT_EQ(get.output, "system.modelname=VS2403\r\n");
}

TEST_F(CamsimHttp, CurlReadsParametersOverHttps) {
    char dir[] = "/tmp/camsim-tls-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string key = std::string(dir) + "/key.pem", cert = std::string(dir) + "/cert.pem";
    auto gen = RunTool("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                       key + " -out " + cert);
    ASSERT_EQ(gen.exitCode, 0) << gen.output;
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    CameraOptions options;
    options.https = true;
    options.certPem = read(cert);
    options.keyPem = read(key);
    Camera tls(options);
    std::string error;
    ASSERT_TRUE(tls.Start(&error)) << error;
    auto get = RunTool("curl -s --cacert " + cert + " -u root:camsim " +
                       Quote("https://127.0.0.1:" + std::to_string(tls.HttpsPort()) +
                             "/cgi-bin/admin/getparam.cgi?system_info_modelname"));
    EXPECT_EQ(get.output, "system_info_modelname='PZ8121'\r\n");
    RunTool("rm -rf " + std::string(dir));
}

}  // namespace
}  // namespace tessarine::camsim
