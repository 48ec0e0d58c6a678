// RTP fixed header (RFC 3550 section 5.1):
//
//   0                   1                   2                   3
//   0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |V=2|P|X|  CC   |M|     PT      |       sequence number         |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |                           timestamp                           |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |                             SSRC                              |
//  +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
//  |                   CSRC list (CC entries)                      |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |  defined by profile (X=1)     |   extension length (words)    |
//  |                   extension data ...                          |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |                   payload ...   | padding ... | padding count |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+

#include "rtp/rtp_packet.h"

#include "rtp/byte_reader.h"

namespace velmora {

// The m_csrc entries keep their old values, but GetCsrc() compares its index with m_csrcCount, so
// at count 0 they read as 0. Clearing the vectors keeps their capacity, which a reused packet can
// fill again without a new allocation.
void CRTPPacket::Clear() {
    m_csrcCount = 0;
    m_ssrc = 0;
    m_marker = 0;
    m_padding = 0;
    m_payloadType = 0;
    m_sequenceNumber = 0;
    m_timestamp = 0;
    m_hasExtension = false;
    m_extensionProfile = 0;
    m_extensionLength = 0;
    m_extensionData.clear();
    m_payload.clear();
}

// Header values are collected in locals and stored only after the last check, so a failure midway
// leaves the packet as Clear() made it. The CSRC entries are the exception: they go straight into
// m_csrc, hidden while the count is 0.
bool CRTPPacket::Parse(const uint8_t* data, size_t length) {
    Clear();
    // A header without a single payload byte is not a packet worth keeping.
    if (data == nullptr || length <= kFixedHeaderSize)
        return false;

    // The results of the fixed header reads can be ignored: more than 12 bytes are known to be
    // there.
    CByteReader reader(data, length);
    uint8_t first = 0, second = 0;
    reader.ReadU8(first);
    reader.ReadU8(second);
    if ((first >> 6) != 2)
        return false;

    // The 4-bit mask limits the count to 15, the size of m_csrc.
    const uint32_t csrcCount = first & 0x0F;
    const bool padded = (first & 0x20) != 0;
    const bool extended = (first & 0x10) != 0;

    uint16_t sequence = 0;
    uint32_t timestamp = 0, ssrc = 0;
    reader.ReadU16(sequence);
    reader.ReadU32(timestamp);
    reader.ReadU32(ssrc);

    if (csrcCount != 0) {
        // Equality fails too, since at least one byte must follow the list: with two entries (8
        // bytes) a 20-byte datagram is refused and a 21-byte one goes on.
        if (csrcCount * 4 >= reader.Remaining())
            return false;
        for (uint32_t i = 0; i < csrcCount; ++i)
            reader.ReadU32(m_csrc[i]);
    }

    uint16_t profile = 0, words = 0;
    const uint8_t* extension = nullptr;
    if (extended) {
        if (!reader.ReadU16(profile) || !reader.ReadU16(words))
            return false;
        // The length excludes the 4 bytes just read, and 0 words is a valid, empty extension.
        if (!reader.ReadBytes(size_t{words} * 4, extension))
            return false;
    }

    const size_t headerLength = reader.Position();
    // The last byte counts the padding including itself: 100 bytes with a 12-byte header and a
    // last byte of 4 leave a payload of 84.
    const size_t padding = padded ? data[length - 1] : 0;
    // Keeps the payload range below from running backwards; equality passes and gives an empty
    // payload.
    if (headerLength + padding > length)
        return false;

    m_csrcCount = csrcCount;
    m_ssrc = ssrc;
    m_marker = second >> 7;
    m_padding = padded ? 1 : 0;
    m_payloadType = second & 0x7F;
    m_sequenceNumber = sequence;
    m_timestamp = timestamp;
    m_hasExtension = extended;
    m_extensionProfile = profile;
    m_extensionLength = words;
    if (extension)
        m_extensionData.assign(extension, extension + size_t{words} * 4);
    m_payload.assign(data + headerLength, data + length - padding);
    return true;
}

}  // namespace velmora
