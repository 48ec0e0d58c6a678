#pragma once

// A bare RTSP client for the fault tests: DESCRIBE, SETUP of the first track interleaved in the
// connection, PLAY, then it records the RTP sequence numbers and RTCP packet types that arrive. It reads
// only the RTP and RTCP headers. It sends no login: its camera is made with OpenRtsp().

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "camsim/camera.h"

namespace tessarine::camsim::test {

// A camera whose RTSP server asks for no login.
inline CameraOptions OpenRtsp() {
    CameraOptions options;
    options.rtspAuth = AuthMode::None;
    return options;
}

struct Capture {
    std::vector<uint16_t> rtpSequence;  // channel 0, in arrival order
    std::vector<int> rtcpTypes;         // packet types of every RTCP packet on channel 1 (200 SR, 203 BYE)
    bool closed = false;                // the device closed the connection
};

class RtspTestClient {
  public:
    ~RtspTestClient() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool Connect(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }

    // Sends a request and reads its reply (headers and body); returns the status, 0 on failure.
    int Request(const std::string& method, const std::string& url, const std::string& headers,
                std::string& reply) {
        const std::string text = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) +
                                 "\r\n" + headers +
                                 (session_.empty() ? "" : "Session: " + session_ + "\r\n") + "\r\n";
        if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
            return 0;
        return ReadReply(reply);
    }

    // DESCRIBE, SETUP of the first media (interleaved 0-1) and PLAY; false with the reason on failure.
    bool Play(const std::string& url, std::string& error) {
        std::string reply;
        int status = Request("DESCRIBE", url, "Accept: application/sdp\r\n", reply);
        if (status != 200)
            return error = "DESCRIBE " + std::to_string(status) + ": " + reply, false;
        std::string base = Header(reply, "Content-Base");
        if (base.empty())
            base = url + "/";
        const size_t control = reply.find("a=control:stream=");
        if (control == std::string::npos)
            return error = "no media control in " + reply, false;
        const std::string track =
            reply.substr(control + 10, reply.find_first_of("\r\n", control) - control - 10);
        status = Request("SETUP", base + track, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", reply);
        if (status != 200)
            return error = "SETUP " + std::to_string(status) + ": " + reply, false;
        session_ = Header(reply, "Session");
        session_ = session_.substr(0, session_.find(';'));
        // The PLAY reply may arrive after the first interleaved packets; Read() skips it.
        const std::string text = "PLAY " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) +
                                 "\r\nSession: " + session_ + "\r\nRange: npt=0.000-\r\n\r\n";
        if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
            return error = "PLAY not sent", false;
        }
        return true;
    }

    // Collects interleaved packets for `ms`, or until `enough` says so.
    template <class Enough>
    Capture Read(unsigned ms, Enough enough) {
        Capture capture;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!enough(capture)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                break;
            if (!Fill(static_cast<int>(left), capture))
                break;
            Parse(capture);
        }
        Parse(capture);
        return capture;
    }

    Capture Read(unsigned ms) {
        return Read(ms, [](const Capture&) { return false; });
    }

  private:
    static std::string Header(const std::string& reply, const std::string& name) {
        const size_t at = reply.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return {};
        const size_t start = at + name.size() + 4;
        return reply.substr(start, reply.find("\r\n", start) - start);
    }

    bool Fill(int timeoutMs, Capture& capture) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return true;
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            capture.closed = true;
            return false;
        }
        pending_.append(buf, static_cast<size_t>(n));
        return true;
    }

    int ReadReply(std::string& reply) {
        Capture ignored;
        while (pending_.find("\r\n\r\n") == std::string::npos) {
            if (!Fill(10000, ignored) || ignored.closed)
                return 0;
        }
        const size_t end = pending_.find("\r\n\r\n") + 4;
        std::string head = pending_.substr(0, end);
        const std::string length = Header(head, "Content-Length");
        const size_t body = length.empty() ? 0 : std::stoul(length);
        while (pending_.size() < end + body) {
            if (!Fill(10000, ignored) || ignored.closed)
                return 0;
        }
        reply = pending_.substr(0, end + body);
        pending_.erase(0, end + body);
        return reply.compare(0, 9, "RTSP/1.0 ") == 0 ? std::stoi(reply.substr(9, 3)) : 0;
    }

    // Takes every whole interleaved frame (and skips replies) off the front of the pending bytes.
    void Parse(Capture& capture) {
        while (!pending_.empty()) {
            if (pending_[0] == 'R') {  // a reply between the frames
                const size_t end = pending_.find("\r\n\r\n");
                if (end == std::string::npos)
                    return;
                const std::string length = Header(pending_.substr(0, end + 4), "Content-Length");
                const size_t total = end + 4 + (length.empty() ? 0 : std::stoul(length));
                if (pending_.size() < total)
                    return;
                pending_.erase(0, total);
                continue;
            }
            if (pending_.size() < 4 || pending_[0] != '$') {
                pending_.clear();
                return;
            }
            const auto* p = reinterpret_cast<const unsigned char*>(pending_.data());
            const size_t size = static_cast<size_t>(p[2]) << 8 | p[3];
            if (pending_.size() < 4 + size)
                return;
            if (p[1] == 0 && size >= 12) {
                capture.rtpSequence.push_back(static_cast<uint16_t>(p[6] << 8 | p[7]));
            } else if (p[1] == 1) {
                for (size_t at = 0; at + 4 <= size;) {  // a compound RTCP packet
                    capture.rtcpTypes.push_back(p[4 + at + 1]);
                    at += (static_cast<size_t>(p[4 + at + 2]) << 8 | p[4 + at + 3]) * 4 + 4;
                }
            }
            pending_.erase(0, 4 + size);
        }
    }

    int fd_ = -1;
    unsigned cseq_ = 0;
    std::string session_;
    std::string pending_;
};

}  // namespace tessarine::camsim::test
