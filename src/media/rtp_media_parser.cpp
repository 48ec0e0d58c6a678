#include "media/rtp_media_parser.h"

namespace velmora {

CRTPMediaParser::CRTPMediaParser(IDriver* driver, std::string sourceName)
    : m_driver(driver), m_sourceName(std::move(sourceName)) {}

CRTPMediaParser::~CRTPMediaParser() = default;

void CRTPMediaParser::SetCodecData(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps,
                                   const std::vector<uint8_t>& config) {
    m_sps = sps;
    m_pps = pps;
    m_config = config;
}

bool CRTPMediaParser::CheckSequence(const CRTPPacket& packet) {
    uint16_t sequence = packet.GetSequenceNumber();
    bool follows = m_firstPacket || sequence == static_cast<uint16_t>(m_lastSequenceNumber + 1);
    m_firstPacket = false;
    m_lastSequenceNumber = sequence;
    return follows;
}

bool CRTPMediaParser::CheckBufferSize() {
    if (m_frameBuffer.size() <= kMaxFrameBufferSize)
        return true;
    DEVICE_INFO device = m_driver->GetDeviceInfo();
    m_driver->DebugMessage(kLogFailure, "%s: Frame buffer overflow detected, device %s:%u",
                           "velmora::CRTPMediaParser::CheckBufferSize", device.host.c_str(),
                           static_cast<unsigned>(device.port));
    return false;
}

uint32_t CRTPMediaParser::GetSizeClass(uint32_t width, uint32_t height) {
    if (width < 200)
        return 1;
    if (width < 400)
        return 2;
    if (width >= 1024)
        return 4;
    return width > 2 * height ? 3 : 4;
}

void CRTPMediaParser::DeliverFrame(ipcapture::IVideoFrame* frame, uint32_t codec, uint32_t dataSize) {
    SYSTEMTIME time{};
    m_timeStampConverter.GetSystemTime(time);
    frame->SetWidth(m_width);
    frame->SetHeight(m_height);
    frame->SetSizeClass(GetSizeClass(m_width, m_height));
    frame->SetDataSize(dataSize);
    frame->SetCodec(codec);
    frame->SetCaptureTime(time);
    if (!m_client->OnFrame(frame))
        Reset();
}

}  // namespace velmora
