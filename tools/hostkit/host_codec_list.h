#pragma once

// The audio codecs a host accepts, as it hands them to an audio channel start. Entries keep their
// addresses while the list grows, so that the driver may hold one. Filled before the start; not
// changed while a channel runs.

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>

#include "tessarine/host_codec_list.h"

namespace tessarine::hostkit {

namespace ip = velmora::ipcapture;

class CHostCodecEntry : public ip::IHostCodecEntry {
  public:
    CHostCodecEntry(std::string name, uint32_t codec, bool enabled)
        : m_name(std::move(name)), m_codec(codec), m_enabled(enabled) {}

    const char* GetName() override { return m_name.c_str(); }
    uint32_t GetCodec() override { return m_codec; }
    void SetEnabled(bool enabled) override { m_enabled = enabled; }
    bool IsEnabled() override { return m_enabled; }

  private:
    std::string m_name;
    uint32_t m_codec;
    bool m_enabled;
};

class CHostCodecList : public ip::IHostCodecList {
  public:
    CHostCodecList() = default;
    // Every codec given, enabled, named as AudioCodecName names it.
    CHostCodecList(std::initializer_list<uint32_t> enabledCodecs);

    CHostCodecEntry& Add(uint32_t codec, bool enabled = true, std::string name = {});

    uint32_t GetCount() override { return static_cast<uint32_t>(m_entries.size()); }
    ip::IHostCodecEntry* GetItem(uint32_t index) override {
        return index < m_entries.size() ? &m_entries[index] : nullptr;
    }

  private:
    std::deque<CHostCodecEntry> m_entries;
};

// "G.711 µ-law", "G.711 A-law", "G.726", "AAC", or "" for another code.
const char* AudioCodecName(uint32_t codec);

}  // namespace tessarine::hostkit
