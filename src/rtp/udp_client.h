#pragma once

#include <netinet/in.h>

#include <atomic>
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
    // After the OnData calls of one read, and when the time it asked for last has come: the place
    // to act on what OnData took. Returns the milliseconds after which it wants to be called again
    // without a datagram, or -1. On the reading thread; may block (see SetTakeOverDelay).
    virtual int32_t OnDataEnd(IRTPClient*) { return -1; }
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
// each datagram to its user. It waits for a burst of datagrams and reads what waits of it in the
// same system call.
//
// With a take-over delay, a second thread stands by without waking: when the reading thread has
// been inside OnDataEnd for longer than the delay (a user blocked downstream), the second thread
// takes over the reading, so that datagrams keep being read and handed to OnData while the first
// is still inside OnDataEnd; the first stands by once it returns. One thread reads at a time, so
// OnData calls come one at a time and in arrival order; OnDataEnd calls may then overlap.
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
    // Before open; 0 (the default) runs a single thread.
    void SetTakeOverDelay(uint32_t ms) { m_takeOverDelayMs = ms; }
    // Close's limit for a thread held in a callback: it is terminated after it.
    static constexpr uint32_t kCallbackStopLimitMs = 2000;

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
    enum class Wait { kReadable, kDue, kStop };
    enum class Drain { kEmpty, kStop, kLostRole };
    // The second thread of a client with a take-over delay.
    class CStandbyThread : public CBaseThread {
      public:
        CStandbyThread(IDebugMessage* logger, CUDPClient& owner) : CBaseThread(logger), m_owner(owner) {}
        ~CStandbyThread() override { StopThread(kCallbackStopLimitMs); }

      protected:
        uint32_t Run() override { return m_owner.Serve(1); }

      private:
        CUDPClient& m_owner;
    };

    bool Open(IRTPClientUser* user, const OPEN_OPTIONS& options);
    bool Bind(const OPEN_OPTIONS& options);
    // The body of thread `self` (0 or 1): reads while it holds the reading role, else stands by.
    uint32_t Serve(int self);
    Drain ServeAsReader(platform::CSocket& socket, int self);
    // Waits for the take-over timer; true when the thread should look at its role again.
    bool StandBy(int self);
    // Gives the notices that are due and sets the receive time-out for the next read.
    Wait PrepareWait(platform::CSocket& socket);
    // Waits for datagrams and reads what waits in one call, followed by OnDataEnd.
    Drain ReadBatch(platform::CSocket& socket, int self);
    // OnDataEnd under the take-over timer; false when another thread took the reading role meanwhile.
    bool CallDataEnd(int self);
    void PrepareSlots(uint32_t size);
    // The stop event's state, mirrored in a flag that the per-datagram checks read cheaply.
    bool Stopping() const { return m_closing.load(std::memory_order_acquire); }
    void SignalStop();
    bool JoinThreads(uint32_t limit);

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
    uint32_t m_takeOverDelayMs = 0;
    platform::CWaitTimer m_timer;
    std::unique_ptr<CStandbyThread> m_standby;
    // Which thread reads (0: this object's thread); changed under m_lock.
    std::atomic<int> m_reader{0};
    // Per thread: since when (monotonic ms) it is inside OnDataEnd, 0 when it is not; cleared under m_lock.
    std::atomic<uint64_t> m_callbackSince[2] = {0, 0};
    // The reading thread's state, handed on with the role (under m_lock).
    std::vector<uint8_t> m_buffer;
    std::vector<platform::RECEIVED_DATAGRAM> m_slots;
    size_t m_slotCount = 1;
    uint32_t m_slotSize = 0;
    uint64_t m_quietSince = 0;  // the last datagram or time-out notice
    uint64_t m_dueAt = 0;       // when the user asked to be called again, 0: not asked
};

}  // namespace velmora
