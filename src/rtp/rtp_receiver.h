#pragma once

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <vector>

#include "rtp/rtp_packet.h"
#include "rtp/rtp_packet_queue.h"
#include "rtp/rtp_reorder_window.h"
#include "rtp/udp_client.h"
#include "runtime/base_thread.h"
#include "runtime/driver_interface.h"
#include "runtime/event.h"
#include "runtime/fast_mutex.h"
#include "runtime/smart_ptr.h"

namespace velmora {

// Receives the packets of an RTP receiver (implemented by the channels).
class IRTPReceiverUser {
  public:
    virtual ~IRTPReceiverUser() = default;
    // One packet, in sequence order where a late one came within the reorder window, else in
    // arrival order; on the queue thread; valid during the call only. The source
    // is not filtered: dropping packets from other senders is the user's business.
    virtual void OnRtpPacket(const sockaddr_in& source, const CRTPPacket& packet) = 0;
    // The UDP port waited 2 s without a datagram; on the UDP client's thread.
    virtual void OnReceiveTimeout() = 0;
    // Not called by the receiver.
    virtual void OnReceiverClosed() = 0;
};

// Owns the UDP client of one RTP port, parses every datagram into a packet, queues it and hands
// the packets one by one to its user on the thread "RTP Packet Queue (port)". Packets go in
// arrival order except that a short reorder window puts late packets back in sequence order and
// drops duplicates and packets that came after their gap was declared (CRTPReorderWindow); loss
// is left to the depacketizer.
//
// The queue holds at most kMaxQueued packets: a user that stalls (a host blocked in a frame call)
// loses the oldest waiting packets, which the depacketizer sees as loss, instead of growing the
// process without bound. The queue thread takes everything queued in one hand-over and is woken
// only when it sleeps.
class CRTPReceiver : public IRTPClientUser, public CBaseThread {
  public:
    // About four seconds of a busy video stream.
    static constexpr size_t kMaxQueued = 4096;

    explicit CRTPReceiver(IDriver* driver);
    ~CRTPReceiver() override;

    void SetUser(IRTPReceiverUser* user) { m_user = user; }
    bool OpenUnicast(uint16_t port);
    bool OpenMulticast(const char* group, uint16_t port);
    void Close();
    // The bound local port, 0 while closed.
    uint16_t GetPort();
    // Packets dropped at the queue bound since the receiver was made.
    uint64_t GetDroppedCount() const { return m_droppedTotal.load(std::memory_order_relaxed); }

    // IRTPClientUser
    void OnData(IRTPClient* client, const sockaddr_in& source, const uint8_t* data, size_t length) override;
    void OnTimeout(IRTPClient* client) override;
    void OnClosed(IRTPClient* client) override;

  protected:
    uint32_t Run() override;

  private:
    using EntryPtr = RTPQueueEntryPtr;

    bool Open(const char* group, uint16_t port);
    EntryPtr TakeSpare();
    // Queue thread: takes what is queued into m_taken and hands back the used entries.
    void TakeQueued();
    // Queue thread: marks it as sleeping unless something was queued meanwhile.
    bool PrepareToSleep();
    void Deliver(const RTP_QUEUE_ENTRY& entry);
    // Hands the window's released packets to the user and keeps the entries for reuse.
    void DeliverReleased();
    void ClearQueue();

    IDriver* m_driver;
    TSmartPtr<IRTPClient> m_client;
    IRTPClient* m_clientId = nullptr;  // the open client, for matching notices
    IRTPReceiverUser* m_user = nullptr;

    CFastMutex m_lock;
    // Guarded by m_lock.
    CRTPPacketQueue m_queue{kMaxQueued};
    std::vector<EntryPtr> m_spare;  // used entries handed back for reuse: a steady stream allocates nothing
    bool m_sleeping = false;        // the queue thread found the queue empty and waits for the event
    uint32_t m_dropped = 0;         // dropped since the queue thread last took the queue

    // UDP client thread only.
    std::vector<EntryPtr> m_producerSpare;
    // Queue thread only.
    CRTPPacketQueue m_taken{kMaxQueued};
    CRTPReorderWindow m_window;
    CRTPReorderWindow::OUTPUT m_released;
    std::vector<EntryPtr> m_used;

    CEvent m_packetEvent{false};
    std::atomic<uint16_t> m_port{0};
    std::atomic<bool> m_closing{false};  // mirrors the stop event for the per-packet checks
    std::atomic<uint64_t> m_droppedTotal{0};
};

}  // namespace velmora
