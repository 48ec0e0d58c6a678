#include "rtp/rtp_receiver.h"

#include <cstdio>

#include "platform/exceptions.h"

namespace velmora {

namespace {
constexpr uint32_t kDatagramBuffer = 1536;
constexpr uint32_t kWaitTimeoutMs = 2000;
constexpr uint32_t kIdleWaitMs = 1000;
constexpr uint32_t kStopLimitMs = 2000;
constexpr size_t kMaxSpare = 32;
}  // namespace

CRTPReceiver::CRTPReceiver(IDriver* driver) : CBaseThread(driver), m_driver(driver) {}

CRTPReceiver::~CRTPReceiver() {
    Close();
}

bool CRTPReceiver::OpenUnicast(uint16_t port) {
    return Open(nullptr, port);
}

bool CRTPReceiver::OpenMulticast(const char* group, uint16_t port) {
    return Open(group ? group : "", port);
}

bool CRTPReceiver::Open(const char* group, uint16_t port) {
    m_stopEvent.Reset();
    m_closing.store(false, std::memory_order_release);
    auto* client = new CUDPClient(m_driver);
    m_client.Reset(client);
    m_clientId = client;
    // Before the client reads its first datagram.
    client->SetBufferSize(kDatagramBuffer);
    client->SetWaitTimeout(kWaitTimeoutMs);
    const bool opened = group ? client->OpenMulticast(this, group, port) : client->OpenUnicast(this, port);
    if (!opened) {
        Close();
        return false;
    }
    m_port = client->GetPort();
    ClearQueue();
    char name[64];
    std::snprintf(name, sizeof name, "RTP Packet Queue (%hu)", m_port);
    if (!StartThread(name)) {
        Close();
        return false;
    }
    return true;
}

void CRTPReceiver::Close() {
    m_closing.store(true, std::memory_order_release);
    m_stopEvent.Set();
    if (IRTPClient* client = m_client.Get())
        client->Close();
    m_client.Reset();
    m_clientId = nullptr;
    m_port = 0;
    ClearQueue();
    StopThread(kStopLimitMs);
}

uint16_t CRTPReceiver::GetPort() {
    return m_port;
}

void CRTPReceiver::OnData(IRTPClient* client, const sockaddr_in& source, const uint8_t* data, size_t length) {
    if (client != m_clientId)
        return;
    EntryPtr entry = TakeSpare();
    if (!entry->packet.Parse(data, length)) {
        Recycle(std::move(entry));
        return;
    }
    if (m_closing.load(std::memory_order_acquire))
        return;
    entry->source = source;
    CFastMutexGuard guard(m_lock);
    m_queue.push_back(std::move(entry));
    m_packetEvent.Set();
}

void CRTPReceiver::OnTimeout(IRTPClient* client) {
    if (client != m_clientId || m_user == nullptr)
        return;
    platform::CallSwallowingExceptions([&] { m_user->OnReceiveTimeout(); });
}

void CRTPReceiver::OnClosed(IRTPClient*) {}

uint32_t CRTPReceiver::Run() {
    CEvent* events[] = {&m_stopEvent, &m_packetEvent};
    bool empty = true;
    for (;;) {
        // With entries left there is no wait at all, only a look at the stop flag.
        const bool stop = empty ? CEvent::WaitForAny(events, 2, kIdleWaitMs) == 0
                                : m_closing.load(std::memory_order_acquire);
        if (stop) {
            ClearQueue();
            return 0;
        }
        EntryPtr entry;
        {
            CFastMutexGuard guard(m_lock);
            if (!m_queue.empty()) {
                entry = std::move(m_queue.front());
                m_queue.pop_front();
            }
            empty = m_queue.empty();
        }
        if (!entry)
            continue;
        if (m_user && !m_closing.load(std::memory_order_acquire)) {
            platform::CallSwallowingExceptions([&] { m_user->OnRtpPacket(entry->source, entry->packet); });
        }
        Recycle(std::move(entry));
    }
}

CRTPReceiver::EntryPtr CRTPReceiver::TakeSpare() {
    {
        CFastMutexGuard guard(m_lock);
        if (!m_spare.empty()) {
            EntryPtr entry = std::move(m_spare.back());
            m_spare.pop_back();
            return entry;
        }
    }
    return std::make_unique<ENTRY>();
}

void CRTPReceiver::Recycle(EntryPtr entry) {
    CFastMutexGuard guard(m_lock);
    if (m_spare.size() < kMaxSpare)
        m_spare.push_back(std::move(entry));
}

void CRTPReceiver::ClearQueue() {
    std::deque<EntryPtr> dropped;
    CFastMutexGuard guard(m_lock);
    dropped.swap(m_queue);
    while (!dropped.empty() && m_spare.size() < kMaxSpare) {
        m_spare.push_back(std::move(dropped.front()));
        dropped.pop_front();
    }
}

}  // namespace velmora
