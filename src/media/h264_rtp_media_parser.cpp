#include "media/h264_rtp_media_parser.h"

#include <algorithm>
#include <array>

#include "media/bit_reader.h"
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

// A unit that can only stand first in an access unit, or ahead of its first slice.
bool BeginsAccessUnitWith(uint8_t type, const uint8_t* rest, size_t restSize) {
    if (type >= kNalSei && type <= kNalAud)
        return true;
    return (type == kNalSlice || type == kNalIdr) && restSize > 0 && BeginsPicture(rest[0]);
}

// nal_ref_idc of the slice data a packet carries (the highest, in a STAP-A); -1 when it carries none.
int SliceReferenceIdc(const uint8_t* payload, size_t size) {
    if (size == 0)
        return -1;
    const uint8_t type = payload[0] & 0x1F;
    if (type == kNalFuA)
        return size >= 2 && IsSlice(payload[1] & 0x1F) ? payload[0] >> 5 & 3 : -1;
    if (type != kNalStapA)
        return IsSlice(type) ? payload[0] >> 5 & 3 : -1;
    int idc = -1;
    for (size_t i = 1; i + 2 < size;) {
        const size_t unitSize = size_t{payload[i]} << 8 | payload[i + 1];
        if (unitSize == 0 || unitSize > size - i - 2)
            break;
        if (IsSlice(payload[i + 2] & 0x1F))
            idc = std::max(idc, payload[i + 2] >> 5 & 3);
        i += 2 + unitSize;
    }
    return idc;
}

// Copies up to `out.size()` bytes of a NAL unit's payload without its emulation-prevention bytes.
template <size_t N>
size_t Unescape(const uint8_t* data, size_t size, std::array<uint8_t, N>& out) {
    size_t n = 0;
    unsigned zeros = 0;
    for (size_t i = 0; i < size && n < N; ++i) {
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        if (zeros >= 2 && data[i] <= 2)
            break;  // the next start code
        zeros = data[i] == 0 ? zeros + 1 : 0;
        out[n++] = data[i];
    }
    return n;
}

// Packets lost before a picture whose frame_num shows no reference picture missing: more than
// this and the numbers could have come round. A lost picture takes at least one packet.
constexpr uint32_t kMaxLostTracked = 1u << 20;

}  // namespace

CH264RTPMediaParser::CH264RTPMediaParser(IDriver* driver, std::string sourceName)
    : CRTPMediaParser(driver, std::move(sourceName)) {}

void CH264RTPMediaParser::Reset() {
    m_waitingForKeyFrame = true;
    m_referenceKnown = false;
    m_width = m_height = 0;
    EmptyFrame();
    m_frameCutShort = true;  // what comes next may be the rest of a frame
    m_timeStampConverter.Reset();
}

void CH264RTPMediaParser::EmptyFrame() {
    m_frameBuffer.clear();  // keeps its capacity
    m_spsOffset = kNoSps;
    m_frameHasSlice = false;
    m_frameHasIdr = false;
    m_frameHasPps = false;
    m_frameHasReference = false;
    m_inFragment = false;
    m_firstSliceBeginsPicture = false;
    m_pictureStarts.clear();
    m_gapInFrame = false;
    m_lostSincePicture = 0;
    m_droppingPicture = false;
    m_frameDelimiterAlone = false;
    m_frameCutShort = false;
}

void CH264RTPMediaParser::Assemble(const CRTPPacket& packet) {
    if (m_droppingPicture && !BeginsAccessUnit(packet.GetPayload(), packet.GetPayloadLength())) {
        // Slice data of a reference picture: the damage went beyond the non-reference one.
        if (SliceReferenceIdc(packet.GetPayload(), packet.GetPayloadLength()) > 0)
            Reset();
        else if (packet.GetMarker())
            m_droppingPicture = false;
        return;
    }
    m_droppingPicture = false;
    if (!AppendPayload(packet.GetPayload(), packet.GetPayloadLength())) {
        Reset();
        return;
    }
    if (!m_frameMayEnd || !packet.GetMarker() || m_frameBuffer.empty())
        return;
    FinishFrame(packet.GetTimestamp());
    EmptyFrame();
}

// A start code and the header of a unit whose rest follows; `rest` is as much of that as is at hand.
void CH264RTPMediaParser::AppendStartCode(uint8_t nalHeader, const uint8_t* rest, size_t restSize) {
    uint8_t type = nalHeader & 0x1F;
    if (type == kNalSps && m_spsOffset == kNoSps)
        m_spsOffset = m_frameBuffer.size();
    m_frameHasPps |= type == kNalPps;
    if (IsSlice(type)) {
        const bool begins = restSize > 0 && BeginsPicture(rest[0]);
        if (!m_frameHasSlice) {
            m_firstSliceBeginsPicture = begins;
            // Where a gap came first, a missing first slice is the likelier cause.
            m_slicesOutOfOrder |= !begins && !m_gapInFrame;
        }
        if (begins)
            m_pictureStarts.push_back(m_frameBuffer.size());
        m_frameHasSlice = true;
        m_frameHasIdr |= type == kNalIdr;
        m_frameHasReference |= (nalHeader & 0x60) != 0;
    }
    m_frameBuffer.insert(m_frameBuffer.end(), kStartCode, kStartCode + sizeof kStartCode);
    m_frameBuffer.push_back(nalHeader);
}

void CH264RTPMediaParser::AppendNalUnit(const uint8_t* nal, size_t size) {
    AppendStartCode(nal[0], nal + 1, size - 1);
    m_frameBuffer.insert(m_frameBuffer.end(), nal + 1, nal + size);
}

// The SDP's parameter sets go to the front of a key frame that brings none of its own, so
// that the SPS is found at the frame's start even behind SEI units.
void CH264RTPMediaParser::PutParameterSets() {
    if (m_spsOffset != kNoSps || m_sps.empty() || m_pps.empty())
        return;
    InsertSessionParameterSets();
}

void CH264RTPMediaParser::InsertSessionParameterSets() {
    std::vector<uint8_t> sets;
    sets.reserve(2 * sizeof kStartCode + m_sps.size() + m_pps.size());
    sets.insert(sets.end(), kStartCode, kStartCode + sizeof kStartCode);
    sets.insert(sets.end(), m_sps.begin(), m_sps.end());
    sets.insert(sets.end(), kStartCode, kStartCode + sizeof kStartCode);
    sets.insert(sets.end(), m_pps.begin(), m_pps.end());
    InsertAtFront(sets);
    m_spsOffset = 0;
    m_frameHasPps = true;
}

void CH264RTPMediaParser::InsertAtFront(const std::vector<uint8_t>& bytes) {
    m_frameBuffer.insert(m_frameBuffer.begin(), bytes.begin(), bytes.end());
    if (m_spsOffset != kNoSps)
        m_spsOffset += bytes.size();
    for (size_t& start : m_pictureStarts)
        start += bytes.size();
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
    if (type == kNalAud) {
        m_frameCutShort &= !m_frameBuffer.empty();  // a frame that starts here is whole
        m_frameDelimiterAlone = true;
    }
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
            m_referenceKnown = false;  // what the dropped picture did to the references
        }
        AppendStartCode(static_cast<uint8_t>((payload[0] & 0xE0) | nalType), payload + 2, size - 2);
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
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && (frame[i + 3] & 0x1F) == kNalSps) {
            m_spsFound = i + 3;
            return m_spsReader.Parse(frame + i + 4, size - (i + 4));
        }
    }
    if (m_spsOffset == kNoSps)
        return false;
    m_spsFound = m_spsOffset + sizeof kStartCode;
    size_t sps = m_spsFound + 1;  // after the NAL header
    return m_spsReader.Parse(frame + sps, size - sps);
}

// The picture size is read from the SPS as it stands; the fields before it that slice headers
// need are read again without emulation-prevention bytes, which a scaling matrix can hold.
void CH264RTPMediaParser::UpdateSliceContext() {
    m_sliceContext = {};
    std::array<uint8_t, 256> sps;
    const size_t n =
        Unescape(m_frameBuffer.data() + m_spsFound + 1, m_frameBuffer.size() - m_spsFound - 1, sps);
    CH264SPSReader reader;
    if (!reader.Parse(sps.data(), n) || reader.GetLog2MaxFrameNum() > 16)
        return;
    m_sliceContext = {reader.GetLog2MaxFrameNum(), reader.GetFrameMbsOnly(), reader.GetSeparateColourPlane()};
}

CH264RTPMediaParser::PictureStart CH264RTPMediaParser::ReadPictureStart(size_t startCodeOffset) const {
    PictureStart picture;
    const size_t header = startCodeOffset + sizeof kStartCode;
    if (m_sliceContext.frameNumBits == 0 || header >= m_frameBuffer.size())
        return picture;
    std::array<uint8_t, 32> rbsp;
    const size_t n = Unescape(m_frameBuffer.data() + header + 1, m_frameBuffer.size() - header - 1, rbsp);
    // slice_header(): first_mb_in_slice, slice_type, pic_parameter_set_id, [colour_plane_id], frame_num
    CBitReader bits(rbsp.data(), n);
    const uint32_t firstMb = bits.ReadUE();
    const uint32_t sliceType = bits.ReadUE();
    bits.ReadUE();
    if (m_sliceContext.separateColourPlane)
        bits.SkipBits(2);
    picture.frameNum = bits.ReadBits(m_sliceContext.frameNumBits);
    picture.readable = !bits.Overrun() && firstMb == 0 && sliceType <= 9;
    picture.sliceType = sliceType;
    picture.idr = (m_frameBuffer[header] & 0x1F) == kNalIdr;
    picture.reference = (m_frameBuffer[header] & 0x60) != 0;
    return picture;
}

// Where the references stand after this frame's pictures. Field pictures are not followed: a
// lost second field shares frame_num with the first.
void CH264RTPMediaParser::FollowPictures() {
    if (!m_frameHasSlice)
        return;
    if (m_pictureStarts.empty() || !m_sliceContext.frameMbsOnly) {
        m_referenceKnown = false;
        return;
    }
    for (size_t start : m_pictureStarts) {
        const PictureStart picture = ReadPictureStart(start);
        if (!picture.readable) {
            m_referenceKnown = false;
        } else if (picture.idr || picture.reference) {
            m_referenceKnown = true;
            m_referenceFrameNum = picture.frameNum;
        }
    }
}

// RFC 6184 packet kinds whose first unit opens an access unit.
bool CH264RTPMediaParser::BeginsAccessUnit(const uint8_t* payload, size_t size) {
    if (size == 0)
        return false;
    const uint8_t type = payload[0] & 0x1F;
    if (type == kNalStapA) {
        if (size < 4)
            return false;
        const size_t unitSize = size_t{payload[1]} << 8 | payload[2];
        return unitSize > 0 && unitSize <= size - 3 &&
               BeginsAccessUnitWith(payload[3] & 0x1F, payload + 4, unitSize - 1);
    }
    if (type == kNalFuA)
        return size >= 3 && (payload[1] & 0x80) &&
               BeginsAccessUnitWith(payload[1] & 0x1F, payload + 2, size - 2);
    return type >= 1 && type <= 23 && BeginsAccessUnitWith(type, payload + 1, size - 1);
}

// Between pictures (the last one ended with its marker and nothing of the next one's slices
// came yet), or inside a non-reference picture, which is then given up. The frame after the gap
// is judged when it ends (FollowsTheLastPicture).
bool CH264RTPMediaParser::ContinuesAfterGap(const CRTPPacket& packet, uint16_t skipped) {
    if (m_waitingForKeyFrame)
        return false;
    const uint8_t* payload = packet.GetPayload();
    const size_t size = packet.GetPayloadLength();
    const bool begins = BeginsAccessUnit(payload, size);
    const uint32_t lost = std::min(kMaxLostTracked, m_lostSincePicture + skipped);
    if (!m_frameHasSlice && !m_inFragment && begins) {
        m_gapInFrame = true;
        m_lostSincePicture = lost;
        return true;
    }
    if (!DamageCostsOnlyThisPicture(payload, size))
        return false;
    EmptyFrame();
    m_gapInFrame = true;
    m_lostSincePicture = lost;
    m_droppingPicture = !begins;
    return true;
}

// A gap inside a picture that no other picture refers to (nal_ref_idc 0 in all its slices)
// costs only that picture, as long as the frame brought no parameter set later pictures may
// use, and the packet after the gap either begins an access unit or goes on with data of no
// reference picture. A reference picture lost with it shows in the next one's frame_num.
bool CH264RTPMediaParser::DamageCostsOnlyThisPicture(const uint8_t* payload, size_t size) const {
    if (m_slicesOutOfOrder || m_frameHasReference || m_frameHasPps || m_spsOffset != kNoSps)
        return false;
    const int idc = SliceReferenceIdc(payload, size);
    if (BeginsAccessUnit(payload, size))
        return m_frameHasSlice || m_droppingPicture;
    // Nothing of the picture came but its delimiter: the packet must show it is a non-reference one.
    return idc == 0 || (idc < 0 && (m_frameHasSlice || m_droppingPicture));
}

// A key frame that a gap touched must bring both parameter sets, or take the session's: one it
// lacks may have been lost with a new content.
bool CH264RTPMediaParser::CompleteParameterSets() {
    if ((m_spsOffset == kNoSps && !m_frameHasIdr) || (m_spsOffset != kNoSps && m_frameHasPps))
        return true;
    if (m_sps.empty() || m_pps.empty())
        return false;
    InsertSessionParameterSets();
    return true;
}

// Some senders put the parameter sets in front of other pictures than IDR ones: only an IDR or
// an I picture (slice_type 2, 4, 7 or 9) needs no picture before it. A first slice that cannot be
// read leaves the frame a key frame, as its SPS made it.
bool CH264RTPMediaParser::BeginsAfresh() const {
    if (m_frameHasIdr || m_pictureStarts.empty())
        return true;
    const PictureStart picture = ReadPictureStart(m_pictureStarts.front());
    return !picture.readable || picture.sliceType % 5 == 2 || picture.sliceType % 5 == 4;
}

// A picture after a gap that is no key frame needs every reference picture before it. Each
// reference picture takes the next frame_num (7.4.3), so an unbroken count shows that none was
// lost, as long as fewer pictures went than the numbers take to come round. A lost picture with
// memory_management_control_operation 5 starts the count over at 0, and the pictures after it
// then number at most as many as were lost: an expected number in that range proves nothing.
// Pictures lost number at most the packets lost; in a stream that sends a delimiter in a packet
// of its own before every picture, half of them, less this picture's delimiter if it is missing.
bool CH264RTPMediaParser::FollowsTheLastPicture() const {
    if (!m_referenceKnown || m_slicesOutOfOrder || !m_firstSliceBeginsPicture || m_pictureStarts.empty() ||
        !m_sliceContext.frameMbsOnly)
        return false;
    const PictureStart picture = ReadPictureStart(m_pictureStarts.front());
    if (!picture.readable || picture.idr)
        return false;
    uint32_t picturesLost = m_lostSincePicture;
    if (m_delimitedSeen && !m_undelimitedSeen) {
        const uint32_t ownDelimiter = m_frameDelimiterAlone ? 0 : 1;
        picturesLost = picturesLost > ownDelimiter ? (picturesLost - ownDelimiter) / 2 : 0;
    }
    const uint32_t maxFrameNum = 1u << m_sliceContext.frameNumBits;
    const uint32_t expected = (m_referenceFrameNum + 1) % maxFrameNum;
    if (picturesLost >= maxFrameNum || (expected != 0 && expected <= picturesLost))
        return false;
    return picture.frameNum == expected;
}

void CH264RTPMediaParser::FinishFrame(uint32_t rtpTimestamp) {
    if (m_frameHasSlice && !m_gapInFrame && !m_frameCutShort)
        (m_frameDelimiterAlone ? m_delimitedSeen : m_undelimitedSeen) = true;
    ipcapture::IFrameAllocator* allocator = AllocatorForDelivery();
    if (!allocator) {
        m_referenceKnown = false;  // the frame is not followed
        return;
    }
    m_timeStampConverter.Convert(rtpTimestamp);
    if (m_gapInFrame && !CompleteParameterSets()) {
        Reset();
        return;
    }
    m_frameBuffer.insert(m_frameBuffer.end(), kAccessUnitDelimiter,
                         kAccessUnitDelimiter + sizeof kAccessUnitDelimiter);
    if (!CheckBufferSize()) {
        Reset();
        return;
    }
    const bool sps = FindSps();
    if (sps)
        UpdateSliceContext();
    const bool restart = sps && BeginsAfresh();
    if (m_waitingForKeyFrame && !restart) {
        EmptyFrame();
        return;
    }
    if (m_gapInFrame && !restart && !FollowsTheLastPicture()) {
        Reset();
        return;
    }
    uint32_t codec = ipcapture::kCodecH264;
    if (sps) {
        codec = ipcapture::kCodecH264Key;
        m_width = m_spsReader.GetWidth();
        m_height = m_spsReader.GetHeight();
        m_waitingForKeyFrame = false;
    }
    FollowPictures();
    DeliverFrameBuffer(allocator, codec);
}

}  // namespace velmora
