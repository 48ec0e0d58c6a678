#include "host_audio.h"

#include <cxxabi.h>

#include "tessarine/types.h"

namespace tessarine::tool {

HostCodecList::HostCodecList(ContainerFormat format) {
    if (ContainerTakes(format, AudioCodec::G711MuLaw)) {
        m_entries.emplace_back("G.711 mu-law", ip::kCodecG711MuLaw);
        m_entries.emplace_back("G.711 A-law", ip::kCodecG711ALaw);
        m_entries.emplace_back("G.726", ip::kCodecG726);
    }
    m_entries.emplace_back("AAC", ip::kCodecAac);
}

bool HostAudioSink::DeliverAudioFrame(ip::IAudioFrame* frame) {
    try {
        if (!frame)
            return false;
        const uint8_t channel = frame->GetChannel();
        if (channel >= m_sinks.size() || !m_sinks[channel])
            return false;
        return m_sinks[channel]->DeliverAudio(frame);
    } catch (abi::__forced_unwind&) {
        throw;  // the driver is ending its thread
    } catch (...) {
        // The driver must never see a host exception.
        return false;
    }
}

}  // namespace tessarine::tool
