// The RTSP video channels through the exports: CGI configuration on a scripted HTTP device,
// the session on a scripted RTSP server, and real RTP captures sent over UDP or interleaved.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "scripted_camera.h"
#include "support/driver_library.h"
#include "support/fake_host.h"
#include "support/host_dir.h"

namespace tessarine::test {
namespace {

class RtspChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(library.Loaded()) << library.Error();
        hostDir = UseHostDirectory();
    }
    // The driver is released before the camera, so its session ends while the servers still exist.
    // The frame check comes last, when the driver can hold no frame any more.
    void TearDown() override {
        driver.reset();
        camera.reset();
        EXPECT_TRUE(allocator.ExpectAllFramesReleased());
    }

    // Must run before StreamAndCheck, which creates and opens the driver. The temporary stream
    // closes the file at the end of the statement.
    void UseInterleaved() {
        std::ofstream(hostDir + "Tessarine.xml")
            << "<Configuration><Default><RTPMode>RTPOVERRTSP</RTPMode></Default></Configuration>";
    }

    void StreamAndCheck(const Codec& codec) { StreamAndCheck(codec, codec.configureRequest); }
    void StreamAndCheck(const Codec& codec, const std::string& configureRequest) {
        camera = std::make_unique<ScriptedCamera>(codec);
        params.connection.port = camera->http.Port();
        params.connection.streamType = codec.streamType;
        for (uint32_t key = 1; key <= 13; ++key)
            params.SetParameter(key, "0");
        params.SetParameter(3, std::to_string(camera->rtsp.Port()));
        params.SetParameter(6, "1");
        params.SetParameter(14, "1;/video.mjpg;live.sdp!second.sdp");
        driver = library.CreateDriver();
        ASSERT_TRUE(driver->Open(&log, &allocator, &params));
        FakeStreamSettings settings(640, 480, 40, 50);
        ip::IIPVideoCapture* capture = driver->GetVideoCapture();
        ASSERT_TRUE(capture->StartChannel(0, &sink, &settings));
        const size_t expected = camera->CaptureFrames();
        ASSERT_TRUE(sink.WaitForFrames(expected)) << sink.FrameCount() << " of " << expected;

        const auto cgi = camera->http.Requests();
        ASSERT_EQ(cgi.size(), 2u);
        EXPECT_EQ(cgi[0].target, "/cgi-bin/admin/getparam.cgi?videoin_c0_options");
        EXPECT_EQ(cgi[1].target, configureRequest);

        const auto describe = camera->rtsp.Requests("DESCRIBE");
        ASSERT_FALSE(describe.empty());
        EXPECT_EQ(describe[0].url, camera->rtsp.BaseUrl("live.sdp"));
        const auto setup = camera->rtsp.Requests("SETUP");
        ASSERT_FALSE(setup.empty());
        EXPECT_EQ(setup[0].url, camera->rtsp.BaseUrl("live.sdp/trackID=1"));

        const auto frames = sink.Frames();
        EXPECT_EQ(frames.front().codec, codec.keyCode);
        uint64_t last = 0;
        for (const auto& frame : frames) {
            if (codec.width) {
                EXPECT_EQ(frame.width, codec.width);
                EXPECT_EQ(frame.height, codec.height);
            }
            EXPECT_TRUE(frame.captureTimeSet);
            const SYSTEMTIME& st = frame.captureTime;
            const uint64_t t =
                ((((uint64_t{st.wDay} * 24 + st.wHour) * 60 + st.wMinute) * 60 + st.wSecond) * 1000) +
                st.wMilliseconds;
            EXPECT_GE(t, last);
            last = t;
        }
        uint32_t state = 9;
        EXPECT_TRUE(capture->GetChannelState(0, &state, nullptr, nullptr, 0));
        EXPECT_EQ(state, ip::kVideoStateRunning);
        EXPECT_TRUE(log.Logged("Camera 127.0.0.1 is online", 3));

        EXPECT_TRUE(capture->StopChannel(0));
        EXPECT_TRUE(camera->rtsp.WaitFor("TEARDOWN", 1));
        EXPECT_TRUE(log.Logged("Camera 127.0.0.1 is offline. Channel was stopped", 3));
    }

    DriverLibrary library;
    std::string hostDir;
    std::unique_ptr<ScriptedCamera> camera;
    FakeOpenParameters params;
    FakeLogSink log;
    FakeFrameAllocator allocator;
    FakeVideoSink sink;
    DriverLibrary::DriverPtr driver{nullptr, {nullptr}};
};

TEST_F(RtspChannelTest, H264OverUdp) {
    StreamAndCheck(kH264);
}
TEST_F(RtspChannelTest, Mpeg4OverUdp) {
    StreamAndCheck(kMpeg4);
}
TEST_F(RtspChannelTest, MjpegOverUdp) {
    StreamAndCheck(kMjpeg);
}

TEST_F(RtspChannelTest, H264InterleavedInTheRtspConnection) {
    UseInterleaved();
    StreamAndCheck(kH264);
    // The first SETUP must already ask for TCP, which rules out a fallback after a failed UDP
    // attempt.
    EXPECT_NE(
        camera->rtsp.Requests("SETUP")[0].Header("Transport").find("RTP/AVP/TCP;unicast;interleaved=0-1"),
        std::string::npos);
}

// Only a device whose RTSP login the driver cannot pass gets its login turned off, as before: the
// configuration request then begins with the old key, the rest unchanged.
TEST_F(RtspChannelTest, TheSettingsFileCanStillTurnTheRtspLoginOff) {
    std::ofstream(hostDir + "Tessarine.xml")
        << "<Configuration><Default><RTSPAuthMode>disable</RTSPAuthMode></Default></Configuration>";
    const std::string prefix = "/cgi-bin/admin/setparam.cgi?";
    const std::string request = kMjpeg.configureRequest;
    ASSERT_EQ(request.compare(0, prefix.size(), prefix), 0);
    StreamAndCheck(kMjpeg, prefix + "network_rtsp_authmode=disable&" + request.substr(prefix.size()));
}

}  // namespace
}  // namespace tessarine::test
