#include "media/mpeg4_rtp_media_parser.h"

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

void CMpeg4RTPMediaParser::FinishFrame(uint32_t rtpTimestamp) {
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
    DeliverFrameBuffer(allocator, codec);
}

}  // namespace velmora
