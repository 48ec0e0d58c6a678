#pragma once

#include <cstdint>

#include "media/h264_sps_reader.h"
#include "media/rtp_media_parser.h"

namespace velmora {

// Rebuilds H.264 access units in Annex B form from the RTP payload format of RFC 6184 (single
// NAL units, STAP-A, FU-A). A frame ends with the RTP marker bit; frames that hold a readable
// SPS are key frames ("H264"), the others "I264". After a loss it waits for the next key frame.
class CH264RTPMediaParser : public CRTPMediaParser {
  public:
    CH264RTPMediaParser(IDriver* driver, std::string sourceName);

    void Reset() override;

  protected:
    void Assemble(const CRTPPacket& packet) override;

  private:
    static constexpr size_t kNoSps = SIZE_MAX;

    bool AppendPayload(const uint8_t* payload, size_t size);
    bool AppendSingleNalUnit(const uint8_t* payload, size_t size);
    bool AppendStapA(const uint8_t* payload, size_t size);
    bool AppendFuA(const uint8_t* payload, size_t size);
    void AppendStartCode(uint8_t nalHeader);
    void AppendNalUnit(const uint8_t* nal, size_t size);
    void PutParameterSets();
    void EmptyFrame();
    void FinishFrame(uint32_t rtpTimestamp);
    bool FindSps();

    bool m_waitingForKeyFrame = true;
    bool m_frameMayEnd = true;
    // What the frame being built holds so far.
    size_t m_spsOffset = kNoSps;  // start code of its first SPS
    bool m_frameHasSlice = false;
    bool m_inFragment = false;  // an FU-A start was seen and no end yet
    CH264SPSReader m_spsReader;
};

}  // namespace velmora
