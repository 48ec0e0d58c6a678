#include "media/jpeg_rtp_media_parser.h"

#include <cstring>

#include "media/jpeg_header.h"
#include "rtp/byte_reader.h"

// RTP/JPEG payload (RFC 2435), first fragment:
//
//   0               1               2               3
//   | type-specific |              fragment offset                  |
//   |     type      |       Q       |   width / 8   |  height / 8   |
//   then, for types 64 to 127, the restart marker header:
//   |       restart interval        |F|L|        restart count      |
//   then, for Q 128 to 255, the quantization table header and the tables:
//   |      MBZ      |   precision   |            length             |
//   |                    tables (length bytes) ...                  |
//   then the entropy-coded scan data.
// Later fragments repeat the main header (and the restart marker header), not the tables.

namespace velmora {

CJpegRTPMediaParser::CJpegRTPMediaParser(IDriver* driver, std::string sourceName)
    : CRTPMediaParser(driver, std::move(sourceName)) {}

void CJpegRTPMediaParser::Reset() {
    m_waitingForFirstFragment = true;
    m_width = m_height = 0;
    m_frameBuffer.clear();
}

void CJpegRTPMediaParser::Assemble(const CRTPPacket& packet) {
    const uint8_t* payload = packet.GetPayload();
    size_t size = packet.GetPayloadLength();
    bool ok = size >= 4;
    if (ok) {
        uint32_t offset = static_cast<uint32_t>(payload[1]) << 16 | payload[2] << 8 | payload[3];
        if (offset == 0) {
            if (size > 11)
                m_mainHeaderLength = payload[4] >= 64 && payload[4] <= 127 ? 12 : 8;
            m_frameBuffer.assign(payload, payload + size);
            m_waitingForFirstFragment = false;
        } else if (!m_waitingForFirstFragment) {
            if (size < m_mainHeaderLength)
                ok = false;
            else
                m_frameBuffer.insert(m_frameBuffer.end(), payload + m_mainHeaderLength, payload + size);
        }
    }
    if (!CheckBufferSize() || !ok || m_waitingForFirstFragment) {
        Reset();
        return;
    }
    if (!m_frameBuffer.empty() && packet.GetMarker()) {
        ProcessFrame(packet.GetTimestamp());
        m_frameBuffer.clear();
    }
}

void CJpegRTPMediaParser::ProcessFrame(uint32_t rtpTimestamp) {
    ipcapture::IFrameAllocator* allocator = AllocatorForDelivery();
    if (!allocator)
        return;
    uint32_t frameSize = static_cast<uint32_t>(m_frameBuffer.size() + kHeaderArea);
    bool made = DeliverHostFrame(allocator, ipcapture::kCodecJpeg, frameSize, [&](uint8_t* buffer) {
        uint32_t dataSize = BuildImage(buffer);
        if (dataSize != 0)
            m_timeStampConverter.Convert(rtpTimestamp);
        return dataSize;
    });
    if (!made)
        m_driver->DebugMessage(kLogFailure, "%s: Frame allocation error, device %s",
                               "velmora::CJpegRTPMediaParser::ProcessFrame",
                               m_driver->GetDeviceName().c_str());
}

uint32_t CJpegRTPMediaParser::BuildImage(uint8_t* buffer) {
    Utils::JPEG_HEADER_PARAMS params;
    CByteReader reader(m_frameBuffer.data(), m_frameBuffer.size());
    uint8_t widthByte = 0, heightByte = 0;
    if (m_frameBuffer.size() <= 8 || !reader.Skip(4) || !reader.ReadU8(params.type) ||
        !reader.ReadU8(params.q) || !reader.ReadU8(widthByte) || !reader.ReadU8(heightByte))
        return 0;

    // The size bytes end at 2040 pixels: a channel set up for a larger picture knows better.
    uint32_t width = widthByte * 8u;
    uint32_t height = heightByte * 8u;
    auto [channelWidth, channelHeight] = m_client->GetResolution();
    if (channelWidth > 2 * width)
        width = channelWidth;
    else if (width == 0)
        width = 2048;
    if (channelHeight > 2 * height)
        height = channelHeight;
    else if (height == 0)
        height = 2048;
    params.width = width;
    params.height = height;

    if (params.type >= 64 && params.type <= 127) {
        uint16_t restartCount = 0;
        if (!reader.ReadU16(params.restartInterval) || !reader.ReadU16(restartCount))
            return 0;
    }
    if (params.q >= 128) {
        uint8_t mbz = 0;
        uint16_t length = 0;
        if (!reader.ReadU8(mbz) || !reader.ReadU8(params.precision) || !reader.ReadU16(length))
            return 0;
        const uint8_t* tables = nullptr;
        if (mbz == 0 && length != 0 && reader.ReadBytes(length, tables)) {
            params.tables = tables;
            params.tableLength = length;
        }
    }

    size_t headerLength = Utils::BuildJpegHeader(params, buffer, kHeaderArea);
    if (headerLength == 0)
        return 0;
    const uint8_t* data = reader.Current();
    size_t length = reader.Remaining();
    std::memcpy(buffer + headerLength, data, length);
    auto dataSize = static_cast<uint32_t>(headerLength + length);
    // RFC 2435 carries no end-of-image marker and senders differ: close the image once.
    if (length < 2 || data[length - 2] != 0xFF || data[length - 1] != 0xD9) {
        buffer[dataSize++] = 0xFF;
        buffer[dataSize++] = 0xD9;
    }
    m_width = width;
    m_height = height;
    return dataSize;
}

}  // namespace velmora
