#pragma once

// The host side of the driver's audio inputs for record --audio: the codecs the recording takes,
// and a sink that hands each input's audio frames to that input's video sink, whose container
// recorder puts them beside the video. Called on driver threads; thread-safe.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "container_writer.h"
#include "host_video_sink.h"
#include "tessarine/host_codec_list.h"
#include "tessarine/host_sinks.h"

namespace tessarine::tool {

class HostCodecEntry : public ip::IHostCodecEntry {
  public:
    HostCodecEntry(std::string name, uint32_t codec) : m_name(std::move(name)), m_codec(codec) {}
    const char* GetName() override { return m_name.c_str(); }
    uint32_t GetCodec() override { return m_codec; }
    void SetEnabled(bool enabled) override { m_enabled = enabled; }
    bool IsEnabled() override { return m_enabled; }

  private:
    const std::string m_name;
    const uint32_t m_codec;
    bool m_enabled = true;
};

// G.711 (both laws), G.726 and AAC for Matroska; AAC only for MP4, the one of them it holds.
class HostCodecList : public ip::IHostCodecList {
  public:
    explicit HostCodecList(ContainerFormat format);
    uint32_t GetCount() override { return static_cast<uint32_t>(m_entries.size()); }
    ip::IHostCodecEntry* GetItem(uint32_t index) override {
        return index < m_entries.size() ? &m_entries[index] : nullptr;
    }

  private:
    std::deque<HostCodecEntry> m_entries;
};

class HostAudioSink : public ip::IAudioSink {
  public:
    // Frames of channel index i go to sinks[i]; the sinks outlive this object.
    explicit HostAudioSink(std::vector<HostVideoSink*> sinks) : m_sinks(std::move(sinks)) {}
    bool DeliverAudioFrame(ip::IAudioFrame* frame) override;
    void AudioChannelStateChanged(uint32_t, uint32_t) override {}

  private:
    const std::vector<HostVideoSink*> m_sinks;
};

}  // namespace tessarine::tool
