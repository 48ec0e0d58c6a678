#pragma once

// The RTSP server of a simulated device, on GStreamer's RTSP server library: one mount per stream
// access name, each client's media built afresh (unshared) from the parameter store at DESCRIBE time,
// Basic or Digest authentication as the device's settings say, and the packet faults (stopped media,
// dropped and reordered packets, BYE). Runs its own main loop thread; clients get threads of their own
// so that a slow or withheld answer holds only its own connection. Binds 127.0.0.1 only.

#include <cstdint>
#include <memory>
#include <string>

#include "camsim/device.h"
#include "camsim/faults.h"
#include "camsim/request_log.h"

namespace tessarine::camsim {

class RtspServer {
  public:
    RtspServer(Device& device, std::shared_ptr<Faults> faults, EventLog<RtspRequest>& log);
    ~RtspServer();
    RtspServer(const RtspServer&) = delete;
    RtspServer& operator=(const RtspServer&) = delete;

    bool Start(uint16_t port, const std::string& user, const std::string& password, std::string* error);
    // Closes every connection and session and waits for their media to go away.
    void Stop();
    uint16_t Port() const;

    // Re-reads the access names and multicast settings (mounts) or the authentication mode.
    void RefreshMounts();
    void RefreshAuth();

    void SendBye();
    void CloseConnections();

    unsigned Clients() const;
    unsigned MediaAlive() const;
    uint64_t RtpPackets() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tessarine::camsim
