#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/socket.h"
#include "runtime/base_thread.h"
#include "runtime/fast_mutex.h"

namespace velmora {

class IRTPClient;

// Receives the datagrams and notices of a UDP client.
class IRTPClientUser {
  public:
    virtual ~IRTPClientUser() = default;
    // One datagram, unless the client is stopping; on the client's thread.
    virtual void OnData(IRTPClient* client, const sockaddr_in& source, const uint8_t* data,
                        size_t length) = 0;
    // The wait time-out passed without a datagram; on the client's thread.
    virtual void OnTimeout(IRTPClient* client) = 0;
    // The socket was closed by Close, or failed (fault, network down, not initialised).
    virtual void OnClosed(IRTPClient* client) = 0;
};

// A UDP port with a receiving thread.
class IRTPClient {
  public:
    virtual ~IRTPClient() = default;
    // Binds the port, joins the group (dotted IPv4 text) and starts the thread.
    virtual bool OpenMulticast(IRTPClientUser* user, const char* group, uint16_t port) = 0;
    virtual bool OpenUnicast(IRTPClientUser* user, uint16_t port) = 0;
    // True when the thread ended within its limit.
    virtual bool Close() = 0;
    virtual void SetBufferSize(uint32_t bytes) = 0;
    virtual void SetWaitTimeout(uint32_t ms) = 0;
    virtual uint16_t GetPort() = 0;
};

// One UDP socket bound to a local port (optionally in a multicast group) and a thread that hands
// each datagram to its user.
class CUDPClient : public CBaseThread, public IRTPClient {
  public:
    static constexpr uint32_t kNoGroup = 0xFFFFFFFF;

    explicit CUDPClient(IDebugMessage* logger);
    ~CUDPClient() override;

    bool OpenMulticast(IRTPClientUser* user, const char* group, uint16_t port) override;
    bool OpenUnicast(IRTPClientUser* user, uint16_t port) override;
    bool Close() override;
    void SetBufferSize(uint32_t bytes) override;
    void SetWaitTimeout(uint32_t ms) override;
    uint16_t GetPort() override;

    // Sends bytes from the bound socket; true at once for length 0.
    bool SendTo(const sockaddr_in& destination, const uint8_t* data, size_t length);
    uint32_t GetBufferSize() const { return m_bufferSize.load(std::memory_order_relaxed); }

  protected:
    uint32_t Run() override;

  private:
    struct OPEN_OPTIONS {
        uint32_t group = kNoGroup;
        uint16_t port = 0;
        uint32_t receiveBuffer = 0;   // 0: 65535
        uint32_t receiveTimeout = 0;  // ms, 0: not set
        uint32_t sendTimeout = 0;     // ms, 0: not set
    };
    enum class Wait { kReadable, kStop };
    enum class Drain { kEmpty, kStop };

    bool Open(IRTPClientUser* user, const OPEN_OPTIONS& options);
    bool Bind(const OPEN_OPTIONS& options);
    Wait WaitReadable(platform::CSocket& socket);
    // Reads what is waiting; adds the number of datagrams read to read.
    Drain ReadWaiting(platform::CSocket& socket, uint32_t& read);
    // After a wake-up's drain: true when more of a burst is likely to follow at once (several
    // datagrams were waiting, or the previous drain was moments ago) and the port is not too fast.
    bool InBurst(uint32_t read);
    // Counts datagrams per rate window and, at each window's end, decides whether the port is fast.
    void CountRate(uint32_t read, std::chrono::steady_clock::time_point now);
    void PrepareSlots(uint32_t size);
    // The stop event's state, mirrored in a flag that the per-datagram checks read cheaply.
    bool Stopping() const { return m_closing.load(std::memory_order_acquire); }
    void SignalStop();

    CFastMutex m_lock;
    IRTPClientUser* m_user = nullptr;
    std::unique_ptr<platform::CSocket> m_socket;
    platform::CSocket* m_threadSocket = nullptr;  // the socket the running thread reads
    uint16_t m_port = 0;
    std::atomic<bool> m_closing{false};
    std::atomic<uint32_t> m_bufferSize{8192};
    std::atomic<uint32_t> m_waitTimeoutMs{2000};
    uint32_t m_group = kNoGroup;
    uint32_t m_socketTimeout = 0;
    // Receiving thread only: the batch of datagram slots, each of the datagram buffer size.
    std::vector<uint8_t> m_buffer;
    std::vector<platform::RECEIVED_DATAGRAM> m_slots;
    size_t m_slotCount = 1;
    uint32_t m_slotSize = 0;
    std::chrono::steady_clock::time_point m_lastDrain{};
    std::chrono::steady_clock::time_point m_rateWindowStart{};
    uint32_t m_rateCount = 0;
    bool m_fastPort = false;
};

}  // namespace velmora
