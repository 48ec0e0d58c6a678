#pragma once

#include "media/mp4_parser.h"
#include "media/rtp_media_parser.h"

namespace velmora {

// Rebuilds MPEG-4 Visual frames (one VOP each) from the RTP payload format of RFC 6416 (the
// elementary stream cut into packets; the marker bit ends a frame). Frames that start with an
// I-VOP are key frames ("DIVX") and carry the configuration in front; the others are "DIVI".
class CMpeg4RTPMediaParser : public CRTPMediaParser {
  public:
    CMpeg4RTPMediaParser(IDriver* driver, std::string sourceName);

    void Reset() override;
    void SetCodecData(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps,
                      const std::vector<uint8_t>& config) override;

  protected:
    void Assemble(const CRTPPacket& packet) override;

  private:
    void FinishFrame(uint32_t rtpTimestamp);

    bool m_waitingForKeyFrame = true;
    bool m_keyFrame = false;
    std::vector<uint8_t> m_configuration;  // VOS to VOL as last seen, or from the SDP
    CMP4Parser m_mp4Parser;
};

}  // namespace velmora
