/*
 * Declares the host-facing owner of the audio input channels, a mutex-guarded map from channel
 * index to channel. The creator makes the channels and this class deletes them, so copying is
 * disabled to keep two objects from deleting the same ones.
 */
#pragma once

#include <cstdint>
#include <map>

#include "runtime/fast_mutex.h"
#include "tessarine/audio_capture.h"

namespace velmora {

class IAudioChannelCreator;
class IAudioInputChannel;

// The host's handle on the audio inputs of a device.
class CIPAudioCapture : public ipcapture::IIPAudioCapture2 {
  public:
    CIPAudioCapture(IAudioChannelCreator* creator, uint32_t capacity);
    ~CIPAudioCapture() override;

    CIPAudioCapture(const CIPAudioCapture&) = delete;
    CIPAudioCapture& operator=(const CIPAudioCapture&) = delete;

    uint32_t GetChannelCount() override;
    bool StartChannel(uint32_t channelIndex, uint32_t channelNumber, ipcapture::IAudioSink* hostSink,
                      ipcapture::IHostCodecList* hostCodecList) override;
    bool StopChannel(uint32_t channelIndex) override;
    uint32_t GetChannelState(uint32_t channelIndex, char* text, uint32_t textSize) override;
    bool SetChannelOption(uint32_t channelIndex, uint32_t option, uint32_t value) override;
    bool GetChannelOption(uint32_t channelIndex, uint32_t option, uint32_t* value) override;

    uint32_t GetCapacity() const { return m_capacity; }

  private:
    CFastMutex m_lock;
    // Owning pointers, guarded by m_lock; at most m_capacity entries.
    std::map<uint32_t, IAudioInputChannel*> m_channels;
    // Not deleted here, so it must outlive the last StartChannel call; when null, a new index
    // cannot be started.
    IAudioChannelCreator* m_creator;
    uint32_t m_capacity;
};

}  // namespace velmora
