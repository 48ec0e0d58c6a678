#pragma once

// What the status line and the summary say about one video input.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "host_video_sink.h"
#include "tessarine/video_capture.h"

namespace tessarine::tool {

// Frame and bit rate over a sliding window of wall-clock time, from samples of an input's running
// counters. The rates are the counters' growth over the last `windowMs` (the counters at the
// window's start are interpolated between the samples around it), so that frames that arrive in
// a burst after a stall count over the whole window. Until the meter has a window of samples it
// measures over what it has, but never over less than a second: the first frames of a stream
// often come at once.
class RateMeter {
  public:
    using Clock = std::function<uint64_t()>;  // milliseconds of a steady clock
    static uint64_t SteadyMilliseconds();

    explicit RateMeter(uint32_t windowMs = 3000, Clock clock = SteadyMilliseconds);

    // The counters now.
    void Add(uint64_t frames, uint64_t bytes);
    // As of the last Add; 0 before two samples.
    double FramesPerSecond() const;
    double BitsPerSecond() const;

  private:
    struct Sample {
        uint64_t ms;
        uint64_t frames;
        uint64_t bytes;
    };
    double PerSecond(uint64_t Sample::*counter) const;

    const uint32_t m_windowMs;
    const Clock m_clock;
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
    // Once the driver dropped frames for lost RTP packets (a loss that cost no frame is none):
    // the frames it dropped since the last line, their share (percent) among those it got since
    // then, and the packets lost since then.
    bool lossSeen = false;
    uint64_t framesDropped = 0;
    uint64_t packetsLost = 0;
    double droppedPercent = 0;
};

// The share of `dropped` among `dropped` and `delivered`, in percent; 0 when both are 0.
double DroppedPercent(uint64_t dropped, uint64_t delivered);

// GetChannelState's answer as a state.
InputState StateFromDriver(bool hasChannel, uint32_t state);
std::string StateName(InputState state, uint32_t driverState);
// "1.52 Mbit/s", "820 kbit/s", "0 bit/s"
std::string FormatBitRate(double bitsPerSecond);
// "5 s", "2.5 s"
std::string FormatSeconds(uint32_t ms);
// "1.9 MB", "820 kB", "12 B"
std::string FormatBytes(uint64_t bytes);
// One line: "input 0  running  250 frames  25.0 fps  1.52 Mbit/s  10 key  640x480  last error: -",
// after a loss that cost frames with "1 frames dropped (4.0%), 12 pkts lost" before the last error;
// "connecting" until the input's first frame.
std::string FormatStatusLine(const InputStatus& status);

}  // namespace tessarine::tool
