#pragma once

#include <netinet/in.h>

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "rtp/rtp_packet.h"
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
    // One packet, in arrival order, on the queue thread; valid during the call only. The source
    // is not filtered: dropping packets from other senders is the user's business.
    virtual void OnRtpPacket(const sockaddr_in& source, const CRTPPacket& packet) = 0;
    // The UDP port waited 2 s without a datagram; on the UDP client's thread.
    virtual void OnReceiveTimeout() = 0;
    // Not called by the receiver.
    virtual void OnReceiverClosed() = 0;
};

// Owns the UDP client of one RTP port, parses every datagram into a packet, queues it and hands
// the packets one by one, in arrival order, to its user on the thread "RTP Packet Queue (port)".
// No reordering, duplicate removal or loss detection.
class CRTPReceiver : public IRTPClientUser, public CBaseThread {
  public:
    explicit CRTPReceiver(IDriver* driver);
    ~CRTPReceiver() override;

    void SetUser(IRTPReceiverUser* user) { m_user = user; }
    bool OpenUnicast(uint16_t port);
    bool OpenMulticast(const char* group, uint16_t port);
    void Close();
    // The bound local port, 0 while closed.
    uint16_t GetPort();

    // IRTPClientUser
    void OnData(IRTPClient* client, const sockaddr_in& source, const uint8_t* data, size_t length) override;
    void OnTimeout(IRTPClient* client) override;
    void OnClosed(IRTPClient* client) override;

  protected:
    uint32_t Run() override;

  private:
    struct ENTRY {
        sockaddr_in source;
        CRTPPacket packet;
    };
    using EntryPtr = std::unique_ptr<ENTRY>;

    bool Open(const char* group, uint16_t port);
    EntryPtr TakeSpare();
    void Recycle(EntryPtr entry);
    void ClearQueue();

    IDriver* m_driver;
    TSmartPtr<IRTPClient> m_client;
    IRTPClient* m_clientId = nullptr;  // the open client, for matching notices
    IRTPReceiverUser* m_user = nullptr;
    CFastMutex m_lock;
    std::deque<EntryPtr> m_queue;
    std::vector<EntryPtr> m_spare;  // used entries kept for reuse, so that a steady stream allocates nothing
    CEvent m_packetEvent{false};
    uint16_t m_port = 0;
    std::atomic<bool> m_closing{false};  // mirrors the stop event for the per-packet checks
};

}  // namespace velmora
