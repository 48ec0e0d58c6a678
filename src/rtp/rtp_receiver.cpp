#include "rtp/rtp_receiver.h"

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "platform/exceptions.h"

namespace velmora {

namespace {
constexpr uint32_t kDatagramBuffer = 1536;
constexpr uint32_t kWaitTimeoutMs = 2000;
constexpr size_t kMaxSpare = 512;
// While another thread hands packets on, the reading thread looks again this soon, so that the
// reorder window's deadline is kept once the other has returned.
constexpr int32_t kBusyRetryMs = 20;

size_t EntryBytes(const RTP_QUEUE_ENTRY& entry) {
    return sizeof entry + entry.packet.GetPayloadBytes().capacity() +
           entry.packet.GetExtensionData().capacity();
}
}  // namespace

CRTPReceiver::CRTPReceiver(IDriver* driver) : m_driver(driver) {}

CRTPReceiver::~CRTPReceiver() {
    Close();
}

bool CRTPReceiver::OpenUnicast(uint16_t port) {
    return Open(nullptr, port);
}

// A null group becomes an empty string because Open takes null to mean unicast.
bool CRTPReceiver::OpenMulticast(const char* group, uint16_t port) {
    return Open(group ? group : "", port);
}

bool CRTPReceiver::Open(const char* group, uint16_t port) {
    m_closing.store(false, std::memory_order_release);
    ClearQueue();
    ResetDelivery();
    auto* client = new CUDPClient(m_driver);
    m_client.Reset(client);
    m_clientId = client;
    // Before the client reads its first datagram.
    client->SetBufferSize(kDatagramBuffer);
    client->SetWaitTimeout(kWaitTimeoutMs);
    client->SetTakeOverDelay(kTakeOverMs);
    const bool opened = group ? client->OpenMulticast(this, group, port) : client->OpenUnicast(this, port);
    if (!opened) {
        Close();
        return false;
    }
    m_port = client->GetPort();
    return true;
}

void CRTPReceiver::Close() {
    m_closing.store(true, std::memory_order_release);
    if (IRTPClient* client = m_client.Get())
        client->Close();
    m_client.Reset();
    m_clientId = nullptr;
    m_port = 0;
    ClearQueue();
}

uint16_t CRTPReceiver::GetPort() {
    return m_port;
}

bool CRTPReceiver::IsThreadRunning() const {
    return m_clientId != nullptr && m_clientId->IsThreadRunning();
}

void CRTPReceiver::OnData(IRTPClient* client, const sockaddr_in& source, const uint8_t* data, size_t length) {
    if (client != m_clientId)
        return;
    EntryPtr entry = TakeSpare();
    if (!entry->packet.Parse(data, length) || m_closing.load(std::memory_order_acquire)) {
        m_producerSpare.push_back(std::move(entry));
        return;
    }
    entry->source = source;
    size_t dropped = 0;
    size_t queued = 0;
    bool first = false;
    {
        CFastMutexGuard guard(m_lock);
        const size_t bytes = EntryBytes(*entry);
        size_t held = m_heldBytes.load(std::memory_order_relaxed) + bytes;
        m_queueBytes += bytes;
        if (EntryPtr oldest = m_queue.Push(std::move(entry))) {
            DropLocked(std::move(oldest), held);
            ++dropped;
        }
        // The newest packet always stays.
        while (m_queueBytes > kMaxQueuedBytes && m_queue.Size() > 1) {
            DropLocked(m_queue.Pop(), held);
            ++dropped;
        }
        m_heldBytes.store(held, std::memory_order_relaxed);
        if (held > m_peakBytes.load(std::memory_order_relaxed))
            m_peakBytes.store(held, std::memory_order_relaxed);
        if (dropped) {
            queued = m_queue.Size();
            first = m_dropped == 0;
            m_dropped += static_cast<uint32_t>(dropped);
        }
        if (m_producerSpare.empty())
            m_producerSpare.swap(m_spare);
    }
    if (dropped) {
        m_droppedTotal.fetch_add(dropped, std::memory_order_relaxed);
        // One record when dropping starts; the delivering thread writes the count when it takes the queue.
        if (first)
            m_driver->DebugMessage(kLogTrace,
                                   "RTP Packet Queue (%u): queue full (%zu packets), dropping the oldest",
                                   static_cast<unsigned>(client->GetPort()), queued);
    }
}

void CRTPReceiver::DropLocked(EntryPtr entry, size_t& held) {
    const size_t bytes = EntryBytes(*entry);
    held -= bytes;
    m_queueBytes -= bytes;
    m_producerSpare.push_back(std::move(entry));
}

void CRTPReceiver::OnTimeout(IRTPClient* client) {
    if (client != m_clientId || m_user == nullptr)
        return;
    platform::CallSwallowingExceptions([&] { m_user->OnReceiveTimeout(); });
}

void CRTPReceiver::OnClosed(IRTPClient*) {}

int32_t CRTPReceiver::OnDataEnd(IRTPClient* client) {
    if (client != m_clientId)
        return -1;
    {
        CFastMutexGuard guard(m_lock);
        if (m_delivering)
            return kBusyRetryMs;
        m_delivering = true;
    }
    for (;;) {
        TakeQueued();
        const uint64_t now = platform::MonotonicMs();
        while (EntryPtr entry = m_taken.Pop()) {
            m_handedBytes += EntryBytes(*entry);
            m_window.Push(std::move(entry), now, m_released);
            DeliverReleased();
        }
        m_window.Expire(platform::MonotonicMs(), m_released);
        DeliverReleased();
        const int64_t due = m_window.TimeToDeadline(platform::MonotonicMs());
        CFastMutexGuard guard(m_lock);
        if (!m_queue.Empty() && !m_closing.load(std::memory_order_acquire))
            continue;
        m_heldBytes.fetch_sub(m_handedBytes, std::memory_order_relaxed);
        m_handedBytes = 0;
        m_delivering = false;
        return due < 0 ? -1 : static_cast<int32_t>(due);
    }
}

// The flag is tested again for each entry so that Close takes effect in the middle of a batch.
// Both lists end up empty, ready for the next call on m_window.
void CRTPReceiver::DeliverReleased() {
    for (EntryPtr& entry : m_released.ready) {
        if (!m_closing.load(std::memory_order_acquire))
            Deliver(*entry);
        m_used.push_back(std::move(entry));
    }
    m_released.ready.clear();
    for (EntryPtr& entry : m_released.dropped)
        m_used.push_back(std::move(entry));
    m_released.dropped.clear();
}

// The user gets references into an entry that is recycled afterwards, so they hold only during the
// call.
void CRTPReceiver::Deliver(const RTP_QUEUE_ENTRY& entry) {
    if (m_user)
        platform::CallSwallowingExceptions([&] { m_user->OnRtpPacket(entry.source, entry.packet); });
}

void CRTPReceiver::TakeQueued() {
    uint32_t dropped = 0;
    {
        CFastMutexGuard guard(m_lock);
        m_taken.Swap(m_queue);
        m_queueBytes = 0;
        while (!m_used.empty() && m_spare.size() < kMaxSpare) {
            m_spare.push_back(std::move(m_used.back()));
            m_used.pop_back();
        }
        m_heldBytes.fetch_sub(m_handedBytes, std::memory_order_relaxed);
        m_handedBytes = 0;
        dropped = m_dropped;
        m_dropped = 0;
    }
    // Beyond the spare limit (after a stall) the entries go back to the heap, outside the lock.
    m_used.clear();
    if (dropped)
        m_driver->DebugMessage(kLogTrace, "RTP Packet Queue (%u): %u packets dropped at the queue limit",
                               static_cast<unsigned>(m_port.load()), dropped);
}

CRTPReceiver::EntryPtr CRTPReceiver::TakeSpare() {
    if (!m_producerSpare.empty()) {
        EntryPtr entry = std::move(m_producerSpare.back());
        m_producerSpare.pop_back();
        return entry;
    }
    return std::make_unique<RTP_QUEUE_ENTRY>();
}

void CRTPReceiver::ClearQueue() {
    CFastMutexGuard guard(m_lock);
    m_queueBytes = 0;
    while (EntryPtr entry = m_queue.Pop()) {
        m_heldBytes.fetch_sub(EntryBytes(*entry), std::memory_order_relaxed);
        if (m_spare.size() < kMaxSpare)
            m_spare.push_back(std::move(entry));
    }
    m_dropped = 0;
}

void CRTPReceiver::ResetDelivery() {
    // The client's threads have ended: nothing else touches the delivery state now.
    while (EntryPtr entry = m_taken.Pop())
        m_used.push_back(std::move(entry));
    m_window.Clear(m_released);
    m_released.ready.clear();
    m_released.dropped.clear();
    m_used.clear();
    CFastMutexGuard guard(m_lock);
    m_delivering = false;
    m_handedBytes = 0;
    m_heldBytes.store(0, std::memory_order_relaxed);
}

}  // namespace velmora
