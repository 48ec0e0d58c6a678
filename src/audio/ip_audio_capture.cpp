/*
 * Keeps a map of running audio input channels by index and creates, starts, stops and deletes them
 * for the host. A channel enters the map only after it has started, and from then on this object
 * owns it. Removal takes the channel out of the map under the lock, then stops and deletes it with
 * the lock released.
 */
#include "audio/ip_audio_capture.h"

#include "audio/audio_channel_creator.h"

namespace velmora {

CIPAudioCapture::CIPAudioCapture(IAudioChannelCreator* creator, uint32_t capacity)
    : m_creator(creator), m_capacity(capacity) {}

CIPAudioCapture::~CIPAudioCapture() {
    std::map<uint32_t, IAudioInputChannel*> channels;
    {
        CFastMutexGuard guard(m_lock);
        // Emptying the map first lets the slow stops run without holding the lock.
        channels.swap(m_channels);
    }
    for (auto& [index, channel] : channels) {
        channel->Stop();
        delete channel;
    }
}

uint32_t CIPAudioCapture::GetChannelCount() {
    CFastMutexGuard guard(m_lock);
    return static_cast<uint32_t>(m_channels.size());
}

bool CIPAudioCapture::StartChannel(uint32_t channelIndex, uint32_t channelNumber,
                                   ipcapture::IAudioSink* hostSink,
                                   ipcapture::IHostCodecList* hostCodecList) {
    // The lock is held while the channel starts, so two starts of one index cannot both create one.
    CFastMutexGuard guard(m_lock);
    // A running index counts as success; the new sink and codec list are ignored.
    if (m_channels.count(channelIndex))
        return true;
    if (m_channels.size() >= m_capacity || !m_creator)
        return false;
    IAudioInputChannel* channel =
        m_creator->CreateAudioInputChannel(channelIndex, channelNumber, hostSink, hostCodecList);
    if (!channel)
        return false;
    // A channel that fails to start was never in the map, so it is stopped and deleted here.
    if (channel->Start() && m_channels.emplace(channelIndex, channel).second)
        return true;
    channel->Stop();
    delete channel;
    return false;
}

bool CIPAudioCapture::StopChannel(uint32_t channelIndex) {
    IAudioInputChannel* channel = nullptr;
    {
        CFastMutexGuard guard(m_lock);
        auto it = m_channels.find(channelIndex);
        if (it == m_channels.end())
            return false;
        channel = it->second;
        // Once erased, no other call can find the channel, so this thread alone deletes it.
        m_channels.erase(it);
    }
    const bool stopped = channel->Stop();
    delete channel;
    return stopped;
}

uint32_t CIPAudioCapture::GetChannelState(uint32_t channelIndex, char*, uint32_t) {
    CFastMutexGuard guard(m_lock);
    auto it = m_channels.find(channelIndex);
    // An unknown index reports 0, and the text buffer is left untouched.
    return it == m_channels.end() ? 0 : it->second->GetState();
}

bool CIPAudioCapture::SetChannelOption(uint32_t, uint32_t, uint32_t) {
    return false;
}
bool CIPAudioCapture::GetChannelOption(uint32_t, uint32_t, uint32_t*) {
    return false;
}

}  // namespace velmora
