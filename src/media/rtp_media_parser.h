#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rtp/rtp_packet.h"
#include "rtp/time_stamp_converter.h"
#include "runtime/driver_interface.h"
#include "tessarine/host_frames.h"

namespace velmora {

// Implemented by the video channels: receives the frames a depacketizer rebuilt.
class IMediaParserClient {
  public:
    // The frame is valid during the call only. False makes the depacketizer start over at the
    // next key frame.
    virtual bool OnFrame(ipcapture::IVideoFrame* frame) = 0;
    // Width and height the channel expects.
    virtual std::pair<uint32_t, uint32_t> GetResolution() = 0;

  protected:
    ~IMediaParserClient() = default;
};

// Base of the RTP video depacketizers: sequence check, buffer limit, time stamps, codec data
// from the session description and the link to the channel. Used by one thread at a time.
class CRTPMediaParser {
  public:
    static constexpr size_t kMaxFrameBufferSize = 10485760;

    CRTPMediaParser(IDriver* driver, std::string sourceName);
    virtual ~CRTPMediaParser();

    virtual void ProcessPacket(const CRTPPacket& packet) = 0;
    virtual void Reset() = 0;
    // H.264 SPS and PPS (without start codes) and MPEG-4 configuration from the SDP.
    virtual void SetCodecData(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps,
                              const std::vector<uint8_t>& config);

    void SetClient(IMediaParserClient* client) { m_client = client; }

    // True for the first packet and for a packet that follows the previous one without a gap.
    bool CheckSequence(const CRTPPacket& packet);
    // True while the frame buffer holds at most kMaxFrameBufferSize bytes; logs when not.
    bool CheckBufferSize();

    // 1 to 4, as the host classifies picture sizes.
    static uint32_t GetSizeClass(uint32_t width, uint32_t height);

  protected:
    // Sets `frame` (holding `dataSize` bytes) to the kept picture size, stamps it with the time of
    // the last converted RTP time stamp and hands it to the client. A client that refuses the frame
    // makes the parser Reset.
    void DeliverFrame(ipcapture::IVideoFrame* frame, uint32_t codec, uint32_t dataSize);

    IDriver* m_driver;
    std::string m_sourceName;
    IMediaParserClient* m_client = nullptr;
    CTimeStampConverter m_timeStampConverter;
    std::vector<uint8_t> m_frameBuffer;
    std::vector<uint8_t> m_sps;
    std::vector<uint8_t> m_pps;
    std::vector<uint8_t> m_config;
    uint32_t m_width = 0;
    uint32_t m_height = 0;

  private:
    uint16_t m_lastSequenceNumber = 0;
    bool m_firstPacket = true;
};

// Releases a host frame when it goes out of scope, also when a host callback throws.
class CVideoFrameReleaser {
  public:
    CVideoFrameReleaser(ipcapture::IFrameAllocator* allocator, ipcapture::IVideoFrame* frame)
        : m_allocator(allocator), m_frame(frame) {}
    ~CVideoFrameReleaser() { m_allocator->ReleaseVideoFrame(m_frame); }
    CVideoFrameReleaser(const CVideoFrameReleaser&) = delete;
    CVideoFrameReleaser& operator=(const CVideoFrameReleaser&) = delete;

  private:
    ipcapture::IFrameAllocator* m_allocator;
    ipcapture::IVideoFrame* m_frame;
};

}  // namespace velmora
