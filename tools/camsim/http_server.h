#pragma once

// The web server of a simulated device, on libmicrohttpd: Basic or Digest logins as the device's
// settings say, the CGI paths of the device, JPEG pictures and MJPEG multipart streams. Binds
// 127.0.0.1 only. One thread per connection, so that slow or withheld answers hold only their own.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "camsim/device.h"
#include "camsim/faults.h"
#include "camsim/request_log.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace tessarine::camsim {

struct HttpConfig {
    uint16_t port = 0;  // 0: an ephemeral port
    bool tls = false;
    std::string certPem;  // TLS only
    std::string keyPem;
    std::string user;
    std::string password;
};

class HttpServer {
  public:
    HttpServer(Device& device, Faults& faults, EventLog<CgiRequest>& log);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    bool Start(const HttpConfig& config, std::string* error);
    void Stop();
    uint16_t Port() const { return port_; }

    // Ends every picture stream and shuts every open connection down.
    void CloseConnections();
    // Number of picture streams being served now.
    unsigned ActiveStreams() const { return activeStreams_.load(); }

    // Internal: entry points for the libmicrohttpd callbacks.
    struct Request;
    int OnRequest(MHD_Connection* connection, const char* method, Request& request);
    void OnConnection(MHD_Connection* connection, bool opened, void** socketContext);
    bool Stopping() const { return stopping_.load(); }
    bool StreamsClosed(unsigned long generation) const { return closeGeneration_.load() != generation; }
    unsigned long CloseGeneration() const { return closeGeneration_.load(); }
    void StreamStarted() { ++activeStreams_; }
    void StreamEnded() { --activeStreams_; }
    Faults& FaultKnobs() { return faults_; }

  private:
    bool CheckLogin(MHD_Connection* connection, std::string& user, int& queued);

    Device& device_;
    Faults& faults_;
    EventLog<CgiRequest>& log_;
    HttpConfig config_;
    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;
    std::string realm_;
    std::string digestRandom_;
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned long> closeGeneration_{0};
    std::atomic<unsigned> activeStreams_{0};
    std::mutex socketsMutex_;
    std::map<MHD_Connection*, int> sockets_;
};

}  // namespace tessarine::camsim
