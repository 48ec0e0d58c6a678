#pragma once

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <vector>

#include "rtp/rtp_packet.h"
#include "rtp/rtp_packet_queue.h"
#include "rtp/rtp_reorder_window.h"
#include "rtp/udp_client.h"
#include "runtime/driver_interface.h"
#include "runtime/fast_mutex.h"
#include "runtime/smart_ptr.h"

namespace velmora {

// Receives the packets of an RTP receiver (implemented by the channels).
class IRTPReceiverUser {
  public:
    virtual ~IRTPReceiverUser() = default;
    // One packet, in sequence order where a late one came within the reorder window, else in
    // arrival order; on one of the receiver's UDP threads, one call at a time; valid during the
    // call only. The source is not filtered: dropping packets from other senders is the user's
    // business.
    virtual void OnRtpPacket(const sockaddr_in& source, const CRTPPacket& packet) = 0;
    // The UDP port waited 2 s without a datagram; on the UDP client's thread.
    virtual void OnReceiveTimeout() = 0;
    // Not called by the receiver.
    virtual void OnReceiverClosed() = 0;
};

// Owns the UDP client of one RTP port, parses every datagram into a packet and hands the packets
// one by one to its user. Packets go in arrival order except that a short reorder window puts
// late packets back in sequence order and drops duplicates and packets that came after their gap
// was declared (CRTPReorderWindow); loss is left to the depacketizer.
//
// The thread that read a burst hands it to the user itself: a frame costs one wake-up. When the
// user blocks (a host blocked in a frame call), the UDP client's second thread takes over the
// reading and the packets wait in a queue bounded by kMaxQueued packets and kMaxQueuedBytes bytes
// of packet memory; at the bound the oldest waiting packets are dropped, which the depacketizer
// sees as loss. The blocked thread hands on what waits once the user returns: what it took then is
// at most one queue more.
class CRTPReceiver : public IRTPClientUser {
  public:
    static constexpr size_t kMaxQueued = 4096;
    // About a second and a half of a 4 Mbit/s video stream with the packets' own memory.
    static constexpr size_t kMaxQueuedBytes = 768 * 1024;
    // A user call longer than this hands the reading to the other thread.
    static constexpr uint32_t kTakeOverMs = 20;

    explicit CRTPReceiver(IDriver* driver);
    ~CRTPReceiver() override;

    void SetUser(IRTPReceiverUser* user) { m_user = user; }
    bool OpenUnicast(uint16_t port);
    bool OpenMulticast(const char* group, uint16_t port);
    void Close();
    // The bound local port, 0 while closed.
    uint16_t GetPort();
    // True while the receiving threads run.
    bool IsThreadRunning() const;
    // Packets dropped at the queue bound since the receiver was made.
    uint64_t GetDroppedCount() const { return m_droppedTotal.load(std::memory_order_relaxed); }
    // Memory of the packets that wait for the user now (queued, or taken by the thread that hands
    // them on), and the most since the receiver was made.
    size_t GetQueuedBytes() const { return m_heldBytes.load(std::memory_order_relaxed); }
    size_t GetPeakQueuedBytes() const { return m_peakBytes.load(std::memory_order_relaxed); }

    // IRTPClientUser
    void OnData(IRTPClient* client, const sockaddr_in& source, const uint8_t* data, size_t length) override;
    void OnTimeout(IRTPClient* client) override;
    void OnClosed(IRTPClient* client) override;
    int32_t OnDataEnd(IRTPClient* client) override;

  private:
    using EntryPtr = RTPQueueEntryPtr;

    bool Open(const char* group, uint16_t port);
    EntryPtr TakeSpare();
    // Delivering thread: takes what is queued into m_taken and hands back the used entries.
    void TakeQueued();
    void Deliver(const RTP_QUEUE_ENTRY& entry);
    // Hands the window's released packets to the user and keeps the entries for reuse.
    void DeliverReleased();
    void ClearQueue();
    // Forgets what a delivering thread that was ended left behind.
    void ResetDelivery();
    // Drops a queued entry at the bound, keeping it for reuse.
    void DropLocked(EntryPtr entry, size_t& held);

    IDriver* m_driver;
    TSmartPtr<IRTPClient> m_client;
    CUDPClient* m_clientId = nullptr;  // the open client, for matching notices
    IRTPReceiverUser* m_user = nullptr;

    CFastMutex m_lock;
    // Guarded by m_lock.
    CRTPPacketQueue m_queue{kMaxQueued};
    std::vector<EntryPtr> m_spare;  // used entries handed back for reuse: a steady stream allocates nothing
    bool m_delivering = false;      // a thread hands packets to the user
    uint32_t m_dropped = 0;         // dropped since the delivering thread last took the queue
    size_t m_queueBytes = 0;        // packet memory in m_queue

    // Reading thread only.
    std::vector<EntryPtr> m_producerSpare;
    // Delivering thread only (the one that set m_delivering).
    CRTPPacketQueue m_taken{kMaxQueued};
    CRTPReorderWindow m_window;
    CRTPReorderWindow::OUTPUT m_released;
    std::vector<EntryPtr> m_used;
    size_t m_handedBytes = 0;  // taken out of m_taken since the last count under m_lock

    std::atomic<uint16_t> m_port{0};
    std::atomic<bool> m_closing{false};
    std::atomic<uint64_t> m_droppedTotal{0};
    // Packets queued or taken and not yet handed on; changed under m_lock, read anywhere.
    std::atomic<size_t> m_heldBytes{0};
    std::atomic<size_t> m_peakBytes{0};
};

}  // namespace velmora
