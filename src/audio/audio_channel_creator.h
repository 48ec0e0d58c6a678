#pragma once

#include <cstdint>

namespace velmora {

namespace ipcapture {
class IAudioSink;
class IHostCodecList;
class IAudioFrame;
}  // namespace ipcapture

// What the host audio capture object sees of an audio input channel.
class IAudioInputChannel {
  public:
    virtual ~IAudioInputChannel() = default;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    virtual uint32_t GetState() = 0;
};

// An audio output (talk-back) channel. The driver has none; the host's audio output object only
// calls these operations on channels it would hold.
class IAudioOutputChannel {
  public:
    virtual ~IAudioOutputChannel() = default;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    virtual uint32_t GetState() = 0;
    virtual bool SetParameter(uint32_t value) = 0;
    virtual uint32_t SendFrame(ipcapture::IAudioFrame* frame) = 0;
};

// Audio channel factory offered by the driver object.
class IAudioChannelCreator {
  public:
    virtual ~IAudioChannelCreator() = default;
    virtual IAudioInputChannel* CreateAudioInputChannel(uint32_t channelIndex, uint32_t channelNumber,
                                                        ipcapture::IAudioSink* hostSink,
                                                        ipcapture::IHostCodecList* hostCodecList) = 0;
    // Always null: the driver creates no audio output channel.
    virtual void* CreateAudioOutputChannel(uint32_t channelIndex, void*, void*, void*) = 0;
};

}  // namespace velmora
