#include "rtp/udp_client.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "platform/exceptions.h"

namespace velmora {

namespace {

constexpr uint32_t kMaxDatagram = 65535;
constexpr uint32_t kBufferGrowth = 1024;
constexpr uint32_t kDefaultReceiveBuffer = 65535;
// A buffer below the system default loses datagrams under load; the kernel may grant less.
constexpr uint32_t kMinReceiveBuffer = 2 * 1024 * 1024;
constexpr uint32_t kOpenReceiveTimeout = 5000;
constexpr uint32_t kOpenSendTimeout = 1000;
constexpr int kDrainDatagrams = 100;
constexpr size_t kDrainBuffer = 1500;
constexpr size_t kMaxSlots = 32;
constexpr size_t kMaxBatchBytes = 64 * 1024;
// The kernel counts receive time-outs in ticks: one that ends this close to its mark is the mark.
constexpr uint64_t kTimeoutSlackMs = 5;
}  // namespace

CUDPClient::CUDPClient(IDebugMessage* logger) : CBaseThread(logger) {}

void CUDPClient::SignalStop() {
    m_closing.store(true, std::memory_order_release);
    m_stopEvent.Set();
}

CUDPClient::~CUDPClient() {
    // Owners close the client first; this only keeps the thread from outliving the object.
    SignalStop();
    {
        CFastMutexGuard guard(m_lock);
        if (m_socket)
            m_socket->Shutdown();
    }
    m_timer.Arm(0);
    if (m_standby)
        m_standby->StopThread(5000);
    StopThread(5000);
}

bool CUDPClient::OpenMulticast(IRTPClientUser* user, const char* group, uint16_t port) {
    uint32_t address = 0;
    if (!platform::ParseIPv4(group, address)) {
        Close();
        return false;
    }
    OPEN_OPTIONS options;
    options.group = address;
    options.port = port;
    options.receiveBuffer = kDefaultReceiveBuffer;
    options.receiveTimeout = kOpenReceiveTimeout;
    options.sendTimeout = kOpenSendTimeout;
    return Open(user, options);
}

bool CUDPClient::OpenUnicast(IRTPClientUser* user, uint16_t port) {
    OPEN_OPTIONS options;
    options.port = port;
    options.receiveBuffer = kDefaultReceiveBuffer;
    options.receiveTimeout = kOpenReceiveTimeout;
    options.sendTimeout = kOpenSendTimeout;
    return Open(user, options);
}

bool CUDPClient::Open(IRTPClientUser* user, const OPEN_OPTIONS& options) {
    CFastMutexGuard guard(m_lock);
    m_user = user;
    if (!Bind(options))
        return false;
    m_threadSocket = m_socket.get();
    m_closing.store(false, std::memory_order_release);
    m_reader.store(0, std::memory_order_relaxed);
    m_callbackSince[0] = 0;
    m_callbackSince[1] = 0;
    m_quietSince = platform::MonotonicMs();
    m_dueAt = 0;
    char name[64];
    std::snprintf(name, sizeof name, "UDP client thread, port %u", static_cast<unsigned>(m_port));
    if (m_takeOverDelayMs > 0) {
        if (!m_timer.Create())
            return false;
        if (!m_standby)
            m_standby = std::make_unique<CStandbyThread>(GetLogger(), *this);
        if (!m_standby->StartThread(name))
            return false;
    }
    return StartThread(name);
}

bool CUDPClient::Bind(const OPEN_OPTIONS& options) {
    if (m_socket)
        return false;
    auto socket = std::make_unique<platform::CSocket>();
    if (!socket->CreateUdp())
        return false;
    const bool multicast = options.group != kNoGroup;
    if (multicast && !socket->SetReuseAddress(true))
        return false;
    const uint32_t asked =
        std::max(options.receiveBuffer ? options.receiveBuffer : kDefaultReceiveBuffer, kMinReceiveBuffer);
    if (!socket->SetReceiveBuffer(asked))
        return false;
    if (options.receiveTimeout && !socket->SetReceiveTimeout(options.receiveTimeout))
        return false;
    if (options.sendTimeout && !socket->SetSendTimeout(options.sendTimeout))
        return false;
    if (!socket->Bind(htonl(INADDR_ANY), options.port))
        return false;

    m_port = socket->GetLocalPort();
    if (IDebugMessage* logger = GetLogger())
        logger->DebugMessage(kLogTrace, "UDP client, port %u: receive buffer %u bytes granted, %u asked",
                             static_cast<unsigned>(m_port), socket->GetReceiveBuffer(), asked);
    m_socketTimeout = std::max(options.receiveTimeout, options.sendTimeout);
    m_socket = std::move(socket);
    m_group = kNoGroup;
    if (multicast) {
        if (!m_socket->JoinMulticast(options.group, htonl(INADDR_ANY)))
            return false;
        m_group = options.group;
    }
    return true;
}

bool CUDPClient::Close() {
    SignalStop();
    std::unique_ptr<platform::CSocket> old;
    {
        CFastMutexGuard guard(m_lock);
        if (m_socket) {
            if (m_group != kNoGroup)
                m_socket->LeaveMulticast(m_group, htonl(INADDR_ANY));
            m_group = kNoGroup;
            // Shutting down wakes the receiving thread at once.
            m_socket->Shutdown();
            old = std::move(m_socket);
        }
    }
    const uint32_t waitMs = m_waitTimeoutMs.load() / 1000 * 1000;
    const uint32_t limit = std::max(std::max(waitMs, m_socketTimeout) + 1000, 5000u);
    const bool joined = JoinThreads(limit);
    m_threadSocket = nullptr;
    if (old) {
        uint8_t scratch[kDrainBuffer];
        for (int i = 0; i < kDrainDatagrams; ++i)
            if (old->ReceiveFrom(scratch, sizeof scratch, nullptr, nullptr) <= 0)
                break;
        old->Close();
        if (m_user)
            platform::CallSwallowingExceptions([&] { m_user->OnClosed(this); });
    }
    return joined;
}

void CUDPClient::SetBufferSize(uint32_t bytes) {
    m_bufferSize.store(bytes, std::memory_order_relaxed);
}

void CUDPClient::SetWaitTimeout(uint32_t ms) {
    m_waitTimeoutMs.store(ms, std::memory_order_relaxed);
}

uint16_t CUDPClient::GetPort() {
    return m_port;
}

bool CUDPClient::SendTo(const sockaddr_in& destination, const uint8_t* data, size_t length) {
    CFastMutexGuard guard(m_lock);
    if (!m_socket)
        return false;
    size_t sent = 0;
    while (sent < length) {
        const long n = m_socket->SendTo(destination, data + sent, length - sent);
        if (n < 1)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool CUDPClient::JoinThreads(uint32_t limit) {
    if (!m_standby)
        return JoinThread(limit);
    // A thread may be held in a callback by a blocked user: it is ended after its own limit.
    m_timer.Arm(0);
    const bool standby = m_standby->StopThread(kCallbackStopLimitMs);
    const bool reader = StopThread(kCallbackStopLimitMs);
    return standby && reader;
}

uint32_t CUDPClient::Serve(int self) {
    platform::CSocket* socket = m_threadSocket;
    if (socket == nullptr)
        return 0;
    for (;;) {
        if (Stopping())
            return 0;
        if (m_reader.load(std::memory_order_acquire) != self) {
            if (!StandBy(self))
                return 0;
            continue;
        }
        if (ServeAsReader(*socket, self) == Drain::kStop)
            return 0;
    }
}

uint32_t CUDPClient::Run() {
    return Serve(0);
}

bool CUDPClient::StandBy(int self) {
    if (!m_timer.Wait() || Stopping())
        return false;
    const uint64_t delay = m_takeOverDelayMs;
    uint64_t rearm = 0;
    {
        CFastMutexGuard guard(m_lock);
        const int reader = m_reader.load(std::memory_order_relaxed);
        const uint64_t since = m_callbackSince[reader].load(std::memory_order_acquire);
        const uint64_t now = platform::MonotonicMs();
        if (reader != self && since != 0) {
            if (now - since >= delay) {
                m_reader.store(self, std::memory_order_release);
                // The blocked thread's next deadline is lost with its role: ask the user again soon,
                // so that packets the reorder window holds do not wait for the next datagram.
                m_dueAt = now + delay;
                return true;
            }
            rearm = since + delay - now;
        }
    }
    // Woken early (the timer was armed for an earlier callback): look again when this one is late.
    if (rearm)
        m_timer.Arm(static_cast<uint32_t>(rearm));
    return true;
}

CUDPClient::Drain CUDPClient::ServeAsReader(platform::CSocket& socket, int self) {
    for (;;) {
        const Wait wait = PrepareWait(socket);
        if (wait == Wait::kStop)
            return Drain::kStop;
        if (wait == Wait::kDue) {
            m_dueAt = 0;
            if (!CallDataEnd(self))
                return Drain::kLostRole;
            continue;
        }
        const Drain drain = ReadBatch(socket, self);
        if (drain != Drain::kEmpty)
            return drain;
    }
}

bool CUDPClient::CallDataEnd(int self) {
    if (m_user == nullptr)
        return true;
    const bool guarded = m_standby != nullptr;
    if (guarded) {
        // Release: a thread that takes the reading role over from here sees the reading state.
        m_callbackSince[self].store(platform::MonotonicMs(), std::memory_order_release);
        m_timer.Arm(m_takeOverDelayMs);
    }
    const int32_t due = platform::CallSwallowingExceptions([&] { return m_user->OnDataEnd(this); }, -1);
    if (!guarded) {
        m_dueAt = due >= 0 ? platform::MonotonicMs() + static_cast<uint64_t>(due) : 0;
        return true;
    }
    {
        CFastMutexGuard guard(m_lock);
        m_callbackSince[self].store(0, std::memory_order_relaxed);
        // A thread that took the role over arms the timer for its own callbacks now.
        if (m_reader.load(std::memory_order_relaxed) != self)
            return false;
        m_dueAt = due >= 0 ? platform::MonotonicMs() + static_cast<uint64_t>(due) : 0;
    }
    // So that the standing-by thread is not woken for a callback that returned in time.
    m_timer.Disarm();
    return true;
}

CUDPClient::Wait CUDPClient::PrepareWait(platform::CSocket& socket) {
    for (;;) {
        if (Stopping())
            return Wait::kStop;
        const uint64_t now = platform::MonotonicMs();
        if (m_dueAt != 0 && m_dueAt <= now)
            return Wait::kDue;
        const uint64_t quietUntil = m_quietSince + m_waitTimeoutMs.load(std::memory_order_relaxed);
        if (quietUntil <= now + kTimeoutSlackMs) {
            m_quietSince = now;
            if (m_user)
                platform::CallSwallowingExceptions([&] { m_user->OnTimeout(this); });
            continue;
        }
        uint64_t until = quietUntil;
        if (m_dueAt != 0 && m_dueAt < until)
            until = m_dueAt;
        // The wait is the socket's receive time-out, changed only when it must be: after each
        // datagram the wait time-out starts again, so in a flowing stream it stays as it is.
        const uint32_t wait = static_cast<uint32_t>(std::max<uint64_t>(until - now, 1));
        const uint32_t current = socket.GetReceiveTimeout();
        if (current == 0 || wait + kTimeoutSlackMs < current || wait > current + kTimeoutSlackMs)
            socket.SetReceiveTimeout(wait);
        return Wait::kReadable;
    }
}

void CUDPClient::PrepareSlots(uint32_t size) {
    if (m_slotSize == size && m_slots.size() == m_slotCount)
        return;
    m_slotSize = size;
    m_buffer.resize(static_cast<size_t>(size) * m_slotCount);
    m_slots.resize(m_slotCount);
    for (size_t i = 0; i < m_slotCount; ++i) {
        m_slots[i].buffer = m_buffer.data() + i * size;
        m_slots[i].capacity = size;
    }
}

CUDPClient::Drain CUDPClient::ReadBatch(platform::CSocket& socket, int self) {
    const uint32_t size = std::min(m_bufferSize.load(std::memory_order_relaxed), kMaxDatagram);
    PrepareSlots(size);
    // Waits for the first datagram of a burst and takes what else of it is there in the same call.
    const int n = socket.ReceiveBatchWaiting(m_slots.data(), static_cast<int>(m_slots.size()));
    if (Stopping())
        return Drain::kStop;
    if (n < 0) {
        switch (platform::ClassifySocketError(socket.LastError())) {
            case platform::SocketErrorClass::kFault:
            case platform::SocketErrorClass::kNetworkDown:
            case platform::SocketErrorClass::kNotInitialised:
                if (m_user)
                    platform::CallSwallowingExceptions([&] { m_user->OnClosed(this); });
                return Drain::kStop;
            case platform::SocketErrorClass::kInvalidArgument:
                return Drain::kStop;
            default:
                // The wait passed (or a passing error, such as an ICMP refusal): wait again.
                return Drain::kEmpty;
        }
    }
    if (n == 0)
        return Drain::kEmpty;
    m_quietSince = platform::MonotonicMs();
    // A port that fills its batches gets larger ones, up to the limit; quiet ports keep one slot.
    const bool full = static_cast<size_t>(n) == m_slots.size();
    uint32_t grown = size;
    for (int i = 0; i < n && !Stopping(); ++i) {
        const platform::RECEIVED_DATAGRAM& d = m_slots[i];
        if (d.Truncated()) {
            // The datagram is lost; the following reads get a larger buffer. Datagrams of one
            // batch were all read with the old size, so only one that is too large even for
            // the grown size grows it again.
            if (d.fullLength > grown)
                grown += kBufferGrowth;
            continue;
        }
        if (d.length > 0 && m_user)
            platform::CallSwallowingExceptions([&] { m_user->OnData(this, d.from, d.buffer, d.length); });
    }
    if (grown != size)
        m_bufferSize.store(grown, std::memory_order_relaxed);
    if (full && m_slotCount < kMaxSlots && (m_slotCount * 2) * size <= kMaxBatchBytes)
        m_slotCount *= 2;
    if (Stopping())
        return Drain::kStop;
    return CallDataEnd(self) ? Drain::kEmpty : Drain::kLostRole;
}

}  // namespace velmora
