#pragma once

#include <cstdint>

#include "media/h264_sps_reader.h"
#include "media/rtp_media_parser.h"

namespace velmora {

// Rebuilds H.264 access units in Annex B form from the RTP payload format of RFC 6184 (single
// NAL units, STAP-A, FU-A). A frame ends with the RTP marker bit; frames that hold a readable
// SPS are key frames ("H264"), the others "I264". After a loss it waits for the next key frame
// whose picture is an IDR or I picture, unless the loss fell between two pictures and the
// picture after it provably needs nothing that was lost: the one before it ended with its
// marker, the packet after it begins an access unit, and that access unit's picture is such a
// key frame or takes the next frame_num after the last reference picture. A loss inside a
// non-reference picture costs that picture: the rest of it is dropped up to the next access
// unit, which is then judged the same way.
class CH264RTPMediaParser : public CRTPMediaParser {
  public:
    CH264RTPMediaParser(IDriver* driver, std::string sourceName);

    void Reset() override;

  protected:
    void Assemble(const CRTPPacket& packet) override;
    bool ContinuesAfterGap(const CRTPPacket& packet, uint16_t skipped) override;

  private:
    static constexpr size_t kNoSps = SIZE_MAX;

    // The SPS fields a slice header needs up to frame_num; frameNumBits 0 while unknown.
    struct SliceContext {
        uint32_t frameNumBits = 0;
        bool frameMbsOnly = true;
        bool separateColourPlane = false;
    };
    // The first slice header of a picture, as far as frame_num.
    struct PictureStart {
        bool readable = false;
        bool idr = false;
        bool reference = false;  // nal_ref_idc other than 0
        uint32_t sliceType = 0;
        uint32_t frameNum = 0;
    };

    bool AppendPayload(const uint8_t* payload, size_t size);
    bool AppendSingleNalUnit(const uint8_t* payload, size_t size);
    bool AppendStapA(const uint8_t* payload, size_t size);
    bool AppendFuA(const uint8_t* payload, size_t size);
    void AppendStartCode(uint8_t nalHeader, const uint8_t* rest, size_t restSize);
    void AppendNalUnit(const uint8_t* nal, size_t size);
    void PutParameterSets();
    // The session description's SPS and PPS at the frame's front.
    void InsertSessionParameterSets();
    void InsertAtFront(const std::vector<uint8_t>& bytes);
    void EmptyFrame();
    void FinishFrame(uint32_t rtpTimestamp);
    bool FindSps();

    static bool BeginsAccessUnit(const uint8_t* payload, size_t size);
    bool DamageCostsOnlyThisPicture(const uint8_t* payload, size_t size) const;
    bool CompleteParameterSets();
    bool BeginsAfresh() const;
    bool FollowsTheLastPicture() const;
    void FollowPictures();
    void UpdateSliceContext();
    PictureStart ReadPictureStart(size_t startCodeOffset) const;

    bool m_waitingForKeyFrame = true;
    bool m_frameMayEnd = true;
    // What the frame being built holds so far.
    size_t m_spsOffset = kNoSps;  // start code of its first SPS
    bool m_frameHasSlice = false;
    bool m_frameHasIdr = false;
    bool m_frameHasPps = false;
    bool m_frameHasReference = false;  // a slice with nal_ref_idc other than 0
    bool m_inFragment = false;         // an FU-A start was seen and no end yet
    bool m_firstSliceBeginsPicture = false;
    std::vector<size_t> m_pictureStarts;  // start codes of its slices with first_mb_in_slice 0
    // Packets were lost before this access unit's first slice, m_lostSincePicture of them since
    // the last picture ended.
    bool m_gapInFrame = false;
    uint32_t m_lostSincePicture = 0;
    // The rest of a non-reference picture that a gap cut is being dropped, up to the next
    // access unit.
    bool m_droppingPicture = false;
    bool m_frameDelimiterAlone = false;  // an access unit delimiter came in a packet of its own
    bool m_frameCutShort = true;         // it may lack its start (the stream's first, or after Reset)

    size_t m_spsFound = kNoSps;  // NAL header of the SPS FindSps read
    SliceContext m_sliceContext;
    // frame_num of the last reference picture handed over, when every picture since the last
    // key frame could be followed.
    bool m_referenceKnown = false;
    uint32_t m_referenceFrameNum = 0;
    // Whole frames seen with and without a delimiter in a packet of its own: a stream that
    // always sends one loses two packets or more with every picture.
    bool m_delimitedSeen = false;
    bool m_undelimitedSeen = false;
    // A picture whose first slice in decoding order was not its first macroblock (arbitrary
    // slice order): a lost slice cannot be told from the packets, so every gap is damage.
    bool m_slicesOutOfOrder = false;
    CH264SPSReader m_spsReader;
};

}  // namespace velmora
