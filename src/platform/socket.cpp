#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace velmora::platform {

namespace {

// Start-ups not yet matched by a clean-up. No socket call here depends on the count.
std::atomic<unsigned> g_startups{0};

// Length of one poll while connecting, and so the step in which Connect counts its time-out.
constexpr int kConnectRoundMs = 100;

// Uses the monotonic clock, so setting the system time can neither stretch nor cut short a wait.
int64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Splits the time because tv_usec must stay below one million: 1500 ms becomes 1 s and 500000 us.
// Zero gives a zero timeval, which the socket time-out options take as no limit.
timeval ToTimeval(uint32_t ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    return tv;
}

}  // namespace

bool SocketStartup() {
    g_startups.fetch_add(1);
    return true;
}

void SocketCleanup() {
    unsigned count = g_startups.load();
    // A clean-up without a matching start-up leaves the count at 0; a plain decrement would wrap
    // to the largest unsigned value. A failed exchange reloads count, so the test for zero is made
    // again on the fresh value.
    while (count > 0 && !g_startups.compare_exchange_weak(count, count - 1)) {
    }
}

unsigned SocketStartupCount() {
    return g_startups.load();
}

SocketErrorClass ClassifySocketError(int error) {
    switch (error) {
        case 0:
            return SocketErrorClass::kNone;
        // Where EAGAIN and EWOULDBLOCK are the same number, a second label would be a duplicate
        // case and fail to compile, hence the preprocessor test.
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        // Connect relies on this mapping: EINPROGRESS is how a non-blocking connect says that it
        // has started, so it must not count as a failure.
        case EINPROGRESS:
        case EALREADY:
            return SocketErrorClass::kWouldBlock;
        case ETIMEDOUT:
            return SocketErrorClass::kTimedOut;
        case EINTR:
            return SocketErrorClass::kInterrupted;
        case EFAULT:
            return SocketErrorClass::kFault;
        case ENETDOWN:
            return SocketErrorClass::kNetworkDown;
        case ENOTSOCK:
            return SocketErrorClass::kNotInitialised;
        case EBADF:
        case EINVAL:
        case ESHUTDOWN:
            return SocketErrorClass::kInvalidArgument;
        case ECONNREFUSED:
        case ECONNRESET:
            return SocketErrorClass::kRefused;
        default:
            return SocketErrorClass::kOther;
    }
}

// Must run before any other call that could change errno. The -1 lets methods that return a count
// pass the result straight on.
long CSocket::Fail() {
    m_lastError.store(errno, std::memory_order_relaxed);
    return -1;
}

bool CSocket::Failed() {
    Fail();
    return false;
}

bool CSocket::CreateTcp() {
    // Overwriting m_fd would leak the open descriptor, so the socket must be closed before it can
    // be created again.
    if (IsValid()) {
        errno = EISCONN;
        return Failed();
    }
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (m_fd < 0)
        return Failed();
    // A new descriptor starts without a time-out, so the value cached for an earlier one must not
    // carry over to Receive.
    m_receiveTimeoutMs = 0;
    return true;
}

bool CSocket::CreateUdp() {
    if (IsValid()) {
        errno = EISCONN;
        return Failed();
    }
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_fd < 0)
        return Failed();
    m_receiveTimeoutMs = 0;
    return true;
}

bool CSocket::SetReuseAddress(bool on) {
    int value = on ? 1 : 0;
    if (::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value) != 0)
        return Failed();
    return true;
}

bool CSocket::SetReceiveBuffer(uint32_t bytes) {
    int value = static_cast<int>(bytes);
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &value, sizeof value) != 0)
        return Failed();
    return true;
}

uint32_t CSocket::GetReceiveBuffer() const {
    int value = 0;
    socklen_t size = sizeof value;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &value, &size) != 0 || value < 0)
        return 0;
    return static_cast<uint32_t>(value);
}

bool CSocket::SetReceiveTimeout(uint32_t ms) {
    timeval tv = ToTimeval(ms);
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return Failed();
    // Receive takes its limit from this copy, because it waits in poll and reads with
    // MSG_DONTWAIT, where SO_RCVTIMEO plays no part. The copy changes only after the kernel has
    // accepted the option, so the two agree.
    m_receiveTimeoutMs.store(ms, std::memory_order_relaxed);
    return true;
}

bool CSocket::SetSendTimeout(uint32_t ms) {
    timeval tv = ToTimeval(ms);
    if (::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        return Failed();
    return true;
}

bool CSocket::SetNonBlocking(bool on) {
    // The current flags are read first so that only O_NONBLOCK changes and the other status flags
    // survive.
    int flags = ::fcntl(m_fd, F_GETFL, 0);
    if (flags < 0)
        return Failed();
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(m_fd, F_SETFL, flags) != 0)
        return Failed();
    return true;
}

bool CSocket::Bind(uint32_t address, uint16_t port) {
    sockaddr_in local = MakeSocketAddress(address, port);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return Failed();
    return true;
}

uint16_t CSocket::GetLocalPort() const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return 0;
    return ntohs(local.sin_port);
}

bool CSocket::JoinMulticast(uint32_t group, uint32_t interfaceAddress) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = group;
    request.imr_interface.s_addr = interfaceAddress;
    if (::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0)
        return Failed();
    return true;
}

// Must name the same group and interface as the join, since the kernel looks up the membership by
// them.
bool CSocket::LeaveMulticast(uint32_t group, uint32_t interfaceAddress) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = group;
    request.imr_interface.s_addr = interfaceAddress;
    if (::setsockopt(m_fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request) != 0)
        return Failed();
    return true;
}

bool CSocket::Connect(uint32_t address, uint16_t port, uint32_t timeoutMs) {
    if (!SetNonBlocking(true))
        return false;
    sockaddr_in remote = MakeSocketAddress(address, port);
    // A connect can complete at once, for example to a local address; then there is nothing to
    // wait for.
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0)
        return SetNonBlocking(false);

    if (ClassifySocketError(errno) != SocketErrorClass::kWouldBlock)
        return Failed();
    // The division rounds down: 250 ms gives 2 rounds, so about 200 ms of waiting, and 99 ms gives
    // none and fails as timed out straight away.
    const uint32_t rounds = timeoutMs / kConnectRoundMs;
    if (rounds == 0) {
        errno = ETIMEDOUT;
        return Failed();
    }
    for (uint32_t round = 0; round < rounds;) {
        pollfd entry{m_fd, POLLOUT, 0};
        int ready = ::poll(&entry, 1, kConnectRoundMs);
        if (ready < 0) {
            // A signal repeats the poll without using up a round, which is why the loop header
            // does not advance the counter itself.
            if (errno == EINTR)
                continue;
            return Failed();
        }
        if (ready == 0) {
            ++round;
            continue;
        }
        // Writable also means "failed": the pending error tells which.
        int pending = 0;
        socklen_t size = sizeof pending;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0)
            return Failed();
        if (pending != 0) {
            // The result of the connect arrives through SO_ERROR and not through errno, so it is
            // moved there for Failed to record.
            errno = pending;
            return Failed();
        }
        return SetNonBlocking(false);
    }
    errno = ETIMEDOUT;
    return Failed();
}

WaitResult CSocket::WaitReadable(int timeoutMs) {
    // The deadline is fixed before the loop so that signals cannot lengthen the wait: with 500 ms
    // asked for and a signal after 200 ms, the next poll gets about 300 ms. A negative time-out
    // leaves the deadline unused.
    const int64_t deadline = timeoutMs < 0 ? 0 : MonotonicMs() + timeoutMs;
    for (;;) {
        int wait = timeoutMs;
        if (timeoutMs >= 0) {
            const int64_t left = deadline - MonotonicMs();
            // Once the time is used up, a poll of 0 ms still reports data that has arrived
            // meanwhile.
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd entry{m_fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            Fail();
            return WaitResult::kError;
        }
        if (ready == 0)
            return WaitResult::kTimeout;
        // A descriptor that is not open shows up in revents while poll itself succeeds, so errno
        // has to be supplied here. ClassifySocketError turns EBADF into kInvalidArgument.
        if (entry.revents & POLLNVAL) {
            errno = EBADF;
            Fail();
            return WaitResult::kError;
        }
        // A hang-up without data is reported as readable too: the read then sees the end.
        return WaitResult::kReady;
    }
}

bool CSocket::PeerClosed() {
    char byte = 0;
    // MSG_PEEK leaves the byte in the queue and MSG_DONTWAIT keeps the call from blocking. A
    // result of 0 is the end of the stream, while a waiting byte gives false. An empty queue or a
    // signal says nothing about the peer and counts as still open. LastError() is left alone.
    const ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0)
        return n == 0;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

long CSocket::Receive(void* buffer, size_t length) {
    const uint32_t timeout = GetReceiveTimeout();
    for (;;) {
        // The stored 0 means no limit, but poll would take 0 as "do not wait", so it becomes -1.
        WaitResult wait = WaitReadable(timeout == 0 ? -1 : static_cast<int>(timeout));
        if (wait == WaitResult::kTimeout) {
            errno = ETIMEDOUT;
            return Fail();
        }
        if (wait == WaitResult::kError)
            return -1;
        ssize_t n = ::recv(m_fd, buffer, length, MSG_DONTWAIT);
        if (n >= 0)
            return n;
        // Readiness is only a hint: another reader may have taken the data first. MSG_DONTWAIT
        // then returns instead of blocking past the time-out, and the wait starts afresh with the
        // full time-out.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            continue;
        return Fail();
    }
}

long CSocket::ReceiveFrom(void* buffer, size_t length, sockaddr_in* from, bool* truncated) {
    sockaddr_in source{};
    socklen_t size = sizeof source;
    // With MSG_TRUNC the call returns the datagram's real length even when the buffer is smaller.
    // A 1500-byte datagram read into 1000 bytes gives n = 1500, so truncated becomes true and the
    // method returns 1000, the bytes really stored.
    ssize_t n = ::recvfrom(m_fd, buffer, length, MSG_DONTWAIT | MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&source), &size);
    if (n < 0)
        return Fail();
    if (from)
        *from = source;
    if (truncated)
        *truncated = static_cast<size_t>(n) > length;
    return static_cast<size_t>(n) > length ? static_cast<long>(length) : n;
}

int CSocket::ReceiveBatch(RECEIVED_DATAGRAM* datagrams, int count) {
    return ReceiveBatch(datagrams, count, MSG_DONTWAIT);
}

int CSocket::ReceiveBatchWaiting(RECEIVED_DATAGRAM* datagrams, int count) {
    return ReceiveBatch(datagrams, count, MSG_WAITFORONE);
}

int CSocket::ReceiveBatch(RECEIVED_DATAGRAM* datagrams, int count, int flags) {
    constexpr int kMaxBatch = 64;
    if (count > kMaxBatch)
        count = kMaxBatch;
    mmsghdr headers[kMaxBatch];
    iovec vectors[kMaxBatch];
    for (int i = 0; i < count; ++i) {
        vectors[i] = {datagrams[i].buffer, datagrams[i].capacity};
        headers[i] = {};
        headers[i].msg_hdr.msg_name = &datagrams[i].from;
        headers[i].msg_hdr.msg_namelen = sizeof datagrams[i].from;
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
    int n;
    do {
        // MSG_TRUNC: msg_len is the datagram's own length, so truncation can be told apart.
        n = ::recvmmsg(m_fd, headers, static_cast<unsigned>(count), flags | MSG_TRUNC, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return static_cast<int>(Fail());
    for (int i = 0; i < n; ++i) {
        RECEIVED_DATAGRAM& d = datagrams[i];
        d.fullLength = headers[i].msg_len;
        if (headers[i].msg_hdr.msg_flags & MSG_TRUNC)
            d.fullLength = std::max<size_t>(d.fullLength, d.capacity + 1);
        d.length = std::min(d.fullLength, d.capacity);
    }
    return n;
}

long CSocket::Send(const void* data, size_t length) {
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that would end the process. The count may be less than length, and sending the
        // remainder is up to the caller.
        ssize_t n = ::send(m_fd, data, length, MSG_NOSIGNAL);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return Fail();
    }
}

long CSocket::SendTo(const sockaddr_in& to, const void* data, size_t length) {
    for (;;) {
        ssize_t n =
            ::sendto(m_fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return Fail();
    }
}

// shutdown() also wakes every thread waiting on the socket, UDP sockets included (where it
// reports ENOTCONN but still takes effect).
bool CSocket::ShutdownReceive() {
    // The descriptor stays open after a shutdown, so its number cannot be reused while a released
    // thread is still on its way out of a call.
    if (!IsValid())
        return false;
    if (::shutdown(m_fd, SHUT_RD) != 0 && errno != ENOTCONN)
        return Failed();
    return true;
}

bool CSocket::Shutdown() {
    if (!IsValid())
        return false;
    if (::shutdown(m_fd, SHUT_RDWR) != 0 && errno != ENOTCONN)
        return Failed();
    return true;
}

void CSocket::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // Makes a second Close, or the destructor after it, do nothing; closing the old number
        // again could hit a descriptor opened since.
        m_fd = -1;
    }
}

bool CWaitTimer::Create() {
    if (m_fd >= 0)
        return true;
    m_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    return m_fd >= 0;
}

void CWaitTimer::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool CWaitTimer::Arm(uint32_t ms) {
    itimerspec when{};
    // A zero value would disarm it.
    when.it_value.tv_sec = ms / 1000;
    when.it_value.tv_nsec = ms % 1000 * 1000000L + (ms == 0 ? 1 : 0);
    return m_fd >= 0 && ::timerfd_settime(m_fd, 0, &when, nullptr) == 0;
}

bool CWaitTimer::Disarm() {
    const itimerspec never{};
    return m_fd >= 0 && ::timerfd_settime(m_fd, 0, &never, nullptr) == 0;
}

bool CWaitTimer::Wait() {
    for (;;) {
        uint64_t expirations = 0;
        const ssize_t n = ::read(m_fd, &expirations, sizeof expirations);
        if (n == sizeof expirations)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

sockaddr_in MakeSocketAddress(uint32_t address, uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = address;
    result.sin_port = htons(port);
    return result;
}

bool ParseIPv4(const char* text, uint32_t& address) {
    in_addr parsed{};
    if (text == nullptr || ::inet_pton(AF_INET, text, &parsed) != 1)
        return false;
    address = parsed.s_addr;
    return true;
}

}  // namespace velmora::platform

namespace velmora::Utils {

uint32_t ResolveHost(const std::string& host) {
    if (host.empty())
        return 0;
    in_addr address{};
    // A dotted address is answered here without asking the resolver, which can block for a long
    // time.
    if (inet_pton(AF_INET, host.c_str(), &address) == 1)
        return address.s_addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr)
        return 0;
    uint32_t found = 0;
    // Takes the first non-zero IPv4 entry, since 0 is the result that stands for failure.
    for (const addrinfo* ai = result; ai != nullptr && found == 0; ai = ai->ai_next)
        if (ai->ai_family == AF_INET && ai->ai_addr != nullptr)
            found = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(result);
    return found;
}

}  // namespace velmora::Utils
