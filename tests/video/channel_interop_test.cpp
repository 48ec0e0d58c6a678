// The H.264 channel through the exports against GStreamer's RTSP server serving a real clip from
// a file (parameter sets only in the SDP, or also in band behind x264's long SEI): the CGI
// configuration goes to a scripted device, the session and the RTP stream come from the real
// server, over UDP and interleaved in the RTSP connection, with and without a Digest login.
// Every picture of the source arrives, and what the host gets decodes to the very pictures of
// the source.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "channel_host.h"
#include "process_probe.h"
#include "scripted_camera.h"
#include "support/gst_rtsp_server.h"
#include "support/host_dir.h"
#include "support/scripted_http_server.h"

namespace tessarine::test {
namespace {

// The clips: 320x240, 25 fps, 20 pictures in two groups of 10 (tests/fixtures/make_fixtures.sh).
constexpr size_t kClipFrames = 20;
constexpr size_t kClipGop = 10;

// One way of reaching the clip. The name becomes part of the test's name, so it holds no spaces or
// punctuation; the defaults serve the cases that differ only in transport or login.
struct InteropCase {
    const char* name;
    bool interleaved;
    const char* auth;  // none, basic, digest
    const char* clip = "h264/outband_main.mp4";
    const char* payloader = "";  // further rtph264pay properties
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// bytes.
void PrintTo(const InteropCase& c, std::ostream* os) {
    *os << c.name;
}

class H264ChannelInterop : public ::testing::TestWithParam<InteropCase> {
  protected:
    void SetUp() override {
        const std::string why = GstRtspServer::Unavailable();
        // Skipping in SetUp keeps the test body from running, but TearDown still runs, with
        // hostDir empty and host null.
        if (!why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(library.Loaded()) << library.Error();
        hostDir = UseHostDirectory();
        cgi.SetDefault([](ScriptedHttpServer::Exchange& e) {
            // Only the options query gets a parameter line. The setparam request gets a plain OK
            // and changes nothing, so the picture size comes from the clip.
            const bool options =
                e.request.target.find("getparam.cgi?videoin_c0_options") != std::string::npos;
            e.Send(ScriptedHttpServer::Reply(200, "OK", {"Content-Type: text/plain"},
                                             options ? "videoin_c0_options='framerate'\r\n" : "OK\r\n"));
        });
    }
    void TearDown() override {
        // The driver goes first, while the device and the host directory it was given still exist.
        host.reset();
        cgi.Stop();
        if (!hostDir.empty())
            std::filesystem::remove_all(hostDir);
    }

    // Declared before the host, which keeps a reference to it, and so destroyed after it.
    DriverLibrary library;
    std::string hostDir;
    ScriptedHttpServer cgi;
    std::unique_ptr<ChannelHost> host;
};

// The driver sends its configuration to the scripted device and fetches /clip from the GStreamer
// server, each on its own port. The test follows the session from Start to TEARDOWN, then compares
// the decoded pictures by hash.
TEST_P(H264ChannelInterop, TheClipReachesTheHostAndDecodesToTheSourcePictures) {
    const InteropCase& c = GetParam();
    const std::string clip = std::string(TESSARINE_FIXTURES_DIR) + "/" + c.clip;
    // Checks the clip before the driver is involved: ffprobe must print 20 and a line break. A
    // failed command gives "" and ends the test here.
    ASSERT_EQ(CommandOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=nb_read_frames -of csv=p=0 '" +
                            clip + "'"),
              std::to_string(kClipFrames) + "\n");
    // Written before Open, into the host directory; the cases without this file expect UDP.
    if (c.interleaved)
        std::ofstream(hostDir + "Tessarine.xml")
            << "<Configuration><Default><RTPMode>RTPOVERRTSP</RTPMode></Default></Configuration>";
    GstRtspServer::Options options;
    options.script = TESSARINE_SOURCE_DIR "/tests/interop/gst_rtsp_serve.py";
    options.auth = c.auth;
    // GStreamer's RTSP server finds the payloader by the name pay0. The mtu of 1000 bytes splits
    // larger pictures over several RTP packets, which the driver has to join again.
    options.mounts = {"/clip=( filesrc location=\"" + clip +
                      "\" ! qtdemux ! h264parse ! rtph264pay name=pay0 pt=96 mtu=1000 " + c.payloader + " )"};
    GstRtspServer server(options);
    ASSERT_TRUE(server.Started()) << server.Error();

    host = std::make_unique<ChannelHost>(library);
    host->Configure(ip::kStreamTypeH264, cgi.Port(), server.Port(), "1;/video.mjpg;clip");
    host->params.connection.password = options.password;
    host->sink.SetKeepBytes(true);
    ASSERT_TRUE(host->Open());
    ASSERT_TRUE(host->Start());
    ASSERT_TRUE(host->sink.WaitForFrames(kClipFrames, std::chrono::seconds(40)))
        << host->sink.FrameCount() << " of " << kClipFrames;
    EXPECT_EQ(host->State(), ip::kVideoStateRunning);
    EXPECT_TRUE(host->log.Logged("Camera 127.0.0.1 is online", 3));
    // UDP binds a client port pair; interleaved needs none.
    EXPECT_EQ(OwnClientPorts().size(), c.interleaved ? 0u : 2u);

    EXPECT_TRUE(host->Stop());
    EXPECT_TRUE(server.WaitForLine("request TEARDOWN"));
    EXPECT_TRUE(OwnClientPorts().empty());
    EXPECT_TRUE(host->allocator.ExpectAllFramesReleased());

    const auto cgiRequests = cgi.Requests();
    ASSERT_EQ(cgiRequests.size(), 2u);
    EXPECT_EQ(cgiRequests[0].target, "/cgi-bin/admin/getparam.cgi?videoin_c0_options");
    EXPECT_EQ(cgiRequests[1].target, kH264.configureRequest);
    // At least one of each is required, not an exact number, since a login can make a client
    // repeat a request after a 401.
    for (const char* method : {"DESCRIBE", "SETUP", "PLAY"})
        EXPECT_FALSE(server.Lines(std::string("request ") + method).empty()) << method;

    const auto frames = host->sink.Frames();
    ASSERT_EQ(frames.size(), kClipFrames);
    for (size_t i = 0; i < frames.size(); ++i) {
        // Indexes 0 and 10 open a group and must be key frames. The size is the clip's 320x240,
        // although Start asks for 640x480 by default.
        EXPECT_EQ(frames[i].codec, i % kClipGop == 0 ? ip::kCodecH264Key : ip::kCodecH264) << "frame " << i;
        EXPECT_EQ(frames[i].width, 320u) << "frame " << i;
        EXPECT_EQ(frames[i].height, 240u) << "frame " << i;
        EXPECT_TRUE(frames[i].accepted);
    }
    ExpectRisingCaptureTimes(frames);

    const std::string delivered = hostDir + "delivered.h264";
    ASSERT_TRUE(WriteFrames(frames, delivered));
    std::string errors;
    // The md5 output hashes the decoded pictures, not the file, so a raw H.264 file and an MP4 can
    // give the same value.
    const std::string decoded =
        CommandOutput("ffmpeg -nostdin -v error -i '" + delivered + "' -f md5 -", &errors);
    EXPECT_EQ(errors, "") << "ffmpeg reported errors decoding what the host got";
    const std::string source = CommandOutput("ffmpeg -nostdin -v error -i '" + clip + "' -f md5 -");
    // CommandOutput returns "" on failure, and two failures would otherwise compare equal.
    ASSERT_NE(source, "");
    EXPECT_EQ(decoded, source) << "the delivered stream does not decode to the source pictures";
}

// In the last case config-interval=-1 makes the payloader send the parameter sets in the stream
// with every IDR picture.
INSTANTIATE_TEST_SUITE_P(GStreamer, H264ChannelInterop,
                         ::testing::Values(InteropCase{"Udp", false, "none"},
                                           InteropCase{"Interleaved", true, "none"},
                                           InteropCase{"UdpWithDigestLogin", false, "digest"},
                                           InteropCase{"InterleavedWithBasicLogin", true, "basic"},
                                           InteropCase{"UdpParameterSetsInBandBehindALongSei", false, "none",
                                                       "h264/sei_first.mp4", "config-interval=-1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessarine::test
