#pragma once

// camsim: a simulated Vivotek camera or video server on loopback, for the demo and the tests.
//
// A Camera plays one device of a profile ("camera", "videoserver", "vs2403", "ip7135", "ip7131"; see
// tools/camsim/README.md) with a web server (libmicrohttpd: CGI paths, JPEG pictures, MJPEG streams,
// Basic or Digest logins, optionally HTTPS) and an RTSP server (GStreamer's RTSP server and payloaders:
// H.264, MPEG-4 and JPEG video, G.711, G.726 and AAC audio, over UDP, TCP interleaved or multicast).
// Everything binds 127.0.0.1. What a stream serves is read from the parameter store when a client
// asks for it, so a setparam of codec, resolution or frame rate changes what the next DESCRIBE serves.
//
// Typical use in a test:
//
//     tessarine::camsim::Camera cam;                 // profile "camera", ephemeral ports
//     ASSERT_TRUE(cam.Start());
//     ... point the driver at 127.0.0.1:cam.HttpPort() with cam.User() / cam.Password() ...
//     cam.WaitForRequests([](auto& log) { return log.size() >= 2; }, std::chrono::seconds(10));
//     EXPECT_EQ(cam.RequestTargets(), (std::vector<std::string>{
//         "/cgi-bin/admin/getparam.cgi?videoin_c0_options", "/cgi-bin/admin/setparam.cgi?..."}));
//     EXPECT_EQ(cam.Param("videoin_c0_s0_codectype"), "h264");
//     cam.StopMedia(true);                           // fault knobs take effect at once
//
// Request log: every HTTP request the device received, in arrival order, with its decoded path and
// query items (Requests()) and its decoded target (RequestTargets()). Requests refused with 401 are
// kept apart (Requests(true) includes them), so a Digest login's first, unauthenticated try does not
// show among the requests the device acted on. RtspRequests() logs RTSP requests the same way. Each log
// keeps its last 5000 entries. The RTSP login is required (Digest) unless the options or
// network_rtsp_authmode turn it off.
//
// Parameter store: Param()/SetParam()/Params() read and write it without the device's rules;
// Store() gives the store itself, whose rules (ParamRule) decide what setparam.cgi accepts: a value
// or stream it refuses is answered with name='ERR_INVALID' and left unchanged.
//
// All methods may be called from any thread while the camera runs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camsim/device.h"
#include "camsim/faults.h"
#include "camsim/param_store.h"
#include "camsim/request_log.h"

namespace tessarine::camsim {

enum class AuthMode { None, Basic, Digest };

struct CameraOptions {
    std::string profile = "camera";
    VideoStandard standard = VideoStandard::Pal;
    uint16_t httpPort = 0;   // 0: an ephemeral port
    uint16_t rtspPort = 0;   // 0: an ephemeral port
    bool https = false;      // also serve HTTPS (needs certPem and keyPem)
    uint16_t httpsPort = 0;  // 0: an ephemeral port
    std::string certPem;
    std::string keyPem;
    std::string user = "root";
    std::string password = "camsim";
    AuthMode httpAuth = AuthMode::Basic;   // initial network_http_authmode
    AuthMode rtspAuth = AuthMode::Digest;  // initial network_rtsp_authmode
    std::string audioFile;                 // a WAV file as every audio stream's source; "" a live tone
};

struct CameraStats {
    unsigned rtspClients = 0;  // RTSP connections open now
    unsigned mediaAlive = 0;   // media pipelines that exist now
    unsigned httpStreams = 0;  // MJPEG streams being served now
    uint64_t rtpPackets = 0;   // RTP packets handed to the transports since start
    uint64_t heapInUse = 0;    // bytes the process holds from malloc now (all arenas and mmapped blocks)
};

class Camera;

// One command of the control language; `run` is null for a command the program handles itself (quit).
struct ControlCommand {
    const char* name;
    const char* arguments;
    const char* description;
    std::string (*run)(Camera& camera, std::istream& arguments);
};
const std::vector<ControlCommand>& ControlCommands();

class HttpServer;
class RtspServer;

class Camera {
  public:
    explicit Camera(CameraOptions options = {});
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    bool Start(std::string* error = nullptr);
    void Stop();
    bool Running() const;

    const CameraOptions& Options() const { return options_; }
    const std::string& User() const { return options_.user; }
    const std::string& Password() const { return options_.password; }
    uint16_t HttpPort() const;
    uint16_t HttpsPort() const;
    uint16_t RtspPort() const;
    // "http://127.0.0.1:<port>" + path, "rtsp://127.0.0.1:<port>/" + access name; RtspLoginUrl with
    // "<user>:<password>@" in front of the address, for clients that log in from the URL (ffmpeg).
    std::string HttpUrl(const std::string& path) const;
    std::string RtspUrl(const std::string& accessName) const;
    std::string RtspLoginUrl(const std::string& accessName) const;

    Device& GetDevice() { return device_; }
    ParamStore& Store() { return device_.Params(); }
    std::optional<std::string> Param(const std::string& name) const;
    void SetParam(const std::string& name, const std::string& value);
    ParamList Params() const;

    std::vector<CgiRequest> Requests(bool includeRefused = false) const;
    std::vector<std::string> RequestTargets() const;  // decoded targets of the requests acted on
    void ClearRequests();
    // Waits until `done` holds for the requests acted on (refused logins left out).
    bool WaitForRequests(const std::function<bool(const std::vector<CgiRequest>&)>& done,
                         std::chrono::milliseconds timeout) const;
    std::vector<RtspRequest> RtspRequests(bool includeRefused = false) const;
    void ClearRtspRequests();
    // Waits until `done` holds for the RTSP requests acted on (refused logins left out).
    bool WaitForRtspRequests(const std::function<bool(const std::vector<RtspRequest>&)>& done,
                             std::chrono::milliseconds timeout) const;

    PtzState Ptz(unsigned channel = 0) const { return device_.Ptz(channel); }
    void SetInput(unsigned index, bool active) { device_.SetInput(index, active); }
    bool Output(unsigned index) const { return device_.Output(index); }

    // Fault knobs.
    void StopMedia(bool stopped);  // payloaders and picture streams send nothing
    // Drops this share of RTP packets; with `nalType` 0..31 only of the H.264 packets that carry a
    // NAL unit (or a fragment of one) of that type.
    void SetDropShare(double share, int nalType = -1);
    void SetReorderShare(double share);  // swap this share of RTP packets with their successor
    void SendBye();                      // end every media stream with RTCP BYE
    // Sends `count` datagrams of `size` bytes (RTP-looking junk) to 127.0.0.1:port from `source`.
    bool SendStray(uint16_t port, unsigned count = 1, unsigned size = 200,
                   const std::string& source = "127.0.0.1");
    void RefuseLogins(bool refuse);
    void SetHttpDelay(unsigned ms);
    void SetRtspDelay(unsigned ms);
    void SetHttpSilent(bool silent);  // hold HTTP requests without an answer
    // Waits until `count` HTTP requests arrived and are held by a delay or by silence.
    bool WaitForHeldHttpRequests(unsigned count, std::chrono::milliseconds timeout) {
        return faults_->WaitForHeldHttp(count, timeout);
    }
    void SetRtspSilent(bool silent);  // hold RTSP requests without an answer
    void SetCgiStatus(int status);    // answer every HTTP request with this status; 0: normal
    void CloseConnections();          // close every HTTP and RTSP connection now
    // Goes down (connections closed, ports closed) for `downMs`, then up again on the same ports.
    bool Restart(unsigned downMs = 1000, std::string* error = nullptr);
    // The same, staying down until `comeBack()` holds (asked every 10 ms) or `limit` has passed.
    bool Restart(const std::function<bool()>& comeBack, std::chrono::milliseconds limit,
                 std::string* error = nullptr);
    Faults& FaultKnobs() { return *faults_; }

    CameraStats Stats() const;

    // One line of the control language (README): "set name value", "bye", "drop 0.1", ...
    // Returns the reply line, starting with "OK" or "ERR".
    std::string Execute(const std::string& line);

  private:
    bool StartServers(std::string* error);
    void StopServers();
    void OnParamsChanged(const std::vector<std::string>& names);

    CameraOptions options_;
    Device device_;
    std::shared_ptr<Faults> faults_;
    EventLog<CgiRequest> requests_;
    EventLog<RtspRequest> rtspRequests_;
    std::unique_ptr<HttpServer> http_;
    std::unique_ptr<HttpServer> https_;
    std::unique_ptr<RtspServer> rtsp_;
    mutable std::mutex lifecycle_;
    bool loaded_ = false;
    bool running_ = false;
    std::atomic<uint16_t> httpPort_{0};  // read by any thread, written while (re)starting
    std::atomic<uint16_t> httpsPort_{0};
    std::atomic<uint16_t> rtspPort_{0};
};

}  // namespace tessarine::camsim
