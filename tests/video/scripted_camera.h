#pragma once

// A scripted Vivotek device for channel tests: a CGI server that accepts the configuration, an
// RTSP server that serves one video track, and a sender that plays a real RTP capture to the
// client port of the last SETUP (or interleaved on the RTSP connection) while a session plays:
// from its PLAY until its TEARDOWN or the end of its connection, as a real device does.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "media/media_test_util.h"
#include "support/fake_host.h"
#include "support/scripted_http_server.h"
#include "support/scripted_rtsp_server.h"

namespace tessarine::test {

struct Codec {
    const char* name;
    uint32_t streamType;
    const char* rtpmap;  // empty: payload type 26 without rtpmap
    const char* capture;
    uint32_t keyCode;
    uint32_t width, height;        // of the capture; 0 when not checked
    const char* configureRequest;  // what the device is asked for stream 0 at 640x480, 25 fps, quality 50
};

inline const Codec kH264{
    "H264",
    ip::kStreamTypeH264,
    "96 H264/90000",
    "h264/inband_baseline.ffmpeg.rtp",
    ip::kCodecH264Key,
    176,
    144,
    "/cgi-bin/admin/setparam.cgi?videoin_c0_s0_codectype=h264&videoin_c0_s0_"
    "resolution=640x480&videoin_c0_s0_h264_maxframe=25&videoin_c0_s0_h264_intraperiod=1000&videoin_c0_s0_"
    "h264_"
    "ratecontrolmode=vbr&videoin_c0_s0_h264_quant=3&videoin_c0_s0_h264_qvalue=26"};
inline const Codec kMpeg4{
    "MPEG4",
    ip::kStreamTypeMPEG4,
    "96 MP4V-ES/90000",
    "mpeg4/simple.ffmpeg.rtp",
    ip::kCodecMpeg4Key,
    0,
    0,
    "/cgi-bin/admin/setparam.cgi?videoin_c0_s0_codectype=mpeg4&videoin_c0_s0_"
    "resolution=640x480&videoin_c0_s0_mpeg4_maxframe=25&videoin_c0_s0_mpeg4_intraperiod=1000&videoin_c0_s0_"
    "mpeg4_"
    "ratecontrolmode=vbr&videoin_c0_s0_mpeg4_quant=3&videoin_c0_s0_mpeg4_qvalue=16"};
inline const Codec kMjpeg{
    "MJPEG",
    ip::kStreamTypeMJPEG,
    "",
    "jpeg/q50.gst.rtp",
    ip::kCodecJpeg,
    0,
    0,
    "/cgi-bin/admin/setparam.cgi?videoin_c0_s0_codectype=mjpeg&videoin_c0_s0_"
    "resolution=640x480&videoin_c0_s0_mjpeg_maxframe=25&videoin_c0_s0_mjpeg_quant=3&videoin_c0_s0_mjpeg_"
    "qvalue="
    "100"};

class ScriptedCamera {
  public:
    explicit ScriptedCamera(const Codec& codec) : codec_(codec), packets_(ReadCapture(codec.capture)) {
        http.SetDefault([this](ScriptedHttpServer::Exchange& e) {
            const bool options =
                e.request.target.find("getparam.cgi?videoin_c0_options") != std::string::npos;
            std::string body;
            {
                std::lock_guard lock(mutex_);
                body = options ? "videoin_c0_options='framerate'\r\n" : configReply_;
            }
            e.Send(ScriptedHttpServer::Reply(200, "OK", {"Content-Type: text/plain"}, body));
        });
        rtsp.On("DESCRIBE", [this](const ScriptedRtspServer::Request& r) {
            return ScriptedRtspServer::Ok(
                r, "Content-Base: " + rtsp.BaseUrl("live.sdp/") + "\r\nContent-Type: application/sdp\r\n",
                Sdp());
        });
        rtsp.On("SETUP", [this](const ScriptedRtspServer::Request& r) {
            const std::string transport = r.Header("Transport");
            const size_t at = transport.find("client_port=");
            clientPort =
                at == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(transport.c_str() + at + 12));
            return ScriptedRtspServer::Ok(
                r, "Transport: " + transport + ";server_port=6970-6971\r\nSession: 4711;timeout=4\r\n");
        });
        rtsp.On("PLAY", [this](const ScriptedRtspServer::Request& r) {
            std::lock_guard lock(mutex_);
            playing_ = r.connection;
            ++plays_;
            if (!sender_.joinable())
                sender_ = std::thread([this] { Send(); });
            return ScriptedRtspServer::Ok(r, "Session: 4711\r\n");
        });
        rtsp.On("TEARDOWN", [this](const ScriptedRtspServer::Request& r) {
            playing_ = 0;
            return ScriptedRtspServer::Ok(r);
        });
    }
    ~ScriptedCamera() {
        stop_ = true;
        // A PLAY handled now would start the sender again: no handler runs once the server stopped.
        rtsp.Stop();
        if (sender_.joinable())
            sender_.join();
        http.Stop();
    }

    // The body the device answers configuration requests with.
    void SetConfigReply(std::string body) {
        std::lock_guard lock(mutex_);
        configReply_ = std::move(body);
    }
    // Plays the capture again and again (sequence numbers and time stamps going on) instead of once.
    void Loop() { loop_ = true; }
    void Pause() { paused_ = true; }
    void Resume() { paused_ = false; }

    size_t CaptureFrames() const {
        size_t markers = 0;
        for (const auto& p : packets_)
            markers += p.size() > 1 && (p[1] & 0x80);
        return markers;
    }

    std::string Sdp() const {
        std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session\r\nt=0 0\r\n";
        if (*codec_.rtpmap)
            sdp += std::string("m=video 0 RTP/AVP 96\r\na=rtpmap:") + codec_.rtpmap + "\r\n";
        else
            sdp += "m=video 0 RTP/AVP 26\r\n";
        return sdp + "a=control:trackID=1\r\n";
    }

    ScriptedHttpServer http;
    ScriptedRtspServer rtsp;
    std::atomic<uint16_t> clientPort{0};  // 0: interleaved

  private:
    void Send() {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        const uint32_t first = ReadU32(packets_.front(), 4);
        const uint32_t span = ReadU32(packets_.back(), 4) - first + 3600;
        uint16_t sequence = ReadU16(packets_.front(), 2);
        unsigned playsSeen = 0;
        for (uint32_t round = 0; !stop_; ++round) {
            for (Bytes packet : packets_) {
                while ((paused_ || !Playing()) && !stop_)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (stop_)
                    break;
                if (plays_ != playsSeen) {
                    playsSeen = plays_;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the PLAY reply goes first
                }
                WriteU16(packet, 2, sequence++);
                WriteU32(packet, 4, ReadU32(packet, 4) + round * span);
                const uint16_t port = clientPort;
                if (port == 0) {
                    std::string frame = {'$', '\0', static_cast<char>(packet.size() >> 8),
                                         static_cast<char>(packet.size() & 0xFF)};
                    frame.append(reinterpret_cast<const char*>(packet.data()), packet.size());
                    // Never into the connection of a later session: its DESCRIBE reply must come
                    // first.
                    rtsp.PushOn(playing_, frame);
                } else {
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    to.sin_port = htons(port);
                    sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
            if (!loop_)
                break;
        }
        close(fd);
    }
    // A session plays from its PLAY until its TEARDOWN or until a new connection replaces its own.
    bool Playing() { return playing_ != 0 && playing_ == rtsp.Connections(); }
    static uint32_t ReadU32(const Bytes& b, size_t at) {
        return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
    }
    static uint16_t ReadU16(const Bytes& b, size_t at) {
        return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
    }
    static void WriteU32(Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    static void WriteU16(Bytes& b, size_t at, uint16_t v) {
        b[at] = static_cast<uint8_t>(v >> 8);
        b[at + 1] = static_cast<uint8_t>(v);
    }

    Codec codec_;
    std::vector<Bytes> packets_;
    std::mutex mutex_;
    std::string configReply_ = "OK\r\n";
    std::atomic<bool> loop_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> playing_{0};  // the connection of the playing session, 0 when none plays
    std::atomic<unsigned> plays_{0};
    std::thread sender_;
};

}  // namespace tessarine::test
