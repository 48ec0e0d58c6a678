#pragma once

// Where the driver delivers frames and channel states. Implemented by the host, given at
// channel start, called from driver threads.

#include <cstdint>

#include "tessarine/host_frames.h"

namespace velmora::ipcapture {

class IVideoSink {
  public:
    virtual ~IVideoSink() = default;  // slot 0
    // slot 1: a finished frame, valid during the call; true when the host took it
    virtual bool DeliverVideoFrame(IVideoFrame* frame) = 0;
    virtual uint32_t GetChannelIndex() = 0;  // slot 2: the video input this sink serves
    virtual void VideoSignalLost() = 0;      // slot 3: the device gave no video for long
};

// Audio channel states as the host receives them.
enum : uint32_t {
    kAudioStateStopped = 0,
    kAudioStateConnecting = 1,
    kAudioStateRunning = 2,
    kAudioStateClosing = 3,
    kAudioStateError = 4,
    kAudioStateSignalLost = 5,
};

class IAudioSink {
  public:
    virtual ~IAudioSink() = default;  // slot 0
    // slot 1: a finished frame, valid during the call; true when the host took it
    virtual bool DeliverAudioFrame(IAudioFrame* frame) = 0;
    virtual void AudioChannelStateChanged(uint32_t channelIndex, uint32_t state) = 0;  // slot 2
};

}  // namespace velmora::ipcapture
