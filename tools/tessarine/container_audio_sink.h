#pragma once

// The host side of the driver's audio inputs for record --audio into containers: the codecs the
// recording takes, and a sink per input that hands its audio frames to that input's video sink, whose
// container recorder puts them beside the video. Called on driver threads; thread-safe.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "audio_file_sink.h"
#include "container_writer.h"
#include "host_video_sink.h"
#include "hostkit/audio_sink.h"
#include "hostkit/host_codec_list.h"
#include "tessarine/host_sinks.h"

namespace tessarine::tool {

// G.711 (both laws), G.726 and AAC for Matroska; AAC only for MP4, the one of them it holds.
void AddContainerCodecs(hostkit::CHostCodecList& codecs, ContainerFormat format);

// One input's audio for its container: each frame goes to the input's video sink, whose recorder
// puts it beside the video. The video sink outlives this object.
class ContainerAudioSink : public hostkit::CAudioSink {
  public:
    explicit ContainerAudioSink(HostVideoSink& video) : m_video(video) {}
    // Frames and bytes taken, the channel's state and the latest frame's format, for the status line
    // and the summary; the path stays empty (the audio is in the video's files).
    AudioCounters Counters() const;

  protected:
    bool OnAudioFrame(const hostkit::AudioFrameCopy& frame) override;

  private:
    HostVideoSink& m_video;
    mutable std::mutex m_mutex;
    AudioFileFormat m_format = AudioFileFormat::None;
    uint32_t m_sampleRate = 0;
    bool m_stereo = false;
    uint32_t m_g726Bits = 0;
};

}  // namespace tessarine::tool
