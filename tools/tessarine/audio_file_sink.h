#pragma once

// The audio sink of one input: takes the driver's audio frames, writes them to the input's audio
// file and counts them; and what the status line and the summary say about it. Called on driver
// threads; every method is thread-safe.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audio_writer.h"
#include "hostkit/audio_sink.h"

namespace tessarine::tool {

class HostVideoSink;

struct AudioCounters {
    uint64_t frames = 0;    // written
    uint64_t bytes = 0;     // audio bytes written
    uint64_t rejected = 0;  // frames the file does not take
    uint32_t state = velmora::ipcapture::kAudioStateStopped;
    bool started = false;  // StartChannel reported true
    std::string path;      // empty until the first frame made the file
    AudioFileFormat format = AudioFileFormat::None;
    uint32_t sampleRate = 0;
    bool stereo = false;
    uint32_t g726Bits = 0;
    bool writeFailed = false;
    std::string error;       // why the file could not be written, or the last refused frame's fault
    bool hasOffset = false;  // the file's first sound against the video file's first picture
    int64_t offsetMs = 0;    // positive: the sound starts later
};

class HostAudioSink : public hostkit::CAudioSink {
  public:
    // The file is `base` plus the extension of the first frame's format. With `video`, the input's
    // video file (it outlives the sink), the counters say when the audio file begins against it.
    HostAudioSink(std::string base, bool wav, bool overwrite, const HostVideoSink* video = nullptr);

    AudioCounters Counters() const;
    void Flush();
    // Ends the file; later frames are refused.
    bool Finish();

  protected:
    bool OnAudioFrame(const hostkit::AudioFrameCopy& frame) override;

  private:
    mutable std::mutex m_mutex;
    AudioWriter m_writer;
    const HostVideoSink* m_video;
    bool m_hasStart = false;
    int64_t m_startMs = 0;  // when the file's first sample was taken, ms since 1970
    bool m_finished = false;
    uint64_t m_rejected = 0;
    bool m_writeFailed = false;
};

// The channel state as the status line names it: "stopped", "connecting", "running", ...
std::string AudioStateName(uint32_t state);
// "G.711 µ-law 8000 Hz mono", "AAC 16000 Hz stereo"; "" before the first frame.
std::string AudioFormatText(const AudioCounters& counters);
// One line: "input 0 audio  running       120 frames  G.711 µ-law 8000 Hz mono  last error: -"
std::string FormatAudioStatusLine(uint32_t input, const AudioCounters& counters);
// How to play the file: "ffplay -f mulaw -ar 8000 'input0.ul'".
std::string AudioPlayCommand(const AudioCounters& counters, const std::string& path);

}  // namespace tessarine::tool
