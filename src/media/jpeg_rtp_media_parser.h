#pragma once

#include "media/rtp_media_parser.h"

namespace velmora {

// Rebuilds JPEG images from the RTP payload format of RFC 2435: collects the fragments of one
// image and writes a complete JPEG header in front of the scan data. Frames are "JPEG".
class CJpegRTPMediaParser : public CRTPMediaParser {
  public:
    static constexpr size_t kHeaderArea = 1024;

    CJpegRTPMediaParser(IDriver* driver, std::string sourceName);

    void Reset() override;

  protected:
    void Assemble(const CRTPPacket& packet) override;

  private:
    void ProcessFrame(uint32_t rtpTimestamp);
    // Writes the image into `buffer` (room for the collected bytes and kHeaderArea); the bytes
    // written, or 0 when the collected headers do not make an image.
    uint32_t BuildImage(uint8_t* buffer);

    bool m_waitingForFirstFragment = true;
    size_t m_mainHeaderLength = 8;
};

}  // namespace velmora
