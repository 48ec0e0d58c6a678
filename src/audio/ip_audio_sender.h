#pragma once

#include <cstdint>
#include <map>

#include "runtime/fast_mutex.h"
#include "tessarine/audio_capture.h"

namespace velmora {

class IAudioChannelCreator;
class IAudioOutputChannel;

// The host's entry for audio output. The driver creates no output channel, so every start is
// refused and nothing is ever played.
class CIPAudioSender : public ipcapture::IIPAudioSender {
  public:
    CIPAudioSender(IAudioChannelCreator* creator, uint32_t capacity);
    ~CIPAudioSender() override;

    CIPAudioSender(const CIPAudioSender&) = delete;
    CIPAudioSender& operator=(const CIPAudioSender&) = delete;

    uint32_t GetChannelCount() override;
    bool StartChannel(uint32_t channelIndex, uint32_t channelNumber, ipcapture::IAudioSink* hostSink,
                      ipcapture::IHostCodecList* hostCodecList) override;
    bool StopChannel(uint32_t channelIndex) override;
    uint32_t SendFrame(ipcapture::IAudioFrame* frame) override;
    bool SetChannelParameter(uint32_t channelIndex, uint32_t value) override;
    uint32_t GetChannelState(uint32_t channelIndex, char* text, uint32_t textSize) override;
    bool SetChannelOption(uint32_t channelIndex, uint32_t option, uint32_t value) override;
    bool GetChannelOption(uint32_t channelIndex, uint32_t option, uint32_t* value) override;

    uint32_t GetCapacity() const { return m_capacity; }

  private:
    IAudioOutputChannel* Find(uint32_t channelIndex);

    CFastMutex m_lock;
    std::map<uint32_t, IAudioOutputChannel*> m_channels;
    // Would make output channels; the driver has none to make.
    [[maybe_unused]] IAudioChannelCreator* m_creator;
    uint32_t m_capacity;
};

}  // namespace velmora
