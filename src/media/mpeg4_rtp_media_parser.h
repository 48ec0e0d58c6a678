#pragma once

#include "media/mp4_parser.h"
#include "media/rtp_media_parser.h"

namespace velmora {

// Rebuilds MPEG-4 Visual frames (one VOP each) from the RTP payload format of RFC 6416 (the
// elementary stream cut into packets; the marker bit ends a frame). Frames that start with an
// I-VOP are key frames ("DIVX") and carry the configuration in front; the others are "DIVI".
// After a loss it waits for the next I-VOP, unless the loss fell between two whole VOPs and the
// layer's fixed VOP rate shows that no VOP is missing: a P-VOP one fixed increment after the
// I- or P-VOP before it.
class CMpeg4RTPMediaParser : public CRTPMediaParser {
  public:
    CMpeg4RTPMediaParser(IDriver* driver, std::string sourceName);

    void Reset() override;
    void SetCodecData(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps,
                      const std::vector<uint8_t>& config) override;

  protected:
    void Assemble(const CRTPPacket& packet) override;
    bool ContinuesAfterGap(const CRTPPacket& packet, uint16_t skipped) override;

  private:
    // vop_coding_type and the time of a VOP header, read after its start code.
    struct VopTime {
        bool readable = false;
        uint32_t codingType = 0;
        uint32_t seconds = 0;  // modulo_time_base: whole seconds since the last I- or P-VOP
        uint32_t increment = 0;
    };
    VopTime ReadVopTime(const uint8_t* header, size_t size) const;
    void FinishFrame(uint32_t rtpTimestamp);

    bool m_waitingForKeyFrame = true;
    bool m_keyFrame = false;
    std::vector<uint8_t> m_configuration;  // VOS to VOL as last seen, or from the SDP
    // The last VOP handed over: whether it was an I- or P-VOP, and its vop_time_increment.
    bool m_lastVopKnown = false;
    bool m_lastVopAnchor = false;
    uint32_t m_lastVopIncrement = 0;
    CMP4Parser m_mp4Parser;
};

}  // namespace velmora
