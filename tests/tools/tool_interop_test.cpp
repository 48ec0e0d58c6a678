// The tool against GStreamer's RTSP server, with a scripted CGI standing in for the device's web
// server (the driver configures the stream over CGI before it asks for it over RTSP).

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "exit_codes.h"
#include "recording_media.h"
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

// Each codec into a Matroska file that ffprobe reads with the stream's codec, size and rate, as long
// as the frames took to arrive, and that decodes without errors to every frame the summary counts.
TEST_F(ToolInterop, RecordsFromARealRtspServerIntoContainersThatKeepTime) {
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

    struct Case {
        const char* stream;
        const char* path;
        const char* codec;
    };
    for (const Case& c : {Case{"h264", "test", "h264"}, Case{"mjpeg", "jpeg", "mjpeg"}}) {
        SCOPED_TRACE(c.stream);
        test::TestFolder folder;
        const test::ToolRun run =
            test::RunTool({"record", "--host", "127.0.0.1", "--port", std::to_string(cgi.Port()),
                           "--rtsp-port", std::to_string(rtsp.Port()), "--rtsp-path", c.path, "--stream",
                           c.stream, "-o", folder.Path().string(), "-t", "3", "--no-status", "-q"},
                          {"TESSARINE_PASSWORD=secret"}, 60s);
        ASSERT_EQ(run.code, kExitOk) << run.err << run.out;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(
            run.out, match,
            std::regex("input 0: (\\d+) frames \\(\\d+ key\\), (\\d+x\\d+), ([0-9.]+) fps, .* -> (\\S+)\n")))
            << run.out;
        const unsigned frames = static_cast<unsigned>(std::stoul(match[1].str()));
        const std::string file = match[4].str();
        EXPECT_EQ(match[2].str(), "320x240");
        auto video = test::ProbeStream(file, "v:0");
        EXPECT_EQ(video["codec_name"], c.codec);
        EXPECT_EQ(video["width"], "320");
        EXPECT_EQ(video["height"], "240");
        EXPECT_NEAR(test::Rate(video["r_frame_rate"]), 25.0, 0.5) << video["r_frame_rate"];
        ASSERT_GT(frames, 10u) << run.out;
        const double span = (frames - 1) / std::stod(match[3].str());
        // The span is measured at arrival; frames that arrive in a burst on a loaded machine make it
        // shorter than their capture times say, so allow two intervals more than the one of the test
        // fed with frames directly.
        EXPECT_NEAR(test::ProbeDuration(file), span + 0.040, 0.120) << run.out;
        EXPECT_EQ(test::DecodeErrors(file), "");
        EXPECT_EQ(test::DecodedFrameHashes(file).size(), frames);
    }
}

// The elementary streams stay behind --format raw.
TEST_F(ToolInterop, RawFormatWritesElementaryStreams) {
    GstRtspServer::Options options;
    options.script = TESSARINE_SOURCE_DIR "/tests/interop/gst_rtsp_serve.py";
    options.auth = "digest";
    options.user = "root";
    options.password = "secret";
    options.mounts = {kH264Mount};
    GstRtspServer rtsp(options);
    ASSERT_TRUE(rtsp.Started()) << rtsp.Error();
    ScriptedHttpServer cgi;
    test::ServeVivotekCgi(cgi, false);
    test::TestFolder folder;
    const test::ToolRun run =
        test::RunTool({"record", "--host", "127.0.0.1", "--port", std::to_string(cgi.Port()), "--rtsp-port",
                       std::to_string(rtsp.Port()), "--rtsp-path", "test", "--stream", "h264", "--format",
                       "raw", "-o", folder.Path().string(), "-t", "3", "--no-status", "-q"},
                      {"TESSARINE_PASSWORD=secret"}, 60s);
    ASSERT_EQ(run.code, kExitOk) << run.err << run.out;
    std::smatch match;
    ASSERT_TRUE(
        std::regex_search(run.out, match, std::regex("input 0: (\\d+) frames \\(\\d+ key\\), (\\d+x\\d+),")))
        << run.out;
    std::string size;
    EXPECT_EQ(test::FramesFfprobeReads(folder.Path() / "input0.h264", size), std::stoul(match[1].str()));
    EXPECT_EQ(size, "320x240");
}

}  // namespace
}  // namespace tessarine::tool
