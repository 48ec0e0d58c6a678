#include "hostkit/audio_sink.h"

namespace tessarine::hostkit {

AudioSinkCounts CAudioSink::Counts() const {
    std::lock_guard lock(m_mutex);
    return m_counts;
}

uint32_t CAudioSink::State() const {
    std::lock_guard lock(m_mutex);
    return m_counts.state;
}

bool CAudioSink::WaitForState(uint32_t state, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // The predicate is tested before the first wait too, so a state already reached returns at
    // once.
    return m_changed.wait_for(lock, timeout, [&] { return m_counts.state == state; });
}

bool CAudioSink::DeliverAudioFrame(ip::IAudioFrame* frame) {
    if (!frame)
        return false;
    AudioFrameCopy copy;
    copy.codec = frame->GetCodec();
    copy.sampleRate = frame->GetSampleRate();
    copy.bitsPerSample = frame->GetBitsPerSample();
    copy.stereo = frame->IsStereo();
    copy.bitrate = frame->GetBitrate();
    copy.channel = frame->GetChannel();
    copy.captureTime = frame->GetCaptureTime();
    copy.hasCaptureTime = copy.captureTime.wYear != 0;
    if (const uint8_t* config = frame->GetCodecConfig(); config && frame->GetCodecConfigSize())
        copy.codecConfig.assign(config, config + frame->GetCodecConfigSize());
    if (const uint8_t* data = frame->GetData(); data && frame->GetDataSize())
        copy.data.assign(data, data + frame->GetDataSize());
    const bool taken = OnAudioFrame(copy);
    std::lock_guard lock(m_mutex);
    if (taken) {
        ++m_counts.frames;
        m_counts.bytes += copy.data.size();
    } else {
        ++m_counts.refused;
    }
    return taken;
}

void CAudioSink::AudioChannelStateChanged(uint32_t /*channelIndex*/, uint32_t state) {
    // Notified under the lock: a waiter that sees the state may destroy the sink at once.
    std::lock_guard lock(m_mutex);
    m_counts.state = state;
    ++m_counts.stateChanges;
    m_changed.notify_all();
}

}  // namespace tessarine::hostkit
