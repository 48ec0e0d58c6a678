#pragma once

// Stand-ins for the Windows Sockets facilities the driver uses: TCP with a non-blocking connect,
// UDP with address reuse and multicast membership, socket time-outs and readability waits.
// Addresses and ports given to these functions are IPv4 addresses in network byte order and
// ports in host order.

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::platform {

// The socket library's start-up and clean-up: a counted no-op here.
bool SocketStartup();
void SocketCleanup();
unsigned SocketStartupCount();

// The error classes the driver reacts to, mapped from errno in one place.
enum class SocketErrorClass {
    kNone,
    kWouldBlock,       // operation in progress or nothing to read yet
    kTimedOut,         // a receive or send time-out passed
    kInterrupted,      // interrupted by a signal; try again
    kFault,            // bad buffer or address
    kNetworkDown,      // the network subsystem failed
    kNotInitialised,   // the handle does not name a socket
    kInvalidArgument,  // the socket was closed or shut down under the call
    kRefused,          // connection refused or reset by the peer
    kOther,
};
SocketErrorClass ClassifySocketError(int error);

enum class WaitResult { kReady, kTimeout, kError };

// One datagram slot of a batch read: the caller's buffer, and what arrived in it.
struct RECEIVED_DATAGRAM {
    uint8_t* buffer = nullptr;
    size_t capacity = 0;
    size_t length = 0;      // bytes in the buffer
    size_t fullLength = 0;  // the datagram's own length; above capacity when it was truncated
    sockaddr_in from{};
    bool Truncated() const { return fullLength > capacity; }
};

// Owns one socket descriptor. Every operation reports failure as false or a negative count and
// keeps errno in LastError(). A thread blocked in a wait or a receive is released at once by
// ShutdownReceive() or Shutdown() from another thread; Close() must wait until no other thread
// uses the socket.
class CSocket {
  public:
    CSocket() = default;
    ~CSocket() { Close(); }
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    bool CreateTcp();
    bool CreateUdp();
    bool IsValid() const { return m_fd >= 0; }
    int Handle() const { return m_fd; }
    int LastError() const { return m_lastError.load(std::memory_order_relaxed); }

    bool SetReuseAddress(bool on);
    bool SetReceiveBuffer(uint32_t bytes);
    // The receive buffer the kernel granted (it reports twice the usable size); 0 when unknown.
    uint32_t GetReceiveBuffer() const;
    // The time-outs bound each later receive or send; 0 means no limit.
    bool SetReceiveTimeout(uint32_t ms);
    bool SetSendTimeout(uint32_t ms);
    uint32_t GetReceiveTimeout() const { return m_receiveTimeoutMs.load(std::memory_order_relaxed); }
    bool SetNonBlocking(bool on);

    bool Bind(uint32_t address, uint16_t port);
    uint16_t GetLocalPort() const;
    bool JoinMulticast(uint32_t group, uint32_t interfaceAddress);
    bool LeaveMulticast(uint32_t group, uint32_t interfaceAddress);

    // Non-blocking connect that waits for completion in rounds of 100 ms, timeoutMs / 100 rounds
    // in all (none below 100 ms). A connection the peer refuses fails at once. The socket is
    // blocking again afterwards.
    bool Connect(uint32_t address, uint16_t port, uint32_t timeoutMs);

    // Waits until the socket is readable; -1 waits without limit. A shut-down or closed socket
    // reports kError with LastError() EINVAL.
    WaitResult WaitReadable(int timeoutMs);

    // Waits up to the receive time-out, then reads what is there. Returns the byte count,
    // 0 when the peer closed the connection (or the socket was shut down), -1 on error or
    // time-out (LastError() is ETIMEDOUT then).
    long Receive(void* buffer, size_t length);
    // Reads one datagram that is already waiting (call after WaitReadable); truncated tells
    // whether it was larger than the buffer. Returns the byte count or -1.
    long ReceiveFrom(void* buffer, size_t length, sockaddr_in* from, bool* truncated);
    // Reads, without waiting, up to `count` datagrams that are already waiting, in one call.
    // Returns how many slots were filled, or -1 (LastError() EAGAIN when none is waiting).
    int ReceiveBatch(RECEIVED_DATAGRAM* datagrams, int count);
    // The same, but waits up to the receive time-out for the first datagram: one system call per
    // wake-up instead of a wait and a read. -1 with LastError() EAGAIN when the time-out passed;
    // a shut-down socket gives one empty datagram at once.
    int ReceiveBatchWaiting(RECEIVED_DATAGRAM* datagrams, int count);
    long Send(const void* data, size_t length);
    long SendTo(const sockaddr_in& to, const void* data, size_t length);

    // True when the peer of a connected socket closed it or the connection broke; looks without
    // waiting, and bytes that are waiting stay for the next read.
    bool PeerClosed();

    bool ShutdownReceive();
    bool Shutdown();  // both directions
    void Close();

  private:
    long Fail();
    bool Failed();
    int ReceiveBatch(RECEIVED_DATAGRAM* datagrams, int count, int flags);

    int m_fd = -1;
    std::atomic<uint32_t> m_receiveTimeoutMs{0};
    std::atomic<int> m_lastError{0};
};

// A one-shot timer one thread waits on while others arm it, without a lock or a wake-up per arm: a
// thread that stands by for another is woken only when the other is late.
class CWaitTimer {
  public:
    CWaitTimer() = default;
    ~CWaitTimer() { Close(); }
    CWaitTimer(const CWaitTimer&) = delete;
    CWaitTimer& operator=(const CWaitTimer&) = delete;

    bool Create();
    void Close();
    bool IsValid() const { return m_fd >= 0; }
    // Fires after ms (0: at once); an armed timer is moved.
    bool Arm(uint32_t ms);
    bool Disarm();
    // Blocks until the timer fired (and resets it); false on error.
    bool Wait();

  private:
    int m_fd = -1;
};

// Builds an IPv4 socket address from an address in network order and a port in host order.
sockaddr_in MakeSocketAddress(uint32_t address, uint16_t port);
// Reads a dotted IPv4 address; false for anything else (host names included).
bool ParseIPv4(const char* text, uint32_t& address);

}  // namespace velmora::platform

namespace velmora::Utils {

// First IPv4 address of the host in network byte order; 0 when it cannot be resolved or is empty.
uint32_t ResolveHost(const std::string& host);

}  // namespace velmora::Utils
