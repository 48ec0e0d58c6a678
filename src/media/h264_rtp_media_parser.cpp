#include "media/h264_rtp_media_parser.h"

#include <cstring>

#include "platform/exceptions.h"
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
    kNalFuA = 28,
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
    m_frameHasSps = false;
    m_frameHasSlice = false;
    m_inFragment = false;
}

void CH264RTPMediaParser::ProcessPacket(const CRTPPacket& packet) {
    // Exceptions from the host or the channel cost the frame, nothing more.
    platform::CallSwallowingExceptions([&] { Assemble(packet); });
}

void CH264RTPMediaParser::Assemble(const CRTPPacket& packet) {
    {
        if (!CheckSequence(packet))
            Reset();
        if (!AppendPayload(packet.GetPayload(), packet.GetPayloadLength())) {
            Reset();
            return;
        }
        if (!m_frameMayEnd || !packet.GetMarker() || m_frameBuffer.empty())
            return;
        FinishFrame(packet.GetTimestamp());
        EmptyFrame();
    }
}

void CH264RTPMediaParser::AppendNalUnit(const uint8_t* nal, size_t size) {
    uint8_t type = nal[0] & 0x1F;
    m_frameBuffer.insert(m_frameBuffer.end(), kStartCode, kStartCode + sizeof kStartCode);
    m_frameBuffer.insert(m_frameBuffer.end(), nal, nal + size);
    m_frameHasSps |= type == kNalSps;
    m_frameHasSlice |= IsSlice(type);
}

// The SDP's parameter sets go to the front of a key frame that brings none of its own, so
// that the SPS is found at the frame's start even behind SEI units.
void CH264RTPMediaParser::PutParameterSets() {
    if (m_frameHasSps || m_sps.empty() || m_pps.empty())
        return;
    std::vector<uint8_t> sets;
    sets.reserve(2 * sizeof kStartCode + m_sps.size() + m_pps.size());
    sets.insert(sets.end(), kStartCode, kStartCode + sizeof kStartCode);
    sets.insert(sets.end(), m_sps.begin(), m_sps.end());
    sets.insert(sets.end(), kStartCode, kStartCode + sizeof kStartCode);
    sets.insert(sets.end(), m_pps.begin(), m_pps.end());
    m_frameBuffer.insert(m_frameBuffer.begin(), sets.begin(), sets.end());
    m_frameHasSps = true;
}

bool CH264RTPMediaParser::AppendPayload(const uint8_t* payload, size_t size) {
    m_frameMayEnd = true;
    if (size == 0)
        return false;
    uint8_t type = payload[0] & 0x1F;
    bool ok = false;
    if (type >= 1 && type <= 23) {
        // Access unit delimiters and end-of-sequence/stream units are legitimately this short.
        size_t minimum = type >= kNalAud && type <= kNalFiller ? 1 : 3;
        if (size >= minimum) {
            if (type == kNalIdr)
                PutParameterSets();
            // A short parameter-set packet carrying the marker bit does not end the frame.
            if (type == kNalSei || type == kNalSps || type == kNalPps)
                m_frameMayEnd = size > 128;
            m_inFragment = false;
            AppendNalUnit(payload, size);
            ok = true;
        }
    } else if (type == kNalStapA) {
        if (size >= 4) {
            CByteReader reader(payload + 1, size - 1);
            ok = true;
            m_inFragment = false;
            while (reader.Remaining() >= 2) {
                uint16_t unitSize = 0;
                const uint8_t* unit = nullptr;
                reader.ReadU16(unitSize);
                if (!reader.ReadBytes(unitSize, unit)) {
                    ok = false;
                    break;
                }
                if (unitSize > 0)
                    AppendNalUnit(unit, unitSize);
            }
        }
    } else if (type == kNalFuA) {
        if (size >= 3) {
            uint8_t header = payload[1];
            uint8_t nalType = header & 0x1F;
            bool start = (header & 0x80) != 0;
            ok = true;
            if (start) {
                if (nalType == kNalIdr) {
                    PutParameterSets();
                } else if (IsSlice(nalType) && m_frameHasSlice && BeginsPicture(payload[2])) {
                    // A new picture while the last one still waits for its marker: drop the rest.
                    EmptyFrame();
                }
                uint8_t nalHeader = static_cast<uint8_t>((payload[0] & 0xE0) | nalType);
                m_frameBuffer.insert(m_frameBuffer.end(), kStartCode, kStartCode + sizeof kStartCode);
                m_frameBuffer.push_back(nalHeader);
                m_frameHasSps |= nalType == kNalSps;
                m_frameHasSlice |= IsSlice(nalType);
                m_inFragment = true;
            } else if (!m_inFragment) {
                ok = false;  // a fragment without its start: the unit has no header
            }
            if (ok) {
                m_frameBuffer.insert(m_frameBuffer.end(), payload + 2, payload + size);
                if (header & 0x40)
                    m_inFragment = false;
            }
        }
    }
    // STAP-B, MTAP16, MTAP24, FU-B and the reserved types are not handled.
    if (!CheckBufferSize())
        return false;
    return ok;
}

bool CH264RTPMediaParser::FindSps() {
    const uint8_t* frame = m_frameBuffer.data();
    size_t size = m_frameBuffer.size();
    size_t limit = size < kSpsSearchLength ? size : kSpsSearchLength;
    for (size_t i = 0; i + 3 < limit; ++i) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && (frame[i + 3] & 0x1F) == kNalSps)
            return m_spsReader.Parse(frame + i + 4, size - (i + 4));
    }
    return false;
}

void CH264RTPMediaParser::FinishFrame(uint32_t rtpTimestamp) {
    ipcapture::IFrameAllocator* allocator = m_driver->GetFrameAllocator();
    if (!allocator || !m_client || m_frameBuffer.empty())
        return;
    m_timeStampConverter.Convert(rtpTimestamp);
    m_frameBuffer.insert(m_frameBuffer.end(), kAccessUnitDelimiter,
                         kAccessUnitDelimiter + sizeof kAccessUnitDelimiter);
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
    uint32_t size = static_cast<uint32_t>(m_frameBuffer.size());
    ipcapture::IVideoFrame* frame = allocator->CreateVideoFrame(codec, size, m_sourceName.c_str());
    if (!frame)
        return;
    CVideoFrameReleaser releaser(allocator, frame);
    uint8_t* buffer = frame->GetBuffer();
    if (!buffer || frame->GetSize() < size) {
        Reset();
        return;
    }
    std::memcpy(buffer, m_frameBuffer.data(), size);
    DeliverFrame(frame, codec, size);
}

}  // namespace velmora
