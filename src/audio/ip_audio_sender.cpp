/*
 * Answers the host's audio output calls by looking up the channel index in a locked map. Nothing
 * adds to that map, so lookups miss and the calls return 0 or false. The stop and send paths still
 * follow the ownership rules of a filled map: a channel is removed under the lock and deleted
 * after it is released.
 */
#include "audio/ip_audio_sender.h"

#include "audio/audio_channel_creator.h"

namespace velmora {

CIPAudioSender::CIPAudioSender(IAudioChannelCreator* creator, uint32_t capacity)
    : m_creator(creator), m_capacity(capacity) {}

CIPAudioSender::~CIPAudioSender() {
    std::map<uint32_t, IAudioOutputChannel*> channels;
    {
        CFastMutexGuard guard(m_lock);
        channels.swap(m_channels);
    }
    for (auto& [index, channel] : channels) {
        channel->Stop();
        delete channel;
    }
}

// Takes no lock itself; callers hold m_lock for the lookup and for as long as they use the result,
// or erase the entry first.
IAudioOutputChannel* CIPAudioSender::Find(uint32_t channelIndex) {
    auto it = m_channels.find(channelIndex);
    return it == m_channels.end() ? nullptr : it->second;
}

uint32_t CIPAudioSender::GetChannelCount() {
    CFastMutexGuard guard(m_lock);
    return static_cast<uint32_t>(m_channels.size());
}

bool CIPAudioSender::StartChannel(uint32_t channelIndex, uint32_t, ipcapture::IAudioSink*,
                                  ipcapture::IHostCodecList*) {
    // No output channel can be created, so only an index already started would succeed.
    CFastMutexGuard guard(m_lock);
    return Find(channelIndex) != nullptr;
}

bool CIPAudioSender::StopChannel(uint32_t channelIndex) {
    IAudioOutputChannel* channel = nullptr;
    {
        CFastMutexGuard guard(m_lock);
        channel = Find(channelIndex);
        if (!channel)
            return false;
        // Erasing under the lock makes this call the sole owner before the unlocked stop and
        // delete.
        m_channels.erase(channelIndex);
    }
    const bool stopped = channel->Stop();
    delete channel;
    return stopped;
}

uint32_t CIPAudioSender::SendFrame(ipcapture::IAudioFrame* frame) {
    if (!frame)
        return 0;
    // Held through the send, so StopChannel cannot delete the channel in the middle of it.
    CFastMutexGuard guard(m_lock);
    // The low 8 bits alone select the channel: a value of 0x102 would reach index 2.
    IAudioOutputChannel* channel = Find(frame->GetChannel() & 0xFF);
    return channel ? channel->SendFrame(frame) : 0;
}

bool CIPAudioSender::SetChannelParameter(uint32_t channelIndex, uint32_t value) {
    CFastMutexGuard guard(m_lock);
    IAudioOutputChannel* channel = Find(channelIndex);
    return channel ? channel->SetParameter(value) : false;
}

uint32_t CIPAudioSender::GetChannelState(uint32_t channelIndex, char*, uint32_t) {
    CFastMutexGuard guard(m_lock);
    IAudioOutputChannel* channel = Find(channelIndex);
    return channel ? channel->GetState() : 0;
}

bool CIPAudioSender::SetChannelOption(uint32_t, uint32_t, uint32_t) {
    return false;
}
bool CIPAudioSender::GetChannelOption(uint32_t, uint32_t, uint32_t*) {
    return false;
}

}  // namespace velmora
