#pragma once

// Audio input (capture) and audio output (talk-back) channels of a device.

#include <cstdint>

#include "tessarine/host_codec_list.h"
#include "tessarine/host_frames.h"
#include "tessarine/host_sinks.h"

namespace velmora::ipcapture {

// From IIPCaptureDriverEx4::GetAudioCapture; owned by the driver object.
class IIPAudioCapture2 {
  public:
    virtual ~IIPAudioCapture2() = default;   // slot 0
    virtual uint32_t GetChannelCount() = 0;  // slot 1: started channels
    // slot 2: channelIndex is the host's key, channelNumber the device's audio input
    virtual bool StartChannel(uint32_t channelIndex, uint32_t channelNumber, IAudioSink* hostSink,
                              IHostCodecList* hostCodecList) = 0;
    virtual bool StopChannel(uint32_t channelIndex) = 0;  // slot 3
    // slot 4: kAudioState...; the text (textSize bytes) is not written by this driver
    virtual uint32_t GetChannelState(uint32_t channelIndex, char* text, uint32_t textSize) = 0;
    virtual bool SetChannelOption(uint32_t channelIndex, uint32_t option, uint32_t value) = 0;   // slot 5
    virtual bool GetChannelOption(uint32_t channelIndex, uint32_t option, uint32_t* value) = 0;  // slot 6
};

// From IIPCaptureDriverEx4::GetAudioSender; owned by the driver object.
class IIPAudioSender {
  public:
    virtual ~IIPAudioSender() = default;     // slot 0
    virtual uint32_t GetChannelCount() = 0;  // slot 1: started channels
    virtual bool StartChannel(uint32_t channelIndex, uint32_t channelNumber, IAudioSink* hostSink,
                              IHostCodecList* hostCodecList) = 0;  // slot 2
    virtual bool StopChannel(uint32_t channelIndex) = 0;           // slot 3
    // slot 4: plays a frame on the channel named by frame->GetChannel(); 0 when not started
    virtual uint32_t SendFrame(IAudioFrame* frame) = 0;
    virtual bool SetChannelParameter(uint32_t channelIndex, uint32_t value) = 0;                 // slot 5
    virtual uint32_t GetChannelState(uint32_t channelIndex, char* text, uint32_t textSize) = 0;  // slot 6
    virtual bool SetChannelOption(uint32_t channelIndex, uint32_t option, uint32_t value) = 0;   // slot 7
    virtual bool GetChannelOption(uint32_t channelIndex, uint32_t option, uint32_t* value) = 0;  // slot 8
};

}  // namespace velmora::ipcapture
