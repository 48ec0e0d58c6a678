#include "media/h264_rtp_media_parser.h"

#include "rtp/byte_reader.h"

// RTP payload layouts (RFC 6184):
//
// NAL unit header, also the first byte of every payload:
//   +-+-+-+-+-+-+-+-+
//   |F|NRI|  Type   |   Type 1-23 single NAL unit, 24 STAP-A, 28 FU-A
//   +-+-+-+-+-+-+-+-+
//
// STAP-A:  [24] then repeated { size (16 bits) | NAL unit of that size }
//
// FU-A:    [FU indicator: F NRI 28] [FU header: S E R Type] [fragment of the NAL unit's payload]
//          the NAL header of the unit is F NRI of the indicator with the Type of the FU header.
//
// Frames go out in Annex B form: every unit behind 00 00 01, an access unit delimiter last.

namespace velmora {

namespace {

constexpr uint8_t kStartCode[] = {0, 0, 1};
constexpr uint8_t kAccessUnitDelimiter[] = {0, 0, 1, 0x09, 0x30};
constexpr size_t kSpsSearchLength = 64;

enum : uint8_t {
    kNalSlice = 1,
    kNalIdr = 5,
    kNalSei = 6,
    kNalSps = 7,
    kNalPps = 8,
    kNalAud = 9,
    kNalFiller = 12,
    kNalStapA = 24,
    kNalStapB = 25,
    kNalMtap16 = 26,
    kNalMtap24 = 27,
    kNalFuA = 28,
    kNalFuB = 29,
};

bool IsSlice(uint8_t type) {
    return type >= kNalSlice && type <= kNalIdr;
}

// first_mb_in_slice is ue(v); its first bit is 1 exactly when it is 0, i.e. the slice begins a picture.
bool BeginsPicture(uint8_t firstSliceByte) {
    return (firstSliceByte & 0x80) != 0;
}

}  // namespace

CH264RTPMediaParser::CH264RTPMediaParser(IDriver* driver, std::string sourceName)
    : CRTPMediaParser(driver, std::move(sourceName)) {}

void CH264RTPMediaParser::Reset() {
    m_waitingForKeyFrame = true;
    m_width = m_height = 0;
    EmptyFrame();
    m_timeStampConverter.Reset();
}

void CH264RTPMediaParser::EmptyFrame() {
    m_frameBuffer.clear();  // keeps its capacity
    m_spsOffset = kNoSps;
    m_frameHasSlice = false;
    m_inFragment = false;
}

void CH264RTPMediaParser::Assemble(const CRTPPacket& packet) {
    if (!AppendPayload(packet.GetPayload(), packet.GetPayloadLength())) {
        Reset();
        return;
    }
    if (!m_frameMayEnd || !packet.GetMarker() || m_frameBuffer.empty())
        return;
    FinishFrame(packet.GetTimestamp());
    EmptyFrame();
}

// A start code and the header of a unit whose rest follows.
void CH264RTPMediaParser::AppendStartCode(uint8_t nalHeader) {
    uint8_t type = nalHeader & 0x1F;
    if (type == kNalSps && m_spsOffset == kNoSps)
        m_spsOffset = m_frameBuffer.size();
    m_frameHasSlice |= IsSlice(type);
    m_frameBuffer.insert(m_frameBuffer.end(), kStartCode, kStartCode + sizeof kStartCode);
    m_frameBuffer.push_back(nalHeader);
}

void CH264RTPMediaParser::AppendNalUnit(const uint8_t* nal, size_t size) {
    AppendStartCode(nal[0]);
    m_frameBuffer.insert(m_frameBuffer.end(), nal + 1, nal + size);
}

// The SDP's parameter sets go to the front of a key frame that brings none of its own, so
// that the SPS is found at the frame's start even behind SEI units.
void CH264RTPMediaParser::PutParameterSets() {
    if (m_spsOffset != kNoSps || m_sps.empty() || m_pps.empty())
        return;
    std::vector<uint8_t> sets;
    sets.reserve(2 * sizeof kStartCode + m_sps.size() + m_pps.size());
    sets.insert(sets.end(), kStartCode, kStartCode + sizeof kStartCode);
    sets.insert(sets.end(), m_sps.begin(), m_sps.end());
    sets.insert(sets.end(), kStartCode, kStartCode + sizeof kStartCode);
    sets.insert(sets.end(), m_pps.begin(), m_pps.end());
    m_frameBuffer.insert(m_frameBuffer.begin(), sets.begin(), sets.end());
    m_spsOffset = 0;
}

bool CH264RTPMediaParser::AppendPayload(const uint8_t* payload, size_t size) {
    m_frameMayEnd = true;
    if (size == 0)
        return false;
    bool ok = false;
    switch (uint8_t type = payload[0] & 0x1F) {
        case kNalStapA:  // RFC 6184 section 5.7.1
            ok = AppendStapA(payload, size);
            break;
        case kNalFuA:  // RFC 6184 section 5.8
            ok = AppendFuA(payload, size);
            break;
        case kNalStapB:   // RFC 6184 section 5.7.1
        case kNalMtap16:  // RFC 6184 section 5.7.2
        case kNalMtap24:
        case kNalFuB:  // RFC 6184 section 5.8
            break;     // interleaved mode only, which the session never asks for
        default:       // RFC 6184 section 5.6: 1 to 23 a single NAL unit; 0, 30 and 31 undefined
            ok = type >= 1 && type <= 23 && AppendSingleNalUnit(payload, size);
            break;
    }
    if (!CheckBufferSize())
        return false;
    return ok;
}

bool CH264RTPMediaParser::AppendSingleNalUnit(const uint8_t* payload, size_t size) {
    uint8_t type = payload[0] & 0x1F;
    // Access unit delimiters and end-of-sequence/stream units are legitimately this short.
    size_t minimum = type >= kNalAud && type <= kNalFiller ? 1 : 3;
    if (size < minimum)
        return false;
    if (type == kNalIdr)
        PutParameterSets();
    // A short parameter-set packet carrying the marker bit does not end the frame.
    if (type == kNalSei || type == kNalSps || type == kNalPps)
        m_frameMayEnd = size > 128;
    m_inFragment = false;
    AppendNalUnit(payload, size);
    return true;
}

bool CH264RTPMediaParser::AppendStapA(const uint8_t* payload, size_t size) {
    if (size < 4)
        return false;
    CByteReader reader(payload + 1, size - 1);
    m_inFragment = false;
    while (reader.Remaining() >= 2) {
        uint16_t unitSize = 0;
        const uint8_t* unit = nullptr;
        reader.ReadU16(unitSize);
        if (!reader.ReadBytes(unitSize, unit))
            return false;
        if (unitSize > 0)
            AppendNalUnit(unit, unitSize);
    }
    return true;
}

bool CH264RTPMediaParser::AppendFuA(const uint8_t* payload, size_t size) {
    if (size < 3)
        return false;
    uint8_t header = payload[1];
    uint8_t nalType = header & 0x1F;
    if (header & 0x80) {  // start of the unit
        if (nalType == kNalIdr) {
            PutParameterSets();
        } else if (IsSlice(nalType) && m_frameHasSlice && BeginsPicture(payload[2])) {
            // A new picture while the last one still waits for its marker: drop the rest.
            EmptyFrame();
        }
        AppendStartCode(static_cast<uint8_t>((payload[0] & 0xE0) | nalType));
        m_inFragment = true;
    } else if (!m_inFragment) {
        return false;  // a fragment without its start: the unit has no header
    }
    m_frameBuffer.insert(m_frameBuffer.end(), payload + 2, payload + size);
    if (header & 0x40)  // end of the unit
        m_inFragment = false;
    return true;
}

// Senders put the SPS at the frame's start, and that is where it is looked for first. Behind a
// long SEI (x264 writes its settings there before the first SPS) it is the SPS the frame was
// assembled with.
bool CH264RTPMediaParser::FindSps() {
    const uint8_t* frame = m_frameBuffer.data();
    size_t size = m_frameBuffer.size();
    size_t limit = size < kSpsSearchLength ? size : kSpsSearchLength;
    for (size_t i = 0; i + 3 < limit; ++i) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && (frame[i + 3] & 0x1F) == kNalSps)
            return m_spsReader.Parse(frame + i + 4, size - (i + 4));
    }
    if (m_spsOffset == kNoSps)
        return false;
    size_t sps = m_spsOffset + sizeof kStartCode + 1;  // after the NAL header
    return m_spsReader.Parse(frame + sps, size - sps);
}

void CH264RTPMediaParser::FinishFrame(uint32_t rtpTimestamp) {
    ipcapture::IFrameAllocator* allocator = AllocatorForDelivery();
    if (!allocator)
        return;
    m_timeStampConverter.Convert(rtpTimestamp);
    m_frameBuffer.insert(m_frameBuffer.end(), kAccessUnitDelimiter,
                         kAccessUnitDelimiter + sizeof kAccessUnitDelimiter);
    if (!CheckBufferSize()) {
        Reset();
        return;
    }
    uint32_t codec;
    if (FindSps()) {
        codec = ipcapture::kCodecH264Key;
        m_width = m_spsReader.GetWidth();
        m_height = m_spsReader.GetHeight();
        m_waitingForKeyFrame = false;
    } else if (m_waitingForKeyFrame) {
        EmptyFrame();
        return;
    } else {
        codec = ipcapture::kCodecH264;
    }
    DeliverFrameBuffer(allocator, codec);
}

}  // namespace velmora
