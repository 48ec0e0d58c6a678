#pragma once

// A scripted Vivotek device for the audio channel tests: a CGI server that answers the audio and
// network parameter read from a text the test sets (and accepts every change), an RTSP server
// that describes one audio track with a fixture's session description, and a sender that plays
// the fixture's RTP capture again and again (sequence numbers going on) to the client port of the
// last SETUP, or interleaved on the RTSP connection, once PLAY arrived.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "audio/audio_test_util.h"
#include "support/scripted_http_server.h"
#include "support/scripted_rtsp_server.h"

namespace tessarine::test {

class ScriptedAudioCamera {
  public:
    explicit ScriptedAudioCamera(const AudioFixture& fixture)
        : packets_(ReadCapture(std::string("audio/") + fixture.name + ".ffmpeg.rtp")),
          sdp_(ReadText(std::string("audio/") + fixture.name + ".sdp")) {
        http.SetDefault([this](ScriptedHttpServer::Exchange& e) {
            std::string body;
            {
                std::lock_guard lock(mutex_);
                body = e.request.target.find("getparam.cgi") != std::string::npos ? params_ : "OK\r\n";
            }
            e.Send(ScriptedHttpServer::Reply(200, "OK", {"Content-Type: text/plain"}, body));
        });
        rtsp.On("DESCRIBE", [this](const ScriptedRtspServer::Request& r) {
            return ScriptedRtspServer::Ok(
                r, "Content-Base: " + rtsp.BaseUrl("live.sdp/") + "\r\nContent-Type: application/sdp\r\n",
                sdp_);
        });
        // Nothing goes out on a session's connection before its PLAY or after its TEARDOWN.
        rtsp.On("TEARDOWN", [this](const ScriptedRtspServer::Request& r) {
            playing_ = false;
            return ScriptedRtspServer::Ok(r, "Session: 4711\r\n");
        });
        rtsp.On("SETUP", [this](const ScriptedRtspServer::Request& r) {
            playing_ = false;
            const std::string transport = r.Header("Transport");
            const size_t at = transport.find("client_port=");
            clientPort =
                at == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(transport.c_str() + at + 12));
            return ScriptedRtspServer::Ok(
                r, "Transport: " + transport + ";server_port=6970-6971\r\nSession: 4711\r\n");
        });
        rtsp.On("PLAY", [this](const ScriptedRtspServer::Request& r) {
            // The stream of a new session goes out after the PLAY reply (the client would take
            // interleaved data before the reply for a broken reply); generous for sanitizer builds.
            holdUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            playing_ = true;
            std::lock_guard lock(mutex_);
            if (!sender_.joinable())
                sender_ = std::thread([this] { Send(); });
            return ScriptedRtspServer::Ok(r, "Session: 4711\r\n");
        });
    }
    ~ScriptedAudioCamera() {
        stop_ = true;
        // The servers' threads run the handlers that read the members below, and a PLAY that comes
        // in now would start the sender again: end them first.
        rtsp.Stop();
        http.Stop();
        if (sender_.joinable())
            sender_.join();
    }

    // What getparam.cgi answers: "name='value'" lines. The RTSP port is added.
    void SetParams(const std::string& lines) {
        std::lock_guard lock(mutex_);
        params_ = lines + "network_rtsp_port='" + std::to_string(rtsp.Port()) + "'\r\n";
    }
    void Pause() { paused_ = true; }
    void Resume() { paused_ = false; }

    // The payload bytes of one pass of the capture.
    size_t PassBytes() const {
        size_t bytes = 0;
        for (const Bytes& p : packets_)
            bytes += ParsePacket(p).GetPayloadLength();
        return bytes;
    }

    ScriptedHttpServer http;
    ScriptedRtspServer rtsp;
    std::atomic<uint16_t> clientPort{0};  // 0: interleaved

  private:
    void Send() {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        uint16_t sequence = 1;
        while (!stop_) {
            for (Bytes packet : packets_) {
                while ((paused_ || !playing_ || std::chrono::steady_clock::now() < holdUntil_.load()) &&
                       !stop_)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (stop_)
                    break;
                packet[2] = static_cast<uint8_t>(sequence >> 8);
                packet[3] = static_cast<uint8_t>(sequence++);
                const uint16_t port = clientPort;
                if (port == 0) {
                    std::string frame = {'$', '\0', static_cast<char>(packet.size() >> 8),
                                         static_cast<char>(packet.size() & 0xFF)};
                    frame.append(reinterpret_cast<const char*>(packet.data()), packet.size());
                    rtsp.Push(frame);
                } else {
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    to.sin_port = htons(port);
                    sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        close(fd);
    }

    std::vector<Bytes> packets_;
    std::string sdp_;
    std::mutex mutex_;
    std::string params_;
    std::atomic<bool> paused_{false};
    std::atomic<bool> playing_{false};
    std::atomic<std::chrono::steady_clock::time_point> holdUntil_{};
    std::atomic<bool> stop_{false};
    std::thread sender_;
};

}  // namespace tessarine::test
