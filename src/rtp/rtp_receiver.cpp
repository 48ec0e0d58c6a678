/*
 * Moves RTP packets from a UDP client to the user through a queue thread. OnData parses each
 * datagram into an entry and queues it under m_lock; Run swaps the whole queue into m_taken,
 * passes the entries through m_window and delivers what that releases. Entries are recycled:
 * delivered ones collect in m_used, return to m_spare under the lock, and refill m_producerSpare
 * when it runs empty. m_closing stops both queuing and delivery, so Close sets it before anything
 * else.
 */
#include "rtp/rtp_receiver.h"

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "platform/exceptions.h"

namespace velmora {

namespace {
constexpr uint32_t kDatagramBuffer = 1536;
constexpr uint32_t kWaitTimeoutMs = 2000;
constexpr uint32_t kIdleWaitMs = 1000;
constexpr uint32_t kStopLimitMs = 2000;
constexpr size_t kMaxSpare = 512;
}  // namespace

CRTPReceiver::CRTPReceiver(IDriver* driver) : CBaseThread(driver), m_driver(driver) {}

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
    // Close leaves the event and the flag set; without this reset a reopened receiver's thread
    // would end at once.
    m_stopEvent.Reset();
    m_closing.store(false, std::memory_order_release);
    auto* client = new CUDPClient(m_driver);
    m_client.Reset(client);
    // Serves only to recognise the current client in callbacks. It is set before the port opens,
    // since OnData ignores a client that does not match.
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
    // Left by a queue thread that was ended while it delivered.
    while (EntryPtr entry = m_taken.Pop())
        m_used.push_back(std::move(entry));
    m_window.Clear(m_released);
    m_released.ready.clear();
    m_released.dropped.clear();
    m_used.clear();
    char name[64];
    std::snprintf(name, sizeof name, "RTP Packet Queue (%hu)", m_port.load());
    if (!StartThread(name)) {
        Close();
        return false;
    }
    return true;
}

void CRTPReceiver::Close() {
    // The flag comes before the event, so a thread woken by the event already sees it and delivers
    // nothing more. Close also works on a receiver that is not open, as the client is checked for
    // null.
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
    // Parsing happens before the lock is taken, which keeps the locked section short; a rejected
    // packet's entry goes straight back to the spares.
    EntryPtr entry = TakeSpare();
    if (!entry->packet.Parse(data, length) || m_closing.load(std::memory_order_acquire)) {
        m_producerSpare.push_back(std::move(entry));
        return;
    }
    entry->source = source;
    bool wake = false;
    bool dropped = false;
    bool first = false;
    {
        CFastMutexGuard guard(m_lock);
        if (EntryPtr oldest = m_queue.Push(std::move(entry))) {
            dropped = true;
            // True only for the first drop since TakeQueued last reset the counter, so a long
            // overload does not log every packet.
            first = m_dropped++ == 0;
            // The evicted entry serves a later datagram, so a full queue does not need the heap
            // for each new one.
            m_producerSpare.push_back(std::move(oldest));
        }
        // Takes over the whole shared list in one swap, so TakeSpare can work without the lock.
        if (m_producerSpare.empty())
            m_producerSpare.swap(m_spare);
        // Clearing the flag here means only the first packet after the thread goes to sleep sets
        // the event.
        wake = m_sleeping;
        m_sleeping = false;
    }
    if (wake)
        m_packetEvent.Set();
    if (dropped) {
        m_droppedTotal.fetch_add(1, std::memory_order_relaxed);
        // One record when dropping starts; the queue thread writes the count when it takes the queue.
        if (first)
            m_driver->DebugMessage(kLogTrace,
                                   "RTP Packet Queue (%u): queue full (%zu packets), dropping the oldest",
                                   static_cast<unsigned>(client->GetPort()), kMaxQueued);
    }
}

void CRTPReceiver::OnTimeout(IRTPClient* client) {
    if (client != m_clientId || m_user == nullptr)
        return;
    platform::CallSwallowingExceptions([&] { m_user->OnReceiveTimeout(); });
}

void CRTPReceiver::OnClosed(IRTPClient*) {}

uint32_t CRTPReceiver::Run() {
    CEvent* events[] = {&m_stopEvent, &m_packetEvent};
    for (;;) {
        if (m_closing.load(std::memory_order_acquire))
            break;
        TakeQueued();
        if (m_taken.Empty()) {
            // A packet that arrived since TakeQueued makes this false, and the loop takes it
            // instead of waiting.
            if (!PrepareToSleep())
                continue;
            // Held packets shorten the wait to their release time.
            uint32_t wait = kIdleWaitMs;
            const int64_t due = m_window.TimeToDeadline(platform::MonotonicMs());
            if (due >= 0 && due < wait)
                wait = static_cast<uint32_t>(due);
            // Index 0 is the stop event. A packet or a timeout goes on to Expire with a fresh
            // clock reading, because time has passed in the wait.
            if (CEvent::WaitForAny(events, 2, wait) == 0)
                break;
            m_window.Expire(platform::MonotonicMs(), m_released);
            DeliverReleased();
            continue;
        }
        const uint64_t now = platform::MonotonicMs();
        while (EntryPtr entry = m_taken.Pop()) {
            m_window.Push(std::move(entry), now, m_released);
            DeliverReleased();
        }
        m_window.Expire(now, m_released);
        DeliverReleased();
    }
    // Close has set m_closing before the stop event, so what is left is freed here rather than
    // delivered.
    while (EntryPtr entry = m_taken.Pop())
        m_used.push_back(std::move(entry));
    m_window.Clear(m_released);
    DeliverReleased();
    m_used.clear();
    ClearQueue();
    return 0;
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
        // Run has drained m_taken by now, so the producer gets an empty ring with its storage, and
        // the lock is held for a swap however many packets wait.
        m_taken.Swap(m_queue);
        while (!m_used.empty() && m_spare.size() < kMaxSpare) {
            m_spare.push_back(std::move(m_used.back()));
            m_used.pop_back();
        }
        // Read and reset under the lock so no drop is missed or counted twice; the message is
        // written after the lock is released.
        dropped = m_dropped;
        m_dropped = 0;
    }
    // Beyond the spare limit (after a stall) the entries go back to the heap, outside the lock.
    m_used.clear();
    if (dropped)
        m_driver->DebugMessage(kLogTrace, "RTP Packet Queue (%u): %u packets dropped at the queue limit",
                               static_cast<unsigned>(m_port.load()), dropped);
}

bool CRTPReceiver::PrepareToSleep() {
    CFastMutexGuard guard(m_lock);
    // Testing the queue and setting the flag under the lock OnData pushes under prevents a lost
    // wake-up: a packet is either seen here, or its producer finds the flag and sets the event.
    m_sleeping = m_queue.Empty();
    return m_sleeping;
}

CRTPReceiver::EntryPtr CRTPReceiver::TakeSpare() {
    if (!m_producerSpare.empty()) {
        EntryPtr entry = std::move(m_producerSpare.back());
        m_producerSpare.pop_back();
        return entry;
    }
    return std::make_unique<RTP_QUEUE_ENTRY>();
}

// Entries beyond kMaxSpare are freed as the loop variable goes out of scope. The drop count
// restarts too, so a reopened port does not report old losses.
void CRTPReceiver::ClearQueue() {
    CFastMutexGuard guard(m_lock);
    while (EntryPtr entry = m_queue.Pop())
        if (m_spare.size() < kMaxSpare)
            m_spare.push_back(std::move(entry));
    m_sleeping = false;
    m_dropped = 0;
}

}  // namespace velmora
