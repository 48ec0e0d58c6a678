#pragma once

// Frames and the allocator that makes them. All three are implemented by the host.
//
// The driver creates a frame through the allocator, fills it, hands it to the host sink
// (IVideoSink / IAudioSink), and releases it through the allocator exactly once after the
// sink call returned, whether the host took the frame or not. A host that keeps frame data
// beyond the sink call copies it.

#include <cstdint>

#include "tessarine/types.h"

namespace velmora::ipcapture {

class IVideoFrame {
  public:
    virtual ~IVideoFrame() = default;                         // slot 0
    virtual uint32_t GetSize() = 0;                           // slot 1: room allocated, in bytes
    virtual uint8_t* GetBuffer() = 0;                         // slot 2: writable, GetSize() bytes
    virtual uint32_t GetDataSize() = 0;                       // slot 3
    virtual void SetDataSize(uint32_t bytes) = 0;             // slot 4: bytes of the buffer in use
    virtual void SetCaptureTimeNow() = 0;                     // slot 5: stamp with the current time
    virtual void SetCaptureTime(const SYSTEMTIME& time) = 0;  // slot 6: wall-clock capture time, UTC
    virtual SYSTEMTIME GetCaptureTime() = 0;                  // slot 7
    virtual const char* GetSourceName() = 0;                  // slot 8: as given to CreateVideoFrame
    virtual uint32_t GetCodec() = 0;                          // slot 9
    virtual void SetCodec(uint32_t codec) = 0;                // slot 10: four-character code
    virtual uint32_t GetHeight() = 0;                         // slot 11
    virtual void SetHeight(uint32_t pixels) = 0;              // slot 12
    virtual uint32_t GetWidth() = 0;                          // slot 13
    virtual void SetWidth(uint32_t pixels) = 0;               // slot 14
    virtual uint32_t GetSizeClass() = 0;                      // slot 15
    // slot 16: 1 width below 200, 2 below 400, 3 wide (more than twice the height), 4 otherwise
    virtual void SetSizeClass(uint32_t sizeClass) = 0;
};

class IAudioFrame {
  public:
    virtual ~IAudioFrame() = default;                              // slot 0
    virtual void SetData(const uint8_t* data, uint32_t size) = 0;  // slot 1: the host copies the bytes
    virtual const uint8_t* GetData() = 0;                          // slot 2
    virtual uint32_t GetDataSize() = 0;                            // slot 3
    virtual uint32_t GetCodec() = 0;                               // slot 4: as given to CreateAudioFrame
    virtual void Complete() = 0;                                   // slot 5: the driver has set everything
    virtual bool IsComplete() = 0;                                 // slot 6
    virtual const char* GetSourceName() = 0;                       // slot 7: as given to CreateAudioFrame
    // slot 8: the wall-clock capture time (UTC) of the frame's first sample, set before Complete
    // on every frame. It is on the clock of the video frames of the same device input: taken from
    // the audio RTP time stamps, lined up with the video through the RTCP sender reports of both
    // streams where the device sends them (RTP over UDP), otherwise converted by the same rules as
    // the video's times. The sound of a moment gets the time the video frames of that moment got,
    // whichever stream arrives first. Successive frames step by about their duration; times jump
    // forward where the video's do (a stall) and may step back by a few milliseconds once, when the
    // lining up through sender reports begins. Hosts may ignore it.
    virtual void SetCaptureTime(const SYSTEMTIME& time) = 0;
    virtual SYSTEMTIME GetCaptureTime() = 0;   // slot 9
    virtual uint8_t GetCodecConfigSize() = 0;  // slot 10
    // slot 11: decoder configuration (AAC AudioSpecificConfig); the host copies the bytes
    virtual void SetCodecConfig(uint8_t size, const uint8_t* data) = 0;
    virtual uint32_t GetBitrate() = 0;                    // slot 12
    virtual void SetBitrate(uint32_t bitsPerSecond) = 0;  // slot 13
    virtual const uint8_t* GetCodecConfig() = 0;          // slot 14: GetCodecConfigSize() bytes
    virtual void SetChannel(uint8_t channelIndex) = 0;    // slot 15: the host's audio channel index
    virtual uint8_t GetChannel() = 0;                     // slot 16
    virtual uint32_t GetSampleRate() = 0;                 // slot 17: Hz
    virtual uint32_t GetBitsPerSample() = 0;              // slot 18
    virtual bool IsStereo() = 0;                          // slot 19
    virtual void SetCodec(uint32_t codec) = 0;            // slot 20: four-character code
    virtual void SetAudioFormat(uint32_t sampleRate, uint32_t bitsPerSample, bool stereo) = 0;  // slot 21
};

// Given to IIPCaptureDriver::Open; called from any driver thread, several at once.
class IFrameAllocator {
  public:
    virtual ~IFrameAllocator() = default;    // slot 0
    virtual uint32_t GetMaxFrameSize() = 0;  // slot 1: largest size the host allocates
    // slot 2: a frame with room for `size` bytes, or null when the host refuses
    virtual IVideoFrame* CreateVideoFrame(uint32_t codec, uint32_t size, const char* sourceName) = 0;
    // slot 3: a frame for `size` bytes of audio, or null when the host refuses
    virtual IAudioFrame* CreateAudioFrame(uint32_t codec, uint32_t size, const char* sourceName) = 0;
    virtual void ReleaseFrame(IAudioFrame* frame) = 0;       // slot 4: once per created audio frame
    virtual uint32_t GetFrameCount() = 0;                    // slot 5: frames created and not released
    virtual void ReleaseVideoFrame(IVideoFrame* frame) = 0;  // slot 6: once per created video frame
};

}  // namespace velmora::ipcapture
