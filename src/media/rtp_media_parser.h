#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "media/frame_buffer_limit.h"
#include "media/rtp_sequence_check.h"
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

// Told the capture time of each frame a depacketizer hands over, before the channel gets it.
class IFrameTimeObserver {
  public:
    // captureTime: file time; rtpTimestamp: the frame's RTP time stamp.
    virtual void OnFrameTime(uint32_t rtpTimestamp, uint64_t captureTime) = 0;

  protected:
    ~IFrameTimeObserver() = default;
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

// Base of the RTP video depacketizers: the packet entry point with its sequence check and
// exception guard, the buffer limit, time stamps, codec data from the session description, the
// making of host frames and the link to the channel. A codec supplies Reset and Assemble. Used
// by one thread at a time.
class CRTPMediaParser {
  public:
    static constexpr size_t kMaxFrameBufferSize = kMaxFrameBytes;

    CRTPMediaParser(IDriver* driver, std::string sourceName);
    virtual ~CRTPMediaParser();

    // One packet of the stream, in arrival order. A packet that does not follow the last one
    // makes the parser Reset first and is then used. After an overflow the packets up to the
    // overflowing frame's marker are dropped unseen. Exceptions from the host or the channel
    // cost the frame being built, nothing more.
    virtual void ProcessPacket(const CRTPPacket& packet);
    virtual void Reset() = 0;
    // H.264 SPS and PPS (without start codes) and MPEG-4 configuration from the SDP.
    virtual void SetCodecData(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps,
                              const std::vector<uint8_t>& config);

    void SetClient(IMediaParserClient* client) { m_client = client; }
    void SetFrameTimeObserver(IFrameTimeObserver* observer) { m_frameTimeObserver = observer; }

    // What the stream lost so far, for the channel's reports: packets that never came (see
    // CRTPSequenceCheck::Lost) and frames that arrived at least in part but were not delivered
    // (cut by a gap, or thrown away while waiting for a key frame). A frame is the run of
    // packets up to a marker that ended it or a change of RTP time stamp; it counts once the
    // next one begins.
    uint32_t GetPacketsLost() const { return m_sequence.Lost(); }
    uint32_t GetFramesDropped() const { return m_framesDropped; }

    // True for the first packet and for a packet that follows the previous one without a gap.
    bool CheckSequence(const CRTPPacket& packet) { return m_sequence.Follows(packet.GetSequenceNumber()); }
    // True while the frame buffer holds at most kMaxFrameBufferSize bytes; logs when not, and
    // the frame is then given up up to its marker.
    bool CheckBufferSize();

    // 1 to 4, as the host classifies picture sizes.
    static uint32_t GetSizeClass(uint32_t width, uint32_t height);

  protected:
    // The codec's work on one packet, after the sequence check.
    virtual void Assemble(const CRTPPacket& packet) = 0;

    // The host's frame allocator when a frame can be delivered at all (a client is set and the
    // frame buffer holds bytes), else null.
    ipcapture::IFrameAllocator* AllocatorForDelivery() const;

    // Makes a host frame of `capacity` bytes, lets `fill(buffer)` write it and hands it to the
    // client with the kept picture size and the time of the last converted RTP time stamp; the
    // frame is released in every case. `fill` returns the bytes it wrote, or 0 when it could not
    // build the frame. A failed fill, a host frame smaller than asked for and a frame the client
    // refuses make the parser Reset. False when the host gave no frame; nothing else happens then.
    template <class Fill>
    bool DeliverHostFrame(ipcapture::IFrameAllocator* allocator, uint32_t codec, uint32_t capacity,
                          Fill&& fill) {
        ipcapture::IVideoFrame* frame = allocator->CreateVideoFrame(codec, capacity, m_sourceName.c_str());
        if (!frame)
            return false;
        CVideoFrameReleaser releaser(allocator, frame);
        uint8_t* buffer = frame->GetBuffer();
        uint32_t dataSize = buffer && frame->GetSize() >= capacity ? fill(buffer) : 0;
        if (dataSize == 0)
            Reset();
        else
            HandOver(frame, codec, dataSize);
        return true;
    }
    // DeliverHostFrame with a copy of the frame buffer.
    bool DeliverFrameBuffer(ipcapture::IFrameAllocator* allocator, uint32_t codec);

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
    // Sets up a filled frame of `dataSize` bytes and gives it to the client.
    void HandOver(ipcapture::IVideoFrame* frame, uint32_t codec, uint32_t dataSize);

    // Counts the frame whose packets end here when nothing of it was delivered.
    void NoteFrameBoundary(uint32_t rtpTimestamp);

    IFrameTimeObserver* m_frameTimeObserver = nullptr;
    CRTPSequenceCheck m_sequence;
    uint32_t m_framesDropped = 0;
    uint32_t m_frameTimestamp = 0;
    bool m_frameSeen = false;       // a packet of the frame with m_frameTimestamp came
    bool m_frameDelivered = false;  // and a frame was handed over since it began
    bool m_frameEnded = false;      // the last packet ended it
    bool m_discardingFrame = false;
};

}  // namespace velmora
