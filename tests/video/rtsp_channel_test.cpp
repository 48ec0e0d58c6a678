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

#include "media/media_test_util.h"
#include "support/driver_library.h"
#include "support/fake_host.h"
#include "support/host_dir.h"
#include "support/scripted_http_server.h"
#include "support/scripted_rtsp_server.h"

namespace tessarine::test {
namespace {

struct Codec {
    const char* name;
    uint32_t streamType;
    const char* rtpmap;  // empty: payload type 26 without rtpmap
    const char* capture;
    uint32_t keyCode;
    uint32_t width, height;
    const char* configureRequest;  // what the device is asked for stream 0
};

const Codec kH264{
    "H264",
    ip::kStreamTypeH264,
    "96 H264/90000",
    "h264/inband_baseline.ffmpeg.rtp",
    ip::kCodecH264Key,
    176,
    144,
    "/cgi-bin/admin/setparam.cgi?network_rtsp_authmode=disable&videoin_c0_s0_codectype=h264&videoin_c0_"
    "s0_resolution=640x480&videoin_c0_s0_h264_maxframe=25&videoin_c0_s0_h264_intraperiod=1000&videoin_"
    "c0_s0_h264_ratecontrolmode=vbr&videoin_c0_s0_h264_quant=3&videoin_c0_s0_h264_qvalue=26"};
const Codec kMpeg4{
    "MPEG4",
    ip::kStreamTypeMPEG4,
    "96 MP4V-ES/90000",
    "mpeg4/simple.ffmpeg.rtp",
    ip::kCodecMpeg4Key,
    0,
    0,
    "/cgi-bin/admin/setparam.cgi?network_rtsp_authmode=disable&videoin_c0_s0_codectype=mpeg4&videoin_"
    "c0_s0_resolution=640x480&videoin_c0_s0_mpeg4_maxframe=25&videoin_c0_s0_mpeg4_intraperiod=1000&"
    "videoin_c0_s0_mpeg4_ratecontrolmode=vbr&videoin_c0_s0_mpeg4_quant=3&videoin_c0_s0_mpeg4_qvalue=16"};
const Codec kMjpeg{
    "MJPEG",
    ip::kStreamTypeMJPEG,
    "",
    "jpeg/q50.gst.rtp",
    ip::kCodecJpeg,
    0,
    0,
    "/cgi-bin/admin/setparam.cgi?network_rtsp_authmode=disable&videoin_c0_s0_codectype=mjpeg&videoin_"
    "c0_s0_resolution=640x480&videoin_c0_s0_mjpeg_maxframe=25&videoin_c0_s0_mjpeg_quant=3&videoin_c0_"
    "s0_mjpeg_qvalue=100"};

std::string Sdp(const Codec& codec) {
    std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session\r\nt=0 0\r\n";
    if (*codec.rtpmap)
        sdp += std::string("m=video 0 RTP/AVP 96\r\na=rtpmap:") + codec.rtpmap + "\r\n";
    else
        sdp += "m=video 0 RTP/AVP 26\r\n";
    return sdp + "a=control:trackID=1\r\n";
}

uint16_t ClientPort(const std::string& transport) {
    const size_t at = transport.find("client_port=");
    return at == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(transport.c_str() + at + 12));
}

class RtspChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(library.Loaded()) << library.Error();
        hostDir = UseHostDirectory();
        http.SetDefault([](ScriptedHttpServer::Exchange& e) {
            const bool options =
                e.request.target.find("getparam.cgi?videoin_c0_options") != std::string::npos;
            e.Send(ScriptedHttpServer::Reply(200, "OK", {"Content-Type: text/plain"},
                                             options ? "videoin_c0_options='framerate'\r\n" : "OK\r\n"));
        });
        params.connection.port = http.Port();
        for (uint32_t key = 1; key <= 13; ++key)
            params.SetParameter(key, "0");
        params.SetParameter(3, std::to_string(rtsp.Port()));
        params.SetParameter(6, "1");
        params.SetParameter(14, "1;/video.mjpg;live.sdp!second.sdp");
    }
    void TearDown() override {
        driver.reset();
        stopSending = true;
        if (sender.joinable())
            sender.join();
        EXPECT_TRUE(allocator.ExpectAllFramesReleased());
    }

    void UseInterleaved() {
        std::ofstream(hostDir + "Tessarine.xml")
            << "<Configuration><Default><RTPMode>RTPOVERRTSP</RTPMode></Default></Configuration>";
    }

    // Answers DESCRIBE, SETUP and PLAY; after PLAY the capture goes out over UDP to the client
    // port or, interleaved, on the RTSP connection.
    void ServeSession(const Codec& codec) {
        packets = ReadCapture(codec.capture);
        rtsp.On("DESCRIBE", [this, codec](const ScriptedRtspServer::Request& r) {
            return ScriptedRtspServer::Ok(
                r, "Content-Base: " + rtsp.BaseUrl("live.sdp/") + "\r\nContent-Type: application/sdp\r\n",
                Sdp(codec));
        });
        rtsp.On("SETUP", [this](const ScriptedRtspServer::Request& r) {
            const std::string transport = r.Header("Transport");
            clientPort = ClientPort(transport);
            return ScriptedRtspServer::Ok(
                r, "Transport: " + transport + ";server_port=6970-6971\r\nSession: 4711\r\n");
        });
        rtsp.On("PLAY", [this](const ScriptedRtspServer::Request& r) {
            if (!sender.joinable())
                sender = std::thread([this] { SendCapture(); });
            return ScriptedRtspServer::Ok(r, "Session: 4711\r\n");
        });
    }

    void SendCapture() {
        const bool interleaved = clientPort == 0;
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(clientPort);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the PLAY reply goes first
        for (const auto& packet : packets) {
            if (stopSending)
                break;
            if (interleaved) {
                std::string frame = {'$', '\0', static_cast<char>(packet.size() >> 8),
                                     static_cast<char>(packet.size() & 0xFF)};
                frame.append(reinterpret_cast<const char*>(packet.data()), packet.size());
                rtsp.Push(frame);
            } else {
                sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        close(fd);
    }

    size_t SourceFrames() {
        size_t markers = 0;
        for (const auto& p : packets)
            markers += p.size() > 1 && (p[1] & 0x80);
        return markers;
    }

    void StreamAndCheck(const Codec& codec) {
        params.connection.streamType = codec.streamType;
        driver = library.CreateDriver();
        ASSERT_TRUE(driver->Open(&log, &allocator, &params));
        ServeSession(codec);
        FakeStreamSettings settings(640, 480, 40, 50);
        ip::IIPVideoCapture* capture = driver->GetVideoCapture();
        ASSERT_TRUE(capture->StartChannel(0, &sink, &settings));
        ASSERT_TRUE(sink.WaitForFrames(SourceFrames())) << sink.FrameCount() << " of " << SourceFrames();

        const auto cgi = http.Requests();
        ASSERT_EQ(cgi.size(), 2u);
        EXPECT_EQ(cgi[0].target, "/cgi-bin/admin/getparam.cgi?videoin_c0_options");
        EXPECT_EQ(cgi[1].target, codec.configureRequest);

        const auto describe = rtsp.Requests("DESCRIBE");
        ASSERT_FALSE(describe.empty());
        EXPECT_EQ(describe[0].url, rtsp.BaseUrl("live.sdp"));
        const auto setup = rtsp.Requests("SETUP");
        ASSERT_FALSE(setup.empty());
        EXPECT_EQ(setup[0].url, rtsp.BaseUrl("live.sdp/trackID=1"));

        const auto frames = sink.Frames();
        EXPECT_EQ(frames.front().codec, codec.keyCode);
        uint64_t last = 0;
        for (const auto& frame : frames) {
            if (codec.width) {
                EXPECT_EQ(frame.width, codec.width);
                EXPECT_EQ(frame.height, codec.height);
            }
            EXPECT_TRUE(frame.captureTimeSet);
            uint64_t t = 0;
            const SYSTEMTIME& st = frame.captureTime;
            t = ((((uint64_t{st.wDay} * 24 + st.wHour) * 60 + st.wMinute) * 60 + st.wSecond) * 1000) +
                st.wMilliseconds;
            EXPECT_GE(t, last);
            last = t;
        }
        uint32_t state = 9;
        EXPECT_TRUE(capture->GetChannelState(0, &state, nullptr, nullptr, 0));
        EXPECT_EQ(state, ip::kVideoStateRunning);
        EXPECT_TRUE(log.Logged("Camera 127.0.0.1 is online", 3));

        EXPECT_TRUE(capture->StopChannel(0));
        EXPECT_TRUE(rtsp.WaitFor("TEARDOWN", 1));
        EXPECT_TRUE(log.Logged("Camera 127.0.0.1 is offline. Channel was stopped", 3));
    }

    ScriptedHttpServer http;
    ScriptedRtspServer rtsp;
    DriverLibrary library;
    std::string hostDir;
    FakeOpenParameters params;
    FakeLogSink log;
    FakeFrameAllocator allocator;
    FakeVideoSink sink;
    DriverLibrary::DriverPtr driver{nullptr, {nullptr}};
    std::vector<Bytes> packets;
    std::atomic<uint16_t> clientPort{0};
    std::atomic<bool> stopSending{false};
    std::thread sender;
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
    EXPECT_NE(rtsp.Requests("SETUP")[0].Header("Transport").find("RTP/AVP/TCP;unicast;interleaved=0-1"),
              std::string::npos);
}

}  // namespace
}  // namespace tessarine::test
