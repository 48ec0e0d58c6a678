// The tool against GStreamer's RTSP server, with a scripted CGI standing in for the device's web
// server (the driver configures the stream over CGI before it asks for it over RTSP).

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "exit_codes.h"
#include "support/gst_rtsp_server.h"
#include "support/scripted_http_server.h"
#include "tool_runner.h"

namespace tessarine::tool {
namespace {

using tessarine::test::GstRtspServer;
using tessarine::test::ScriptedHttpServer;
using namespace std::chrono_literals;

// x264's sliced threads make several slices per picture, and config-interval=-1 makes the payloader
// send SPS and PPS before each IDR slice: a picture that a player would split where they repeat.
constexpr const char* kVideo =
    "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=25/1,format=I420";
const std::string kH264Mount = std::string("/test=( ") + kVideo +
                               " ! x264enc tune=zerolatency key-int-max=25 ! video/x-h264,profile=baseline"
                               " ! rtph264pay name=pay0 pt=96 config-interval=-1 )";
const std::string kJpegMount = std::string("/jpeg=( ") + kVideo + " ! jpegenc ! rtpjpegpay name=pay0 )";

class ToolInterop : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = GstRtspServer::Unavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
};

TEST_F(ToolInterop, RecordsFromARealRtspServerIntoFilesThatDecodeAsReported) {
    GstRtspServer::Options options;
    options.script = TESSARINE_SOURCE_DIR "/tests/interop/gst_rtsp_serve.py";
    options.auth = "digest";
    options.user = "root";
    options.password = "secret";
    options.mounts = {kH264Mount, kJpegMount};
    GstRtspServer rtsp(options);
    ASSERT_TRUE(rtsp.Started()) << rtsp.Error();
    ScriptedHttpServer cgi;
    test::ServeVivotekCgi(cgi, false);
    test::TestFolder folder;

    struct Case {
        const char* stream;
        const char* path;
        const char* file;
    };
    for (const Case& c : {Case{"h264", "test", "input0.h264"}, Case{"mjpeg", "jpeg", "input0.mjpg"}}) {
        const test::ToolRun run =
            test::RunTool({"record", "--host", "127.0.0.1", "--port", std::to_string(cgi.Port()),
                           "--rtsp-port", std::to_string(rtsp.Port()), "--rtsp-path", c.path, "--stream",
                           c.stream, "-o", folder.Path().string(), "-t", "3", "--no-status", "-q"},
                          {"TESSARINE_PASSWORD=secret"}, 60s);
        ASSERT_EQ(run.code, kExitOk) << c.stream << ": " << run.err << run.out;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(run.out, match,
                                      std::regex("input 0: (\\d+) frames \\(\\d+ key\\), (\\d+x\\d+),")))
            << run.out;
        std::string size;
        EXPECT_EQ(test::FramesFfprobeReads(folder.Path() / c.file, size), std::stoul(match[1].str()))
            << c.stream;
        EXPECT_EQ(size, "320x240") << c.stream;
        EXPECT_EQ(match[2].str(), "320x240") << c.stream;
    }
}

}  // namespace
}  // namespace tessarine::tool
