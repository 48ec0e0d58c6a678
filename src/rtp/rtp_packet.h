#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

// One parsed RTP packet (RFC 3550) holding its own copy of the header fields, the CSRC list,
// the header extension and the payload. Fields are in host byte order.
class CRTPPacket {
  public:
    static constexpr size_t kFixedHeaderSize = 12;
    static constexpr size_t kMaxCsrcCount = 15;

    CRTPPacket() = default;
    virtual ~CRTPPacket() = default;

    // Parses one datagram or interleaved frame; the previous contents are dropped first.
    // Returns false (and leaves the packet empty) for anything that is not a valid RTP packet
    // with at least one byte after the fixed header.
    bool Parse(const uint8_t* data, size_t length);
    void Clear();

    uint32_t GetCsrcCount() const { return m_csrcCount; }
    uint32_t GetCsrc(size_t index) const { return index < m_csrcCount ? m_csrc[index] : 0; }
    uint32_t GetSSRC() const { return m_ssrc; }
    uint8_t GetMarker() const { return m_marker; }
    uint8_t GetPadding() const { return m_padding; }
    uint8_t GetPayloadType() const { return m_payloadType; }
    uint16_t GetSequenceNumber() const { return m_sequenceNumber; }
    uint32_t GetTimestamp() const { return m_timestamp; }

    bool HasExtension() const { return m_hasExtension; }
    uint16_t GetExtensionProfile() const { return m_extensionProfile; }
    uint16_t GetExtensionLength() const { return m_extensionLength; }  // in 32-bit words
    const std::vector<uint8_t>& GetExtensionData() const { return m_extensionData; }

    uint32_t GetPayloadLength() const { return static_cast<uint32_t>(m_payload.size()); }
    const uint8_t* GetPayload() const { return m_payload.data(); }
    const std::vector<uint8_t>& GetPayloadBytes() const { return m_payload; }

  private:
    uint32_t m_csrcCount = 0;
    std::array<uint32_t, kMaxCsrcCount> m_csrc{};
    uint32_t m_ssrc = 0;
    uint8_t m_marker = 0;
    uint8_t m_padding = 0;
    uint8_t m_payloadType = 0;
    uint16_t m_sequenceNumber = 0;
    uint32_t m_timestamp = 0;
    bool m_hasExtension = false;
    uint16_t m_extensionProfile = 0;
    uint16_t m_extensionLength = 0;
    std::vector<uint8_t> m_extensionData;
    std::vector<uint8_t> m_payload;
};

}  // namespace velmora
