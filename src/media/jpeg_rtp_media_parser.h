#pragma once

#include "media/rtp_media_parser.h"

namespace velmora {

// Rebuilds JPEG images from the RTP payload format of RFC 2435: collects the fragments of one
// image and writes a complete JPEG header in front of the scan data. Frames are "JPEG".
class CJpegRTPMediaParser : public CRTPMediaParser {
  public:
    static constexpr size_t kHeaderArea = 1024;

    CJpegRTPMediaParser(IDriver* driver, std::string sourceName);

    void ProcessPacket(const CRTPPacket& packet) override;
    void Reset() override;

  private:
    void Assemble(const CRTPPacket& packet);
    void ProcessFrame(uint32_t rtpTimestamp);
    bool BuildImage(ipcapture::IVideoFrame* frame, uint32_t frameSize, uint32_t& dataSize);

    bool m_waitingForFirstFragment = true;
    size_t m_mainHeaderLength = 8;
};

}  // namespace velmora
