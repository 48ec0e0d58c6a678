/*
 * Builds the list of codecs a host accepts. The constructor goes through Add, which falls back on
 * AudioCodecName when no name is given.
 */
#include "hostkit/host_codec_list.h"

#include "tessarine/types.h"

namespace tessarine::hostkit {

CHostCodecList::CHostCodecList(std::initializer_list<uint32_t> enabledCodecs) {
    for (uint32_t codec : enabledCodecs)
        Add(codec);
}

CHostCodecEntry& CHostCodecList::Add(uint32_t codec, bool enabled, std::string name) {
    // A codec that AudioCodecName does not know keeps an empty name unless the caller passes one.
    if (name.empty())
        name = AudioCodecName(codec);
    return m_entries.emplace_back(std::move(name), codec, enabled);
}

const char* AudioCodecName(uint32_t codec) {
    switch (codec) {
        case ip::kCodecG711MuLaw:
            return "G.711 µ-law";
        case ip::kCodecG711ALaw:
            return "G.711 A-law";
        case ip::kCodecG726:
            return "G.726";
        case ip::kCodecAac:
            return "AAC";
        default:
            return "";
    }
}

}  // namespace tessarine::hostkit
