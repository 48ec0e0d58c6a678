#include "container_audio_sink.h"

#include "tessarine/types.h"

namespace tessarine::tool {

void AddContainerCodecs(hostkit::CHostCodecList& codecs, ContainerFormat format) {
    if (ContainerTakes(format, AudioCodec::G711MuLaw)) {
        codecs.Add(ip::kCodecG711MuLaw);
        codecs.Add(ip::kCodecG711ALaw);
        codecs.Add(ip::kCodecG726);
    }
    codecs.Add(ip::kCodecAac);
}

bool ContainerAudioSink::OnAudioFrame(const hostkit::AudioFrameCopy& frame) {
    if (!m_video.DeliverAudio(frame))
        return false;
    std::lock_guard lock(m_mutex);
    switch (frame.codec) {
        case ip::kCodecG711MuLaw:
            m_format = AudioFileFormat::MuLaw;
            break;
        case ip::kCodecG711ALaw:
            m_format = AudioFileFormat::ALaw;
            break;
        case ip::kCodecG726:
            m_format = AudioFileFormat::G726;
            break;
        case ip::kCodecAac:
            m_format = AudioFileFormat::AacAdts;
            break;
        default:
            break;
    }
    m_sampleRate = frame.sampleRate;
    m_stereo = frame.stereo;
    // G.726's code size in bits per sample, from its bit rate.
    m_g726Bits = frame.sampleRate ? frame.bitrate / frame.sampleRate : 0;
    return true;
}

AudioCounters ContainerAudioSink::Counters() const {
    const hostkit::AudioSinkCounts counts = Counts();
    AudioCounters out;
    out.state = counts.state;
    out.frames = counts.frames;
    out.bytes = counts.bytes;
    out.rejected = counts.refused;
    std::lock_guard lock(m_mutex);
    out.format = m_format;
    out.sampleRate = m_sampleRate;
    out.stereo = m_stereo;
    out.g726Bits = m_g726Bits;
    return out;
}

}  // namespace tessarine::tool
