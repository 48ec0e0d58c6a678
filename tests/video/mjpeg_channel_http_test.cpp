// MJPEG over HTTP through the exports, against a scripted device.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/driver_library.h"
#include "support/fake_host.h"
#include "support/scripted_http_server.h"

namespace tessarine::test {
namespace {

// Drives MJPEG over HTTP through the loaded driver library against a scripted server, and checks
// the requests in order, the pictures, the channel state and the log. A streaming test first
// queues one step per expected request (query, configuration, picture stream) and then starts
// channel 0. The stream step sends a multipart body from a fixture file and then holds or closes
// the connection, which decides whether the channel keeps reading or begins again. SetUp opens a
// driver with default parameters; tests that need others change them and open a new one.
std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(TESSARINE_FIXTURES_DIR) + "/" + name, std::ios::binary);
    std::stringstream all;
    // A file that cannot be opened leaves the result empty, which then shows up as pictures that
    // do not arrive.
    all << in.rdbuf();
    return all.str();
}

bool WaitForState(ip::IIPVideoCapture* capture, uint32_t wanted) {
    // At most 200 rounds of 50 ms, about 10 seconds. The state is preset to 99 in each round, so a
    // call that writes nothing is not taken for the wanted state.
    for (int i = 0; i < 200; ++i) {
        uint32_t state = 99;
        capture->GetChannelState(0, &state, nullptr, nullptr, 0);
        if (state == wanted)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string Ok(std::string_view body) {
    return ScriptedHttpServer::Reply(200, "OK", {"Content-Type: text/plain"}, body);
}

// The picture stream: the fixture body, then silence until the server stops (or a close).
ScriptedHttpServer::Step PictureStream(bool thenClose) {
    // The flag is captured by value because the step runs after PictureStream has returned. The
    // body is read once and shared by later connections.
    return [thenClose](ScriptedHttpServer::Exchange& e) {
        static const std::string body = ReadFixture("http/mjpeg.multipart");
        // There is no Content-Length: the boundary separates the pictures, and the body lasts as
        // long as the connection.
        e.Send(
            "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=tessarineboundary\r\n"
            "Connection: close\r\n\r\n");
        e.Send(body);
        if (thenClose)
            e.CloseConnection();
        else
            e.WaitForStop();
    };
}

class MjpegChannelHttpTest : public ::testing::Test {
  protected:
    // The server's port has to be in the parameters before Open. Parameter 6 asks for sizes
    // written as 640x480, 9 for the newer parameter set, and the second field of 14 is the path of
    // the picture stream.
    void SetUp() override {
        ASSERT_TRUE(library.Loaded()) << library.Error();
        params.connection.port = server.Port();
        params.connection.streamType = ip::kStreamTypeMJPEG;
        params.SetParameter(1, "0");
        params.SetParameter(2, "");
        params.SetParameter(3, "0");
        params.SetParameter(4, "");
        params.SetParameter(5, "");
        params.SetParameter(6, "1");
        params.SetParameter(7, "1");
        params.SetParameter(8, "0");
        params.SetParameter(9, "0");
        params.SetParameter(10, "");
        params.SetParameter(11, "");
        params.SetParameter(12, "");
        params.SetParameter(13, "");
        params.SetParameter(14, "1;/video.mjpg;live.sdp");
        driver = library.CreateDriver();
        ASSERT_TRUE(driver->Open(&log, &allocator, &params));
    }
    // The driver goes first, while the server, sink, log and allocator it works with still exist.
    // Stopping the server then ends a stream step that is still waiting. Only after that must all
    // frames have been given back.
    void TearDown() override {
        driver.reset();
        server.Stop();
        EXPECT_TRUE(allocator.ExpectAllFramesReleased());
    }

    std::vector<std::string> Targets() {
        std::vector<std::string> targets;
        for (const auto& r : server.Requests())
            targets.push_back(r.target);
        return targets;
    }

    ScriptedHttpServer server;
    DriverLibrary library;
    FakeOpenParameters params;
    FakeLogSink log;
    FakeFrameAllocator allocator;
    FakeVideoSink sink;
    // Declared after the objects it uses, so it is also destroyed before them.
    DriverLibrary::DriverPtr driver{nullptr, {nullptr}};
};

TEST_F(MjpegChannelHttpTest, ConfiguresTheFirstStreamAndDeliversThePictures) {
    server.ThenReply(Ok("videoin_c0_options='framerate'\r\n"));
    server.ThenReply(Ok("OK\r\n"));
    server.Then(PictureStream(false));

    FakeStreamSettings settings(640, 480, 40, 50);
    ip::IIPVideoCapture* capture = driver->GetVideoCapture();
    ASSERT_TRUE(capture->StartChannel(0, &sink, &settings));
    // Pictures arrive only after the third request, so from here on the list of targets is
    // complete.
    ASSERT_TRUE(sink.WaitForFrames(5));

    EXPECT_EQ(Targets(),
              (std::vector<std::string>{
                  "/cgi-bin/admin/getparam.cgi?videoin_c0_options",
                  "/cgi-bin/admin/setparam.cgi?videoin_c0_s0_codectype=mjpeg&videoin_c0_s0_resolution="
                  "640x480&videoin_c0_s0_mjpeg_maxframe=25&videoin_c0_s0_mjpeg_quant=3&videoin_c0_s0_"
                  "mjpeg_qvalue=100",
                  "/video.mjpg",
              }));
    // The size is that of the pictures in the fixture, 160x120, not the 640x480 that was
    // requested.
    for (const auto& frame : sink.Frames()) {
        EXPECT_EQ(frame.codec, ip::kCodecJpeg);
        EXPECT_EQ(frame.width, 160u);
        EXPECT_EQ(frame.height, 120u);
    }
    uint32_t state = 9;
    EXPECT_TRUE(capture->GetChannelState(0, &state, nullptr, nullptr, 0));
    EXPECT_EQ(state, ip::kVideoStateRunning);
    EXPECT_TRUE(log.Logged("Camera 127.0.0.1 is online", 3));

    // The read waits for more pictures; stopping ends it.
    EXPECT_TRUE(capture->StopChannel(0));
    EXPECT_TRUE(log.Logged("Camera 127.0.0.1 is offline. Channel was stopped", 3));
}

TEST_F(MjpegChannelHttpTest, AClosedStreamIsConfiguredAndOpenedAgain) {
    for (int round = 0; round < 2; ++round) {
        server.ThenReply(Ok("videoin_c0_options='framerate'\r\n"));
        server.ThenReply(Ok("OK\r\n"));
        // The first round closes the stream after its body and the second holds it open, so one
        // restart is expected and no third round.
        server.Then(PictureStream(round == 0));
    }
    FakeStreamSettings settings(640, 480, 40, 50);
    ASSERT_TRUE(driver->GetVideoCapture()->StartChannel(0, &sink, &settings));
    // Ten pictures take both bodies, so the second stream has been requested by then: two rounds
    // of three requests make six.
    ASSERT_TRUE(sink.WaitForFrames(10));
    const auto targets = Targets();
    ASSERT_EQ(targets.size(), 6u);
    // The restart goes back to the query instead of only reopening the stream.
    EXPECT_EQ(targets[3], targets[0]);
    EXPECT_EQ(targets[5], "/video.mjpg");
}

TEST_F(MjpegChannelHttpTest, TheOlderParameterSetChangesOnlyWhatDiffers) {
    params.SetParameter(9, "1");
    // The driver from SetUp was opened with the earlier value, so a new one is opened with the
    // changed parameter.
    driver = library.CreateDriver();
    ASSERT_TRUE(driver->Open(&log, &allocator, &params));
    // Size 3, quality 4 and 25 frames per second (1000 / 40) already match the settings below.
    // Only the color value differs, so the change request carries nothing else.
    server.ThenReply(
        Ok("video.enable.0='1'\r\nvideo.color.0='0'\r\nvideo.size.0='3'\r\nvideo.quality.0='4'\r\n"
           "video.maxframe.0='25'\r\n"));
    server.ThenReply(Ok("OK\r\n"));
    server.Then(PictureStream(false));

    FakeStreamSettings settings(704, 480, 40, 60);
    ASSERT_TRUE(driver->GetVideoCapture()->StartChannel(0, &sink, &settings));
    ASSERT_TRUE(sink.WaitForFrames(5));
    // The stream path of parameter 14 is not used with this set: the address is built from camera,
    // quality and size, and channel 0 appears as cam=1.
    EXPECT_EQ(Targets(), (std::vector<std::string>{"/cgi-bin/admin/getparam.cgi?video",
                                                   "/cgi-bin/admin/setparam.cgi?video.color.0=1",
                                                   "/cgi-bin/video.jpg?cam=1&quality=4&size=3"}));
}

TEST_F(MjpegChannelHttpTest, AnUnreachableDeviceKeepsTheChannelRetryingUntilStopped) {
    params.connection.port = ScriptedHttpServer::UnusedPort();
    driver = library.CreateDriver();
    ASSERT_TRUE(driver->Open(&log, &allocator, &params));
    FakeStreamSettings settings(640, 480, 40, 50);
    ip::IIPVideoCapture* capture = driver->GetVideoCapture();
    // Starting succeeds even though nothing listens on the port; the failure shows in the channel
    // state instead.
    ASSERT_TRUE(capture->StartChannel(0, &sink, &settings));
    EXPECT_TRUE(WaitForState(capture, ip::kVideoStateSignalLost));
    // Stopping has to succeed while the channel is still without a connection.
    EXPECT_TRUE(capture->StopChannel(0));
    EXPECT_EQ(sink.FrameCount(), 0u);
}

}  // namespace
}  // namespace tessarine::test
