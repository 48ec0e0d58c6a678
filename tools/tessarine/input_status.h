#pragma once

// What the status line and the summary say about one video input.

#include <cstdint>
#include <deque>
#include <string>

#include "host_video_sink.h"
#include "tessarine/video_capture.h"

namespace tessarine::tool {

// Frame and bit rate over the last few seconds, from samples of the running counters.
class RateMeter {
  public:
    explicit RateMeter(uint32_t windowMs = 3000) : m_windowMs(windowMs) {}

    void Add(uint64_t nowMs, uint64_t frames, uint64_t bytes);
    double FramesPerSecond() const;
    double BitsPerSecond() const;

  private:
    struct Sample {
        uint64_t ms;
        uint64_t frames;
        uint64_t bytes;
    };
    const uint32_t m_windowMs;
    std::deque<Sample> m_samples;
};

// Driver-side state of an input as the status line names it.
enum class InputState { Starting, Running, SignalLost, Stopped, NoChannel, StartFailed };

struct InputStatus {
    uint32_t input = 0;
    InputState state = InputState::Starting;
    // GetChannelState's state, for the ones without a name
    uint32_t driverState = velmora::ipcapture::kVideoStateStopped;
    InputCounters counters;
    double fps = 0;
    double bitsPerSecond = 0;
    std::string lastError;
};

// GetChannelState's answer as a state.
InputState StateFromDriver(bool hasChannel, uint32_t state);
std::string StateName(InputState state, uint32_t driverState);
// "1.52 Mbit/s", "820 kbit/s", "0 bit/s"
std::string FormatBitRate(double bitsPerSecond);
// "5 s", "2.5 s"
std::string FormatSeconds(uint32_t ms);
// "1.9 MB", "820 kB", "12 B"
std::string FormatBytes(uint64_t bytes);
// One line: "input 0  running  250 frames  25.0 fps  1.52 Mbit/s  10 key  640x480  last error: -"
std::string FormatStatusLine(const InputStatus& status);

}  // namespace tessarine::tool
