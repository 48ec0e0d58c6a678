// Interleaved frame on an RTSP connection (RFC 2326 section 10.12):
//
//  +--------+---------+------------------+--------------------------+
//  |  '$'   | channel | length (16, BE)  |  length bytes of RTP/RTCP |
//  +--------+---------+------------------+--------------------------+
//
// RTCP packet header inside a compound packet (RFC 3550 section 6.4):
//
//  |V=2|P|  count  |  packet type  |     length (32-bit words - 1)  |
//
// followed, in a sender report (type 200), by:
//  |                        SSRC of sender                         |
//  |              NTP time stamp, most significant word            |
//  |              NTP time stamp, least significant word           |
//  |                         RTP time stamp                        |

#include "rtsp/rtsp_stream_parser.h"

#include <cstring>

#include "rtp/byte_reader.h"

#include "platform/exceptions.h"

namespace velmora {

namespace {
constexpr uint8_t kFrameMark = '$';
constexpr size_t kFrameHeader = 4;
constexpr uint8_t kRtcpSenderReport = 200;
constexpr uint8_t kRtcpBye = 203;
constexpr size_t kMinSenderReport = 20;
}  // namespace

CRTSPStreamParser::CRTSPStreamParser(uint8_t rtpChannel, IRTSPStreamParserUser* user)
    : m_rtpChannel(rtpChannel), m_user(user) {}

// Received bytes may be cut anywhere, even inside the 4-byte header; what Split leaves unused
// waits in m_buffer for the next call. A user callback must not call Feed on the same parser,
// because Split may still be reading from m_buffer.
void CRTSPStreamParser::Feed(const uint8_t* data, size_t length) {
    if (data == nullptr || length == 0)
        return;
    if (m_buffer.empty()) {
        // Nothing pending: split the received bytes where they are and keep only the rest.
        const size_t rest = Split(data, length);
        m_buffer.assign(data + rest, data + length);
        return;
    }
    m_buffer.insert(m_buffer.end(), data, data + length);
    const size_t rest = Split(m_buffer.data(), m_buffer.size());
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(rest));
}

// Hops from one '$' to the next. When no further mark follows, next yields length, so bytes
// without a mark are dropped instead of buffered.
size_t CRTSPStreamParser::Split(const uint8_t* data, size_t length) {
    auto next = [&](size_t from) {
        const void* mark = from < length ? std::memchr(data + from, kFrameMark, length - from) : nullptr;
        return mark ? static_cast<size_t>(static_cast<const uint8_t*>(mark) - data) : length;
    };
    size_t pos = next(0);
    while (pos < length) {
        // An empty frame at the very end of the data also waits here, until at least one more byte
        // arrives.
        if (pos + kFrameHeader >= length)
            return pos;
        const uint8_t channel = data[pos + 1];
        // The cast keeps the sum in 8 bits: for RTP channel 255 the RTCP channel is 0.
        if (channel == m_rtpChannel || channel == static_cast<uint8_t>(m_rtpChannel + 1)) {
            const size_t size = static_cast<size_t>(data[pos + 2]) << 8 | data[pos + 3];
            if (pos + kFrameHeader + size > length)
                return pos;
            Deliver(channel, data + pos + kFrameHeader, size);
            pos += kFrameHeader + size;
        } else {
            // Steps over the mark alone, not over a length read behind it, since this '$' may be
            // an ordinary byte of other data.
            ++pos;
        }
        pos = next(pos);
    }
    return length;
}

void CRTSPStreamParser::Deliver(uint8_t channel, const uint8_t* data, size_t length) {
    if (m_user == nullptr)
        return;
    // An exception leaving here would skip Feed's update of m_buffer, and frames cut from pending
    // bytes would be delivered again.
    platform::CallSwallowingExceptions([&] {
        if (channel == m_rtpChannel) {
            if (m_packet.Parse(data, length))
                m_user->OnInterleavedPacket(m_packet);
        } else {
            WalkRtcp(data, length);
        }
    });
}

void CRTSPStreamParser::WalkRtcp(const uint8_t* data, size_t length) {
    size_t pos = 0;
    while (length - pos >= 4) {
        CByteReader header(data + pos, length - pos);
        uint8_t first = 0, type = 0;
        uint16_t words = 0;
        header.ReadU8(first);
        header.ReadU8(type);
        header.ReadU16(words);
        if ((first >> 6) != 2)
            return;
        const size_t size = (size_t{words} + 1) * 4;
        if (type == kRtcpBye && size <= length - pos)
            m_user->OnInterleavedBye();
        if (type == kRtcpSenderReport && size >= kMinSenderReport && size <= length - pos) {
            uint32_t ntpSeconds = 0, ntpFraction = 0;
            CSenderReport report;
            header.ReadU32(report.ssrc);
            header.ReadU32(ntpSeconds);
            header.ReadU32(ntpFraction);
            header.ReadU32(report.rtpTimestamp);
            report.ntpTime = uint64_t{ntpSeconds} << 32 | ntpFraction;
            m_user->OnInterleavedSenderReport(report);
        }
        if (size > length - pos)
            return;
        pos += size;
    }
}

}  // namespace velmora
