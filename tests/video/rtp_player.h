#pragma once

// Plays a real RTP capture (tests/fixtures, RFC 4571 framing) the way a device streams it: to a
// UDP port of 127.0.0.1, to a multicast group (sent from 127.0.0.1, the device's address), or
// interleaved on the connection of a scripted RTSP server; once or again and again, with
// sequence numbers and time stamps going on. Each Play replaces the previous one.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "media/media_test_util.h"
#include "support/scripted_rtsp_server.h"

namespace tessarine::test {

class RtpPlayer {
  public:
    explicit RtpPlayer(const std::string& capture) : packets_(ReadCapture(capture)) {}
    ~RtpPlayer() { Halt(); }
    RtpPlayer(const RtpPlayer&) = delete;
    RtpPlayer& operator=(const RtpPlayer&) = delete;

    size_t Frames() const {
        size_t markers = 0;
        for (const auto& p : packets_)
            markers += p.size() > 1 && (p[1] & 0x80);
        return markers;
    }

    // To `address` (network order; a group is sent to through 127.0.0.1) and `port`.
    void PlayTo(uint32_t address, uint16_t port, bool loop) { Play(address, port, nullptr, loop); }
    void PlayInterleaved(ScriptedRtspServer& server, bool loop) { Play(0, 0, &server, loop); }
    void Halt() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        stop_ = false;
    }

  private:
    void Play(uint32_t address, uint16_t port, ScriptedRtspServer* server, bool loop) {
        Halt();
        thread_ = std::thread([=, this] { Send(address, port, server, loop); });
    }

    void Send(uint32_t address, uint16_t port, ScriptedRtspServer* server, bool loop) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        in_addr loopback{};
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = address;
        to.sin_port = htons(port);
        Pause(std::chrono::milliseconds(100));  // the PLAY reply goes first
        const uint32_t span = ReadU32(packets_.back(), 4) - ReadU32(packets_.front(), 4) + 3600;
        uint16_t sequence = ReadU16(packets_.front(), 2);
        for (uint32_t round = 0; !stop_; ++round) {
            for (Bytes packet : packets_) {
                if (stop_)
                    break;
                WriteU16(packet, 2, sequence++);
                WriteU32(packet, 4, ReadU32(packet, 4) + round * span);
                if (server) {
                    std::string frame = {'$', '\0', static_cast<char>(packet.size() >> 8),
                                         static_cast<char>(packet.size() & 0xFF)};
                    frame.append(reinterpret_cast<const char*>(packet.data()), packet.size());
                    server->Push(frame);
                } else {
                    sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                }
                Pause(std::chrono::milliseconds(3));
            }
            if (!loop)
                break;
        }
        close(fd);
    }
    void Pause(std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (!stop_ && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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

    std::vector<Bytes> packets_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tessarine::test
