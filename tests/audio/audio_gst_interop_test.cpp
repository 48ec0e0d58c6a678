// The audio input channel through the exports against GStreamer's RTSP server serving audio
// from files (tests/interop/gst_rtsp_serve.py, with its camera-like CGI), over UDP and
// interleaved, behind Basic and Digest logins. What the host receives is the files' audio, byte
// for byte, and decodes with ffmpeg to the source's samples.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "audio/audio_host.h"
#include "support/gst_rtsp_server.h"
#include "support/host_dir.h"

namespace tessarine::test {
namespace {

// Ends with a slash because file names are appended to it directly.
const std::string kAudioDir = std::string(TESSARINE_FIXTURES_DIR) + "/audio/";

// The three names can differ for one case: g726_32 picks the expected audio, while g726 is both
// the device's codec name and the server's mount.
struct GstCase {
    const char* fixture;  // the kAudioFixtures entry whose source the server plays
    const char* device;   // the device's codec name, offered as host parameter 17
    const char* mount;
    const char* transport;  // "udp" or "interleaved"
    const char* auth;
    size_t frames;  // frames to wait for
};

// Builds a mount as its path, an equals sign and a GStreamer pipeline. The payloader must be
// called pay0, the name under which the RTSP server looks for the first stream. A name not matched
// above the last line gets the AAC pipeline.
std::string Mount(const std::string& name) {
    if (name == "pcmu")
        return "/pcmu=( filesrc location=" + kAudioDir + "tone_ulaw.wav ! wavparse ! rtppcmupay name=pay0 )";
    if (name == "pcma")
        return "/pcma=( filesrc location=" + kAudioDir + "tone_alaw.wav ! wavparse ! rtppcmapay name=pay0 )";
    // The only pipeline that encodes as it plays; its 32000 bit/s must agree with the g726_32
    // fixture. Turning force-aal2 off matters because the channel rejects the AAL2-G726-32
    // encoding.
    if (name == "g726")
        return "/g726=( filesrc location=" + kAudioDir +
               "tone.wav ! wavparse ! avenc_g726 bitrate=32000 ! rtpg726pay force-aal2=false name=pay0 )";
    return "/aac=( filesrc location=" + kAudioDir + "aac44s.adts ! aacparse ! rtpmp4gpay name=pay0 )";
}

class GstAudio : public ::testing::TestWithParam<GstCase> {
  protected:
    void SetUp() override {
        const std::string why = GstRtspServer::Unavailable();
        // A machine that cannot run the server skips these tests with the reason shown, instead of
        // failing them.
        if (!why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(library.Loaded()) << library.Error();
        hostDir = UseHostDirectory();
    }
    // Takes the settings file along, so an interleaved case does not pass its transport on to a
    // later UDP case.
    void TearDown() override { std::filesystem::remove_all(hostDir); }
    DriverLibrary library;
    std::string hostDir;
};

TEST_P(GstAudio, TheFilesAudioReachesTheHost) {
    const GstCase& c = GetParam();
    const AudioFixture* fixture = nullptr;
    for (const AudioFixture& f : kAudioFixtures)
        if (std::string(f.name) == c.fixture)
            fixture = &f;
    // Catches a case whose fixture name is not in the table before the pointer is used.
    ASSERT_NE(fixture, nullptr);
    if (std::string(c.transport) == "interleaved")
        std::ofstream(hostDir + "Tessarine.xml")
            << "<Configuration><Default><RTPMode>RTPOVERRTSP</RTPMode></Default></Configuration>";

    GstRtspServer::Options options;
    options.script = TESSARINE_SOURCE_DIR "/tests/interop/gst_rtsp_serve.py";
    options.auth = c.auth;
    // The driver reads the device's parameters over CGI before it opens the stream, so RTSP alone
    // would not do.
    options.cgi = true;
    options.mounts = {Mount(c.mount)};
    // Declared before the host, so it is destroyed after it and outlives the driver's session.
    GstRtspServer server(options);
    ASSERT_TRUE(server.Started()) << server.Error();
    ASSERT_NE(server.CgiPort(), 0);

    AudioHost host(library);
    host.params.connection.user = options.user;
    host.params.connection.password = options.password;
    // The driver is given the CGI port, and the last part of the string must match the path Mount
    // builds: pcmu here goes with /pcmu there.
    host.Configure(server.CgiPort(), c.device, std::string("1;/video.mjpg;") + c.mount);
    // Lists just the fixture's codec, so the driver has no other to choose.
    host.codecs = FakeHostCodecList{fixture->codec};
    ASSERT_TRUE(host.Open());
    ASSERT_TRUE(host.Start());
    ASSERT_TRUE(host.sink.WaitForFrames(c.frames, std::chrono::seconds(30))) << host.sink.FrameCount();
    EXPECT_TRUE(host.Stop());
    // Checked after Stop, when the driver should hold no more frames.
    EXPECT_TRUE(host.allocator.ExpectAllFramesReleased());
    EXPECT_TRUE(server.WaitForLine("request TEARDOWN"));

    const auto frames = host.sink.Frames();
    const bool aac = fixture->codec == ip::kCodecAac;
    for (const AudioFrameRecord& f : frames) {
        ASSERT_EQ(f.codec, fixture->codec);
        ASSERT_EQ(f.sampleRate, fixture->sampleRate);
        ASSERT_EQ(f.bitsPerSample, 16u);
        ASSERT_EQ(f.stereo, fixture->stereo);
        ASSERT_EQ(f.bitrate, aac ? 128000u : fixture->bitRate);  // AAC: the device's default
        ASSERT_EQ(f.channel, AudioHost::kIndex);
        ASSERT_EQ(f.codecConfig, aac ? Bytes({0x12, 0x10}) : Bytes());
    }
    ExpectSourceAudio(*fixture, frames);
    // An exact list: a reconnect along the way would add states and fail.
    EXPECT_EQ(host.States(), (std::vector<uint32_t>{ip::kAudioStateConnecting, ip::kAudioStateRunning,
                                                    ip::kAudioStateClosing, ip::kAudioStateStopped}));
}

INSTANTIATE_TEST_SUITE_P(Files, GstAudio,
                         ::testing::Values(GstCase{"pcmu", "g711", "pcmu", "udp", "basic", 3},
                                           GstCase{"pcma", "g711", "pcma", "interleaved", "digest", 3},
                                           GstCase{"g726_32", "g726", "g726", "udp", "digest", 3},
                                           GstCase{"aac44s", "aac4", "aac", "udp", "basic", 40},
                                           GstCase{"aac44s", "aac4", "aac", "interleaved", "digest", 40}),
                         [](const auto& info) {
                             return std::string(info.param.mount) + "_" + info.param.transport + "_" +
                                    info.param.auth;
                         });

}  // namespace
}  // namespace tessarine::test
