#pragma once

// A bench for stopping a video channel at each point of its life and checking that the stop left
// nothing behind. One scripted device serves both kinds of channel: CGI configuration (or none,
// when it is told to leave requests unanswered), an RTSP
// server playing a real H.264 capture (over UDP or interleaved, again and again), and an MJPEG
// picture stream over HTTP. Two driver objects use it: one H.264 over RTSP, one MJPEG over HTTP.
// The settings file of the host directory chooses UDP or interleaved before each start (the
// channel reads it afresh every time its worker starts).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "channel_host.h"
#include "process_probe.h"
#include "rtp_player.h"
#include "scripted_camera.h"
#include "support/host_dir.h"
#include "support/scripted_http_server.h"

namespace tessarine::test {

enum class StopPoint {
    PortSearch,          // the first client port is bound, the channel waits to see that it is quiet
    UnansweredDescribe,  // the DESCRIBE went out and the device never answers it
    UdpStream,           // frames arrive over UDP
    InterleavedStream,   // frames arrive in the RTSP connection
    HttpStream,          // MJPEG pictures arrive over HTTP
    // The device never answers the first CGI request of the configuration: of the H.264 channel
    // over RTSP, and of the MJPEG over HTTP channel.
    UnansweredConfiguration,
    UnansweredHttpConfiguration,
};

inline const char* NameOf(StopPoint point) {
    switch (point) {
        case StopPoint::PortSearch:
            return "PortSearch";
        case StopPoint::UnansweredDescribe:
            return "UnansweredDescribe";
        case StopPoint::UdpStream:
            return "UdpStream";
        case StopPoint::InterleavedStream:
            return "InterleavedStream";
        case StopPoint::HttpStream:
            return "HttpStream";
        case StopPoint::UnansweredConfiguration:
            return "UnansweredConfiguration";
        case StopPoint::UnansweredHttpConfiguration:
            return "UnansweredHttpConfiguration";
    }
    return "?";
}

inline void PrintTo(StopPoint point, std::ostream* os) {
    *os << NameOf(point);
}

inline constexpr StopPoint kAllStopPoints[] = {StopPoint::PortSearch,
                                               StopPoint::UnansweredDescribe,
                                               StopPoint::UdpStream,
                                               StopPoint::InterleavedStream,
                                               StopPoint::HttpStream,
                                               StopPoint::UnansweredConfiguration,
                                               StopPoint::UnansweredHttpConfiguration};

class StopBench {
  public:
    explicit StopBench(const DriverLibrary& library)
        : hostDir_(UseHostDirectory()), player_(kH264.capture), rtsp_(library), http_(library) {
        camera_.rtsp.On("PLAY", [this](const ScriptedRtspServer::Request& r) {
            const uint16_t port = camera_.clientPort;
            if (port == 0)
                player_.PlayInterleaved(camera_.rtsp, true);
            else
                player_.PlayTo(htonl(INADDR_LOOPBACK), port, true);
            return ScriptedRtspServer::Ok(r, "Session: 4711\r\n");
        });
        camera_.http.SetDefault([this](ScriptedHttpServer::Exchange& e) { Serve(e); });
        pictures_.SetDefault([this](ScriptedHttpServer::Exchange& e) { Serve(e); });
        rtsp_.sink.SetKeepBytes(false);
        http_.sink.SetKeepBytes(false);
        rtsp_.Configure(ip::kStreamTypeH264, camera_.http.Port(), camera_.rtsp.Port(),
                        "1;/video.mjpg;live.sdp");
        http_.Configure(ip::kStreamTypeMJPEG, pictures_.Port(), 0, "1;/video.mjpg;live.sdp", true);
    }
    ~StopBench() {
        rtsp_.driver.reset();
        http_.driver.reset();
        player_.Halt();
        pictures_.Stop();
        std::filesystem::remove_all(hostDir_);
    }

    bool Open() { return rtsp_.Open() && http_.Open(); }

    // Starts the channel and waits until it is at `point`; false when it does not get there.
    bool Reach(StopPoint point) {
        point_ = point;
        ports_.clear();
        ChannelHost& host = Host();
        if (point == StopPoint::InterleavedStream)
            std::ofstream(hostDir_ + "Tessarine.xml")
                << "<Configuration><Default><RTPMode>RTPOVERRTSP</RTPMode></Default></Configuration>";
        else
            std::filesystem::remove(hostDir_ + "Tessarine.xml");
        if (point == StopPoint::UnansweredDescribe)
            camera_.rtsp.On("DESCRIBE",
                            [](const ScriptedRtspServer::Request&) { return ScriptedRtspServer::Silence(); });
        else
            camera_.rtsp.On("DESCRIBE", [this](const ScriptedRtspServer::Request& r) {
                return ScriptedRtspServer::Ok(r,
                                              "Content-Base: " + camera_.rtsp.BaseUrl("live.sdp/") +
                                                  "\r\nContent-Type: application/sdp\r\n",
                                              camera_.Sdp());
            });
        const size_t describes = camera_.rtsp.Requests("DESCRIBE").size();
        const size_t setups = camera_.rtsp.Requests("SETUP").size();
        teardowns_ = camera_.rtsp.Requests("TEARDOWN").size();
        const size_t frames = host.sink.FrameCount();
        ScriptedHttpServer& cgi = point == StopPoint::UnansweredHttpConfiguration ? pictures_ : camera_.http;
        const size_t requests = cgi.Requests().size();
        silent_ =
            point == StopPoint::UnansweredConfiguration || point == StopPoint::UnansweredHttpConfiguration;
        stopped_ = host.log.Count("Camera 127.0.0.1 is offline. Channel was stopped", 3);

        if (!host.Start()) {
            ADD_FAILURE() << NameOf(point) << ": StartChannel failed";
            return false;
        }
        bool reached = false;
        switch (point) {
            case StopPoint::PortSearch:
                reached = WaitUntil([this] { return !(ports_ = OwnClientPorts()).empty(); });
                break;
            case StopPoint::UnansweredDescribe:
                reached = camera_.rtsp.WaitFor("DESCRIBE", describes + 1);
                ports_ = OwnClientPorts();
                break;
            case StopPoint::UdpStream:
            case StopPoint::InterleavedStream:
                reached =
                    host.sink.WaitForFrames(frames + 10) && camera_.rtsp.Requests("SETUP").size() > setups;
                if (reached && point == StopPoint::UdpStream) {
                    ports_ = SetupClientPorts(camera_.rtsp.Requests("SETUP").back());
                    reached = !ports_.empty();
                }
                break;
            case StopPoint::HttpStream:
                reached = host.sink.WaitForFrames(frames + 5);
                break;
            case StopPoint::UnansweredConfiguration:
            case StopPoint::UnansweredHttpConfiguration:
                reached = cgi.WaitForRequests(requests + 1);
                break;
        }
        if (!reached)
            ADD_FAILURE() << NameOf(point) << ": the channel did not get there";
        return reached;
    }

    // Stops the channel and checks what the stop must leave: every frame released once, no
    // client port held, the ports free for anyone to bind, the device's connections closed.
    void StopAndCheck() {
        ChannelHost& host = Host();
        const StopPoint point = point_;
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(host.Stop()) << NameOf(point);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
        auto& worst = longestStop_[point];
        worst = std::max(worst, took);

        EXPECT_EQ(host.State(), ip::kVideoStateStopped) << NameOf(point);
        EXPECT_TRUE(host.allocator.ExpectAllFramesReleased()) << NameOf(point);
        EXPECT_EQ(host.sink.Errors(), std::vector<std::string>{}) << NameOf(point);
        EXPECT_EQ(OwnClientPorts(), std::set<uint16_t>{}) << NameOf(point) << ": client ports still bound";
        for (uint16_t port : ports_) {
            // Another test process may take the port at once; only a socket of ours is a fault.
            EXPECT_TRUE(CanBindUdp(port) || OwnUdpPorts().count(port) == 0)
                << NameOf(point) << ": port " << port;
        }
        switch (point) {
            case StopPoint::PortSearch:
                break;
            case StopPoint::UnansweredDescribe:
                EXPECT_TRUE(camera_.rtsp.WaitForDisconnect()) << NameOf(point);
                break;
            case StopPoint::UdpStream:
            case StopPoint::InterleavedStream:
                EXPECT_TRUE(camera_.rtsp.WaitFor("TEARDOWN", teardowns_ + 1)) << NameOf(point);
                EXPECT_TRUE(camera_.rtsp.WaitForDisconnect()) << NameOf(point);
                break;
            case StopPoint::HttpStream:
                EXPECT_TRUE(WaitUntil([this] { return openStreams_ == 0; }))
                    << NameOf(point) << ": the picture stream stays open";
                break;
            case StopPoint::UnansweredConfiguration:
            case StopPoint::UnansweredHttpConfiguration:
                EXPECT_TRUE(WaitUntil([this] { return heldRequests_ == 0; }))
                    << NameOf(point) << ": the unanswered request stays open";
                silent_ = false;
                break;
        }
        if (point == StopPoint::UdpStream || point == StopPoint::InterleavedStream ||
            point == StopPoint::HttpStream) {
            EXPECT_EQ(host.log.Count("Camera 127.0.0.1 is offline. Channel was stopped", 3), stopped_ + 1)
                << NameOf(point);
        }
        player_.Halt();
    }

    // Drops what the host objects recorded so far, so that a long run does not grow by them.
    void Forget() {
        for (ChannelHost* host : {&rtsp_, &http_}) {
            host->sink.Clear();
            host->log.Clear();
        }
    }

    ChannelHost& Host() {
        return point_ == StopPoint::HttpStream || point_ == StopPoint::UnansweredHttpConfiguration ? http_
                                                                                                   : rtsp_;
    }
    const std::map<StopPoint, std::chrono::milliseconds>& LongestStops() const { return longestStop_; }

  private:
    static std::set<uint16_t> SetupClientPorts(const ScriptedRtspServer::Request& setup) {
        const std::string transport = setup.Header("Transport");
        const size_t at = transport.find("client_port=");
        if (at == std::string::npos)
            return {};
        unsigned rtp = 0, rtcp = 0;
        if (std::sscanf(transport.c_str() + at, "client_port=%u-%u", &rtp, &rtcp) != 2)
            return {};
        return {static_cast<uint16_t>(rtp), static_cast<uint16_t>(rtcp)};
    }

    // The device's web server: the video options, the configuration, and an endless picture
    // stream (the multipart fixture over and over) until the client goes away.
    void Serve(ScriptedHttpServer::Exchange& e) {
        if (silent_) {
            ++heldRequests_;
            e.WaitForPeerClose(std::chrono::minutes(2));
            e.CloseConnection();
            --heldRequests_;
            return;
        }
        const std::string& target = e.request.target;
        if (target.find("getparam.cgi?videoin_c0_options") != std::string::npos) {
            e.Send(ScriptedHttpServer::Reply(200, "OK", {"Content-Type: text/plain"},
                                             "videoin_c0_options='framerate'\r\n"));
            return;
        }
        if (target != "/video.mjpg") {
            e.Send(ScriptedHttpServer::Reply(200, "OK", {"Content-Type: text/plain"}, "OK\r\n"));
            return;
        }
        static const std::string body = [] {
            std::ifstream in(std::string(TESSARINE_FIXTURES_DIR) + "/http/mjpeg.multipart", std::ios::binary);
            std::stringstream all;
            all << in.rdbuf();
            return all.str();
        }();
        // The fixture begins with a boundary line and ends with one; repeated, it starts after its own.
        const std::string again = body.substr(body.find('\n') + 1);
        ++openStreams_;
        bool open =
            e.Send(
                "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=tessarineboundary\r\n"
                "Connection: close\r\n\r\n") &&
            e.Send(body);
        while (open && e.Pause(std::chrono::milliseconds(40)))
            open = e.Send(again);
        e.CloseConnection();
        --openStreams_;
    }

    std::string hostDir_;
    ScriptedCamera camera_{kH264};
    ScriptedHttpServer pictures_;
    RtpPlayer player_;
    ChannelHost rtsp_;
    ChannelHost http_;
    StopPoint point_ = StopPoint::PortSearch;
    std::set<uint16_t> ports_;
    size_t teardowns_ = 0;
    size_t stopped_ = 0;
    std::atomic<int> openStreams_{0};
    std::atomic<bool> silent_{false};
    std::atomic<int> heldRequests_{0};
    std::map<StopPoint, std::chrono::milliseconds> longestStop_;
};

}  // namespace tessarine::test
