// RTCP packets handled here (RFC 3550 section 6.4):
//
// Sender report, the part that is read (type 200):
//  |V=2|P|   RC    |   PT=200      |            length             |
//  |                        SSRC of sender                         |
//  |              NTP time stamp, most significant word            |
//  |              NTP time stamp, least significant word           |
//  LSR = the middle 32 bits of the NTP time stamp
//
// Receiver report with one block, as sent (32 bytes):
//  |V=2|0|  RC=1   |   PT=201      |          length = 7           |
//  |                     SSRC of packet sender                     |
//  |                 SSRC of source (the device)                   |
//  | fraction lost |       cumulative number of packets lost       |
//  |           extended highest sequence number received           |
//  |                      interarrival jitter                      |
//  |                         last SR (LSR)                         |
//  |                   delay since last SR (DLSR)                  |
//
// BYE, as sent (8 bytes):
//  |V=2|0|  SC=1   |   PT=203      |          length = 1           |
//  |                           own SSRC                            |

#include "rtp/rtcp_handler.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/exceptions.h"
#include "rtp/byte_reader.h"

namespace velmora {

namespace {

constexpr uint8_t kSenderReport = 200;
constexpr uint8_t kReceiverReport = 201;
constexpr uint8_t kBye = 203;
constexpr uint8_t kVersion2 = 0x80;
constexpr uint32_t kReportIntervalMs = 10000;
constexpr uint32_t kUdpWaitTimeoutMs = 1000;
constexpr uint32_t kStopLimitMs = 5000;
constexpr size_t kMinSenderReport = 20;  // header, sender SSRC, NTP and RTP time stamps

// RFC 3550 A.1
constexpr uint32_t kMaxDropout = 3000;
constexpr uint32_t kMaxMisorder = 100;
constexpr uint32_t kMinSequential = 2;
constexpr uint32_t kSequenceMod = 1u << 16;

void PutU16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

void PutU32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// Whether the source list of a BYE (the `size` bytes after its header) names `ssrc`: another
// stream's BYE (a second session on a multicast group) does not end this one.
bool ByeNames(const uint8_t* sources, size_t size, uint8_t sourceCount, uint32_t ssrc) {
    CByteReader reader(sources, size);
    for (uint8_t i = 0; i < sourceCount; ++i) {
        uint32_t source = 0;
        if (!reader.ReadU32(source))
            return false;
        if (source == ssrc)
            return true;
    }
    return false;
}

// A fresh SSRC from random GUID bytes mixed with the C library's generator seeded with the time.
uint32_t MakeSsrc() {
    uint32_t guid[4] = {};
    if (getrandom(guid, sizeof guid, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof guid)) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        guid[0] = static_cast<uint32_t>(ts.tv_nsec) ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&ts));
    }
    unsigned seed = static_cast<unsigned>(time(nullptr));
    const uint32_t mixed = static_cast<uint32_t>(rand_r(&seed)) << 16 ^ static_cast<uint32_t>(rand_r(&seed));
    return guid[0] ^ guid[1] ^ guid[2] ^ guid[3] ^ mixed;
}

}  // namespace

CRTCPHandler::CRTCPHandler(IDebugMessage* logger) : CBaseThread(logger), m_logger(logger) {}

CRTCPHandler::~CRTCPHandler() {
    Close();
}

bool CRTCPHandler::Open(IRTCPHandlerUser* user, uint32_t deviceAddress, uint16_t port) {
    return Open(user, deviceAddress, nullptr, port);
}

bool CRTCPHandler::OpenMulticast(IRTCPHandlerUser* user, uint32_t deviceAddress, const char* group,
                                 uint16_t port) {
    return Open(user, deviceAddress, group ? group : "", port);
}

bool CRTCPHandler::Open(IRTCPHandlerUser* user, uint32_t deviceAddress, const char* group, uint16_t port) {
    if (user == nullptr)
        return false;
    {
        CFastMutexGuard guard(m_lock);
        if (m_client)
            return false;
        m_user = user;
        m_deviceAddress = deviceAddress;
        m_senderReportEvent.Reset();
        m_byeRequestEvent.Reset();
        m_haveSenderReport = false;
        m_senderReportArrival = 0;
        m_lastSenderReport = 0;
        m_senderSsrc = 0;
        m_senderReport = CSenderReport{};
        m_sequenceStarted = false;
        StartAfresh();
        m_client = std::make_unique<CUDPClient>(m_logger);
        m_client->SetWaitTimeout(kUdpWaitTimeoutMs);
    }
    const bool opened =
        group ? m_client->OpenMulticast(this, group, port) : m_client->OpenUnicast(this, port);
    if (!opened || !StartThread("RTCP Handler Thread")) {
        Close();
        return false;
    }
    return true;
}

void CRTCPHandler::StartAfresh() {
    CFastMutexGuard guard(m_lock);
    m_ownSsrc = MakeSsrc();
    m_haveDestination = false;
}

void CRTCPHandler::Close() {
    {
        CFastMutexGuard guard(m_lock);
        if (m_haveDestination)
            SendBye();
        m_haveDestination = false;
    }
    m_stopEvent.Set();
    if (m_client)
        m_client->Close();
    StopThread(kStopLimitMs);
    CFastMutexGuard guard(m_lock);
    m_client.reset();
}

void CRTCPHandler::RequestBye() {
    m_byeRequestEvent.Set();
}

bool CRTCPHandler::GetSenderReport(CSenderReport& report) {
    CFastMutexGuard guard(m_lock);
    report = m_senderReport;
    return m_haveSenderReport;
}

uint32_t CRTCPHandler::GetOwnSSRC() {
    CFastMutexGuard guard(m_lock);
    return m_ownSsrc;
}

bool CRTCPHandler::HasDestination() {
    CFastMutexGuard guard(m_lock);
    return m_haveDestination;
}

uint16_t CRTCPHandler::GetPort() {
    CFastMutexGuard guard(m_lock);
    return m_client ? m_client->GetPort() : 0;
}

uint32_t CRTCPHandler::GetExtendedHighestSequence() {
    CFastMutexGuard guard(m_lock);
    return m_cycles + m_maxSequence;
}

void CRTCPHandler::NoteSequence(uint16_t sequence) {
    CFastMutexGuard guard(m_lock);
    auto initSequence = [this](uint16_t seq) {
        m_baseSequence = seq;
        m_maxSequence = seq;
        m_badSequence = kSequenceMod + 1;
        m_cycles = 0;
        m_received = 0;
    };
    if (!m_sequenceStarted) {
        m_sequenceStarted = true;
        initSequence(sequence);
        m_baseSequence = static_cast<uint16_t>(sequence - 1);
        m_probation = kMinSequential;
    }
    const uint16_t delta = static_cast<uint16_t>(sequence - m_maxSequence);
    if (m_probation) {
        // A source is valid only after MIN_SEQUENTIAL packets in sequence.
        if (sequence == static_cast<uint16_t>(m_maxSequence + 1)) {
            --m_probation;
            m_maxSequence = sequence;
            if (m_probation == 0) {
                initSequence(sequence);
                ++m_received;
            }
        } else {
            m_probation = kMinSequential - 1;
            m_maxSequence = sequence;
        }
        return;
    }
    if (delta < kMaxDropout) {
        if (sequence < m_maxSequence)
            m_cycles += kSequenceMod;  // wrapped
        m_maxSequence = sequence;
    } else if (delta <= kSequenceMod - kMaxMisorder) {
        // A large jump: restart when two packets in a row say so.
        if (sequence == m_badSequence) {
            initSequence(sequence);
        } else {
            m_badSequence = (uint32_t{sequence} + 1) & (kSequenceMod - 1);
            return;
        }
    }
    // else: duplicate or reordered packet
    ++m_received;
}

void CRTCPHandler::OnData(IRTPClient* client, const sockaddr_in& source, const uint8_t* data, size_t length) {
    if (client != m_client.get() || length < 4)
        return;
    bool bye = false;
    {
        CFastMutexGuard guard(m_lock);
        // Reports and BYE count only from the device: a stray datagram may neither redirect our
        // reports nor end the session.
        if (source.sin_addr.s_addr != m_deviceAddress)
            return;
        size_t pos = 0;
        while (length - pos >= 4) {
            CByteReader reader(data + pos, length - pos);
            uint8_t first = 0, type = 0;
            uint16_t words = 0;
            reader.ReadU8(first);
            reader.ReadU8(type);
            reader.ReadU16(words);
            const size_t size = (size_t{words} + 1) * 4;
            if (size > length - pos)
                break;
            if (type == kSenderReport && size >= kMinSenderReport) {
                uint32_t ssrc = 0, ntpSeconds = 0, ntpFraction = 0, rtpTimestamp = 0;
                reader.ReadU32(ssrc);
                reader.ReadU32(ntpSeconds);
                reader.ReadU32(ntpFraction);
                reader.ReadU32(rtpTimestamp);
                if (!m_haveDestination) {
                    m_destination = source;
                    m_haveDestination = true;
                }
                m_senderSsrc = ssrc;
                m_lastSenderReport = ntpSeconds << 16 | ntpFraction >> 16;
                m_senderReportArrival = platform::MonotonicMs();
                m_haveSenderReport = true;
                m_senderReport = CSenderReport{ssrc, uint64_t{ntpSeconds} << 32 | ntpFraction, rtpTimestamp};
                m_senderReportEvent.Set();
            } else if (type == kBye && m_haveDestination &&
                       ByeNames(data + pos + 4, size - 4, first & 0x1F, m_senderSsrc)) {
                m_haveDestination = false;
                bye = true;
            }
            pos += size;
        }
    }
    if (bye && m_user) {
        platform::CallSwallowingExceptions([&] { m_user->OnRtcpBye(); });
    }
}

void CRTCPHandler::OnTimeout(IRTPClient*) {}

void CRTCPHandler::OnClosed(IRTPClient*) {}

uint32_t CRTCPHandler::Run() {
    CEvent* events[] = {&m_stopEvent, &m_senderReportEvent, &m_byeRequestEvent};
    for (;;) {
        const int fired = CEvent::WaitForAny(events, 3, kReportIntervalMs);
        if (fired == 0)
            return 0;
        if (fired == 2) {
            CFastMutexGuard guard(m_lock);
            SendBye();
            StartAfresh();
            continue;
        }
        {
            CFastMutexGuard guard(m_lock);
            SendReceiverReport();
        }
        m_senderReportEvent.Reset();
    }
}

void CRTCPHandler::SendReceiverReport() {
    if (!m_haveDestination)
        return;
    uint8_t report[32] = {};
    report[0] = kVersion2 | 1;
    report[1] = kReceiverReport;
    PutU16(report + 2, 7);
    PutU32(report + 4, m_ownSsrc);
    PutU32(report + 8, m_senderSsrc);
    // fraction lost and cumulative lost stay 0
    PutU32(report + 16, m_cycles + m_maxSequence);
    // jitter stays 0
    PutU32(report + 24, m_lastSenderReport);
    uint32_t delay = 0;
    if (m_haveSenderReport) {
        const uint64_t elapsed = platform::MonotonicMs() - m_senderReportArrival;
        delay = static_cast<uint32_t>(elapsed * 65536 / 1000);  // units of 1/65536 s
    }
    PutU32(report + 28, delay);
    Send(report, sizeof report);
}

void CRTCPHandler::SendBye() {
    if (!m_haveDestination)
        return;
    uint8_t bye[8] = {};
    bye[0] = kVersion2 | 1;
    bye[1] = kBye;
    PutU16(bye + 2, 1);
    PutU32(bye + 4, m_ownSsrc);
    Send(bye, sizeof bye);
}

bool CRTCPHandler::Send(const uint8_t* data, size_t length) {
    if (!m_haveDestination || !m_client)
        return false;
    if (m_client->SendTo(m_destination, data, length))
        return true;
    m_haveDestination = false;
    return false;
}

}  // namespace velmora
