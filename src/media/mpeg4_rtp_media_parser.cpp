#include "media/mpeg4_rtp_media_parser.h"

#include "media/bit_reader.h"

// VOP header (ISO/IEC 14496-2 6.2.5), as far as it is read here:
//   vop_start_code 00 00 01 B6 | vop_coding_type (2: I 0, P 1, B 2, S 3)
//   | modulo_time_base (a 1 for each whole second, then 0) | marker 1
//   | vop_time_increment (as many bits as vop_time_increment_resolution needs) | marker 1 ...

namespace velmora {

namespace {

constexpr uint8_t kVisualObjectSequence = 0xB0;
constexpr uint8_t kGroupOfVop = 0xB3;
constexpr uint8_t kVop = 0xB6;

bool IsStartCode(const uint8_t* p, uint8_t code) {
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code;
}

// The first VOP start code with at least one byte after it, or `size` when there is none.
size_t FindVop(const uint8_t* payload, size_t size) {
    for (size_t i = 0; i + 4 < size; ++i) {
        if (IsStartCode(payload + i, kVop))
            return i;
    }
    return size;
}

}  // namespace

CMpeg4RTPMediaParser::CMpeg4RTPMediaParser(IDriver* driver, std::string sourceName)
    : CRTPMediaParser(driver, std::move(sourceName)) {}

void CMpeg4RTPMediaParser::Reset() {
    m_waitingForKeyFrame = true;
    m_lastVopKnown = false;
    m_width = m_height = 0;
    m_frameBuffer.clear();
    m_timeStampConverter.Reset();
}

// Senders that keep the configuration out of band (the SDP's config) start every key frame
// with it, as if it had come in the stream; a configuration in the stream replaces it.
void CMpeg4RTPMediaParser::SetCodecData(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps,
                                        const std::vector<uint8_t>& config) {
    CRTPMediaParser::SetCodecData(sps, pps, config);
    if (!config.empty())
        m_configuration = config;
}

void CMpeg4RTPMediaParser::Assemble(const CRTPPacket& packet) {
    const uint8_t* payload = packet.GetPayload();
    size_t size = packet.GetPayloadLength();

    size_t vopOffset = 0;     // where the VOP start code is looked for
    size_t appendOffset = 0;  // what of the payload goes into the frame
    if (size >= 5 && IsStartCode(payload, kVisualObjectSequence)) {
        size_t vop = FindVop(payload, size);
        if (vop < size) {
            m_configuration.assign(payload, payload + vop);
            vopOffset = appendOffset = vop;
        }
    } else if (size >= 5 && IsStartCode(payload, kGroupOfVop)) {
        // A group-of-VOP header before the VOP stays with the frame.
        size_t vop = FindVop(payload, size);
        if (vop < size)
            vopOffset = vop;
    }

    if (vopOffset + 4 < size && IsStartCode(payload + vopOffset, kVop)) {
        m_frameBuffer.clear();
        if ((payload[vopOffset + 4] >> 6) == 0) {  // vop_coding_type I
            m_frameBuffer.insert(m_frameBuffer.end(), m_configuration.begin(), m_configuration.end());
            m_keyFrame = true;
            m_waitingForKeyFrame = false;
        } else {
            m_keyFrame = false;
        }
    }
    if (m_waitingForKeyFrame)
        return;

    m_frameBuffer.insert(m_frameBuffer.end(), payload + appendOffset, payload + size);
    if (!CheckBufferSize()) {
        Reset();
        return;
    }
    if (packet.GetMarker()) {
        FinishFrame(packet.GetTimestamp());
        m_frameBuffer.clear();
    }
}

CMpeg4RTPMediaParser::VopTime CMpeg4RTPMediaParser::ReadVopTime(const uint8_t* header, size_t size) const {
    VopTime time;
    const uint32_t resolution = m_mp4Parser.GetTimeResolution();
    if (resolution == 0)
        return time;
    CBitReader bits(header, size);
    time.codingType = bits.ReadBits(2);
    while (bits.ReadBit() && !bits.Overrun() && time.seconds <= 60)
        ++time.seconds;
    const bool marker = bits.ReadBit();
    time.increment = bits.ReadBits(CMP4Parser::TimeIncrementBits(resolution));
    time.readable = !bits.Overrun() && marker && time.seconds <= 60 && time.increment < resolution;
    return time;
}

// With a fixed VOP rate, every VOP comes one fixed increment after the one before it in display
// order, and I- and P-VOPs keep that order among themselves; so a P-VOP one increment after the
// last I- or P-VOP leaves no room for one that was lost (a lost B-VOP is no picture's reference).
// Its modulo_time_base counts from the last I- or P-VOP decoded: that could be a lost one when
// a whole second or more of VOPs is gone, which takes at least as many lost packets.
bool CMpeg4RTPMediaParser::ContinuesAfterGap(const CRTPPacket& packet, uint16_t skipped) {
    const uint32_t resolution = m_mp4Parser.GetTimeResolution();
    const uint32_t step = m_mp4Parser.GetFixedVopIncrement();
    if (m_waitingForKeyFrame || !m_frameBuffer.empty() || !m_lastVopKnown || !m_lastVopAnchor || step == 0 ||
        uint64_t{skipped} * step >= resolution)
        return false;
    const uint8_t* payload = packet.GetPayload();
    const size_t size = packet.GetPayloadLength();
    if (size < 5 || !IsStartCode(payload, kVop))
        return false;
    const VopTime time = ReadVopTime(payload + 4, size - 4);
    uint32_t expected = m_lastVopIncrement + step;
    uint32_t seconds = 0;
    for (; expected >= resolution; expected -= resolution)
        ++seconds;
    return time.readable && time.codingType == 1 && time.seconds == seconds && time.increment == expected;
}

void CMpeg4RTPMediaParser::FinishFrame(uint32_t rtpTimestamp) {
    m_lastVopKnown = false;
    ipcapture::IFrameAllocator* allocator = AllocatorForDelivery();
    if (!allocator)
        return;
    m_timeStampConverter.Convert(rtpTimestamp);
    uint32_t codec = ipcapture::kCodecMpeg4;
    if (m_keyFrame) {
        if (!m_mp4Parser.Parse(m_frameBuffer.data(), m_frameBuffer.size())) {
            Reset();
            return;
        }
        m_width = m_mp4Parser.GetWidth();
        m_height = m_mp4Parser.GetHeight();
        codec = ipcapture::kCodecMpeg4Key;
    }
    const size_t vop = FindVop(m_frameBuffer.data(), m_frameBuffer.size());
    if (vop < m_frameBuffer.size()) {
        const VopTime time = ReadVopTime(m_frameBuffer.data() + vop + 4, m_frameBuffer.size() - vop - 4);
        m_lastVopKnown = time.readable;
        m_lastVopAnchor = time.codingType <= 1;
        m_lastVopIncrement = time.increment;
    }
    // A refused frame makes the parser Reset, which forgets the VOP again.
    if (!DeliverFrameBuffer(allocator, codec))
        m_lastVopKnown = false;
}

}  // namespace velmora
