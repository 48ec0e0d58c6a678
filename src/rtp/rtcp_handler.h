#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>

#include "rtp/udp_client.h"
#include "runtime/base_thread.h"
#include "runtime/event.h"
#include "runtime/fast_mutex.h"

namespace velmora {

// What the last sender report of the device said: the sender's wall clock (64-bit NTP time: seconds
// since 1900 in the high word, the fraction in the low) at the RTP time stamp given with it.
struct CSenderReport {
    uint32_t ssrc = 0;
    uint64_t ntpTime = 0;
    uint32_t rtpTimestamp = 0;
};

// Told by the RTCP handler (or the RTSP client, for interleaved RTCP) that the device ended the
// stream.
class IRTCPHandlerUser {
  public:
    virtual ~IRTCPHandlerUser() = default;
    virtual void OnRtcpBye() = 0;
};

// The RTCP side of one RTP session: listens on the RTCP port, learns the device's report address
// from its first sender report, answers with receiver reports (at once after each sender report,
// otherwise every 10 s), sends BYE when the session ends and tells its user when the device says
// BYE. Sender reports and BYE count only when they come from the device's address.
class CRTCPHandler : public CBaseThread, public IRTPClientUser {
  public:
    explicit CRTCPHandler(IDebugMessage* logger);
    ~CRTCPHandler() override;

    // deviceAddress: the device's IPv4 address in network order; RTCP from anywhere else is ignored.
    bool Open(IRTCPHandlerUser* user, uint32_t deviceAddress, uint16_t port);
    bool OpenMulticast(IRTCPHandlerUser* user, uint32_t deviceAddress, const char* group, uint16_t port);
    // Feeds the RTP sequence bookkeeping (RFC 3550 A.1); called for every RTP packet.
    void NoteSequence(uint16_t sequence);
    // Asks the handler thread to send BYE and start afresh (new SSRC, no destination).
    void RequestBye();
    // Sends BYE when a report destination is known, closes the port and stops the thread.
    void Close();

    // Set on each sender report from the device; the channel may wait on it too.
    CEvent& GetSenderReportEvent() { return m_senderReportEvent; }
    // The last sender report of this session; false before the first.
    bool GetSenderReport(CSenderReport& report);
    uint32_t GetOwnSSRC();
    bool HasDestination();
    uint16_t GetPort();
    // Extended highest sequence number: cycles in the high 16 bits, highest number in the low.
    uint32_t GetExtendedHighestSequence();

    // IRTPClientUser
    void OnData(IRTPClient* client, const sockaddr_in& source, const uint8_t* data, size_t length) override;
    void OnTimeout(IRTPClient* client) override;
    void OnClosed(IRTPClient* client) override;

  protected:
    uint32_t Run() override;

  private:
    bool Open(IRTCPHandlerUser* user, uint32_t deviceAddress, const char* group, uint16_t port);
    void StartAfresh();
    void SendReceiverReport();
    void SendBye();
    bool Send(const uint8_t* data, size_t length);

    CFastMutex m_lock;
    IDebugMessage* m_logger;
    std::unique_ptr<CUDPClient> m_client;
    IRTCPHandlerUser* m_user = nullptr;
    uint32_t m_deviceAddress = 0;
    uint32_t m_ownSsrc = 0;

    bool m_haveDestination = false;
    sockaddr_in m_destination{};
    uint32_t m_senderSsrc = 0;
    uint32_t m_lastSenderReport = 0;  // middle 32 bits of its NTP time stamp
    CSenderReport m_senderReport;
    uint64_t m_senderReportArrival = 0;  // ms, monotonic; 0 before the first
    bool m_haveSenderReport = false;

    // RFC 3550 A.1
    bool m_sequenceStarted = false;
    uint16_t m_maxSequence = 0;
    uint32_t m_cycles = 0;
    uint32_t m_baseSequence = 0;
    uint32_t m_badSequence = 0;
    uint32_t m_probation = 0;
    uint32_t m_received = 0;

    CManualEvent m_senderReportEvent;
    CEvent m_byeRequestEvent{false};
};

}  // namespace velmora
