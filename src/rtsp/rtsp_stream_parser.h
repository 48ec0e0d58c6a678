#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtp/rtp_packet.h"
#include "rtp/sender_report.h"

namespace velmora {

// Receives what the stream splitter finds on the RTSP connection.
class IRTSPStreamParserUser {
  public:
    virtual ~IRTSPStreamParserUser() = default;
    // An RTP packet of the RTP channel; the packet is valid during the call only.
    virtual void OnInterleavedPacket(const CRTPPacket& packet) = 0;
    // An RTCP BYE on the RTCP channel.
    virtual void OnInterleavedBye() = 0;
    // An RTCP sender report on the RTCP channel.
    virtual void OnInterleavedSenderReport(const CSenderReport& report) { (void)report; }
};

// Cuts the bytes read from an RTSP connection after PLAY into interleaved frames
// ("$", channel, 16-bit length, data), parses the frames of the RTP channel into packets and
// watches the RTCP channel (RTP channel + 1) for sender reports and BYE. Everything else is skipped. Holds at
// most one incomplete frame (under 64 KiB) between calls.
class CRTSPStreamParser {
  public:
    CRTSPStreamParser(uint8_t rtpChannel, IRTSPStreamParserUser* user);
    virtual ~CRTSPStreamParser() = default;

    void Feed(const uint8_t* data, size_t length);
    size_t GetPendingBytes() const { return m_buffer.size(); }

  private:
    // Delivers the complete frames in data; returns where the unused rest begins.
    size_t Split(const uint8_t* data, size_t length);
    void Deliver(uint8_t channel, const uint8_t* data, size_t length);
    void WalkRtcp(const uint8_t* data, size_t length);

    uint8_t m_rtpChannel;
    IRTSPStreamParserUser* m_user;
    std::vector<uint8_t> m_buffer;
    CRTPPacket m_packet;
};

}  // namespace velmora
