#pragma once

// Small helpers for tests of the UDP, RTP and RTCP classes: a sending socket and a user that
// records what arrives and lets the test wait for it.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/socket.h"
#include "support/inbox.h"

namespace velmora::test {

inline const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

using tessarine::test::Inbox;

// A UDP socket bound to a loopback address, for playing the device.
class UdpPeer {
  public:
    explicit UdpPeer(uint32_t address = kLoopback, uint16_t port = 0) {
        EXPECT_TRUE(m_socket.CreateUdp());
        EXPECT_TRUE(m_socket.Bind(address, port));
    }
    bool SendTo(uint16_t port, const std::vector<uint8_t>& data, uint32_t address = kLoopback) {
        return m_socket.SendTo(platform::MakeSocketAddress(address, port), data.data(), data.size()) ==
               static_cast<long>(data.size());
    }
    // The next datagram within the limit; false when none came.
    bool Receive(std::vector<uint8_t>& data, int limitMs = 10000, sockaddr_in* from = nullptr) {
        if (m_socket.WaitReadable(limitMs) != platform::WaitResult::kReady)
            return false;
        data.resize(65536);
        const long n = m_socket.ReceiveFrom(data.data(), data.size(), from, nullptr);
        if (n < 0)
            return false;
        data.resize(static_cast<size_t>(n));
        return true;
    }
    uint16_t Port() const { return m_socket.GetLocalPort(); }
    platform::CSocket& Socket() { return m_socket; }

  private:
    platform::CSocket m_socket;
};

// A free UDP port on this host (free at the time of the call).
inline uint16_t FreeUdpPort() {
    platform::CSocket probe;
    probe.CreateUdp();
    probe.Bind(htonl(INADDR_ANY), 0);
    return probe.GetLocalPort();
}

// An RTP datagram: version 2, the given sequence number and payload.
inline std::vector<uint8_t> RtpDatagram(uint16_t sequence, size_t payload = 1, uint8_t type = 96) {
    std::vector<uint8_t> d(12 + payload, 0xAB);
    const uint8_t header[12] = {0x80,
                                type,
                                static_cast<uint8_t>(sequence >> 8),
                                static_cast<uint8_t>(sequence),
                                0,
                                0,
                                0x0E,
                                0x10,
                                0x12,
                                0x34,
                                0x56,
                                0x78};
    std::copy(std::begin(header), std::end(header), d.begin());
    return d;
}

}  // namespace velmora::test
