#pragma once

// The part of an audio sink every host has: each delivered frame copied out of the driver's frame
// (the frame is gone after the call), the count of frames and bytes, and the channel's state as
// AudioChannelStateChanged last gave it. What a sink does with the copy is its own (OnAudioFrame).
// Thread-safe: driver threads call it while the host reads.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "tessarine/host_sinks.h"
#include "tessarine/types.h"

namespace tessarine::hostkit {

namespace ip = velmora::ipcapture;

// One delivered audio frame, taken out of the driver's frame.
struct AudioFrameCopy {
    uint32_t codec = 0;  // kCodecG711MuLaw, ...
    uint32_t sampleRate = 0;
    uint32_t bitsPerSample = 0;
    bool stereo = false;
    uint32_t bitrate = 0;  // bit/s as the driver reports it; G.726's code size follows from it
    uint8_t channel = 0;
    std::vector<uint8_t> codecConfig;  // AAC: the AudioSpecificConfig
    std::vector<uint8_t> data;
    // When its first sample was taken, on the video frames' clock, when the driver set it: a host
    // frame's time stays zeroed otherwise.
    bool hasCaptureTime = false;
    SYSTEMTIME captureTime{};
};

struct AudioSinkCounts {
    uint64_t frames = 0;   // delivered and taken
    uint64_t bytes = 0;    // of the frames taken
    uint64_t refused = 0;  // delivered, and OnAudioFrame said no
    uint32_t state = ip::kAudioStateStopped;
    uint64_t stateChanges = 0;
};

class CAudioSink : public ip::IAudioSink {
  public:
    AudioSinkCounts Counts() const;
    uint32_t State() const;
    // True when the channel reported `state` as its latest within the time-out.
    bool WaitForState(uint32_t state, std::chrono::milliseconds timeout);

    bool DeliverAudioFrame(ip::IAudioFrame* frame) override;
    void AudioChannelStateChanged(uint32_t channelIndex, uint32_t state) override;

  protected:
    // What the host does with a frame; true when it took it. Called outside the sink's lock, one
    // driver thread at a time per channel.
    virtual bool OnAudioFrame(const AudioFrameCopy& /*frame*/) { return true; }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    AudioSinkCounts m_counts;
};

}  // namespace tessarine::hostkit
