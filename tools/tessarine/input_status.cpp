#include "input_status.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "tessarine/video_capture.h"

namespace tessarine::tool {

namespace ip = velmora::ipcapture;

namespace {

// Lower limit of the time a rate is divided by while the window is still filling.
constexpr uint64_t kShortestSpanMs = 1000;

}  // namespace

uint64_t RateMeter::SteadyMilliseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

RateMeter::RateMeter(uint32_t windowMs, Clock clock) : m_windowMs(windowMs), m_clock(std::move(clock)) {}

// The arguments are running totals, not increments. They must not decrease from call to call,
// because the rates come from unsigned differences.
void RateMeter::Add(uint64_t frames, uint64_t bytes) {
    const uint64_t now = m_clock();
    // An equal time is accepted, so two samples can share a millisecond.
    if (!m_samples.empty() && now < m_samples.back().ms)
        return;  // a clock that went back: keep what was measured
    m_samples.push_back({now, frames, bytes});
    // Keep the newest sample at or before the window's start, which the interpolation needs.
    while (m_samples.size() > 2 && m_samples[1].ms + m_windowMs <= now)
        m_samples.pop_front();
}

// The member pointer selects the counter, so frames and bytes share one calculation.
double RateMeter::PerSecond(uint64_t Sample::*counter) const {
    if (m_samples.size() < 2)
        return 0;
    const Sample& last = m_samples.back();
    const Sample& first = m_samples.front();
    // With a window of 3000 ms and totals of 0, 50 and 100 frames at 0, 2000 and 4000 ms, the
    // window starts at 1000. The total there is interpolated as 25, and the 75 frames since then
    // give 25 per second.
    if (first.ms + m_windowMs <= last.ms) {
        // A whole window: the counter at its start lies between the first two samples.
        const uint64_t start = last.ms - m_windowMs;
        const Sample& next = m_samples[1];
        double atStart = static_cast<double>(first.*counter);
        // Avoids a division by zero when both samples carry the same time.
        if (next.ms > first.ms)
            atStart += static_cast<double>(next.*counter - first.*counter) *
                       static_cast<double>(start - first.ms) / static_cast<double>(next.ms - first.ms);
        return (static_cast<double>(last.*counter) - atStart) * 1000.0 / m_windowMs;
    }
    // Ten more frames after 200 ms count as 10 per second, not 50, because the span is raised to
    // 1000 ms. A window shorter than a second lowers that limit to its own length.
    const uint64_t span =
        std::max<uint64_t>(last.ms - first.ms, std::min<uint64_t>(kShortestSpanMs, m_windowMs));
    return static_cast<double>(last.*counter - first.*counter) * 1000.0 / static_cast<double>(span);
}

double RateMeter::FramesPerSecond() const {
    return PerSecond(&Sample::frames);
}

double RateMeter::BitsPerSecond() const {
    return PerSecond(&Sample::bytes) * 8.0;
}

// Starting and StartFailed never come from here; a caller has to set them itself.
InputState StateFromDriver(bool hasChannel, uint32_t state) {
    if (!hasChannel)
        return InputState::NoChannel;
    switch (state) {
        case ip::kVideoStateRunning:
            return InputState::Running;
        case ip::kVideoStateSignalLost:
            return InputState::SignalLost;
        case ip::kVideoStateStopped:
            return InputState::Stopped;
        default:
            // A state without a name counts as running, and StateName() then shows its number.
            return InputState::Running;
    }
}

std::string StateName(InputState state, uint32_t driverState) {
    switch (state) {
        case InputState::Starting:
            return "starting";
        case InputState::Running:
            // Running also stands for the unnamed driver states, so the raw value decides the
            // text: an unnamed 7 would read "state 7".
            return driverState == ip::kVideoStateRunning ? "running" : "state " + std::to_string(driverState);
        case InputState::SignalLost:
            return "signal lost";
        case InputState::Stopped:
            return "stopped";
        case InputState::NoChannel:
            return "no channel";
        case InputState::StartFailed:
            return "start failed";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

std::string FormatBitRate(double bitsPerSecond) {
    char text[32];
    if (bitsPerSecond >= 1e6)
        std::snprintf(text, sizeof text, "%.2f Mbit/s", bitsPerSecond / 1e6);
    else if (bitsPerSecond >= 1e3)
        std::snprintf(text, sizeof text, "%.0f kbit/s", bitsPerSecond / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f bit/s", bitsPerSecond);
    return text;
}

std::string FormatSeconds(uint32_t ms) {
    char text[32];
    // Whole seconds drop the decimal: 5000 gives "5 s", 2500 gives "2.5 s", and 0 gives "0 s".
    if (ms % 1000 == 0)
        std::snprintf(text, sizeof text, "%u s", ms / 1000);
    else
        std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

std::string FormatBytes(uint64_t bytes) {
    char text[32];
    if (bytes >= 1000000)
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    else if (bytes >= 1000)
        std::snprintf(text, sizeof text, "%.0f kB", static_cast<double>(bytes) / 1e3);
    else
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    return text;
}

double DroppedPercent(uint64_t dropped, uint64_t delivered) {
    // Also covers the case of both being 0, which would otherwise divide 0 by 0. Two dropped and
    // 48 delivered give 4 percent.
    if (dropped == 0)
        return 0;
    return 100.0 * static_cast<double>(dropped) / static_cast<double>(dropped + delivered);
}

std::string FormatStatusLine(const InputStatus& status) {
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "%6llu frames  %5.1f fps  %12s  %4llu key",
                  static_cast<unsigned long long>(status.counters.frames), status.fps,
                  FormatBitRate(status.bitsPerSecond).c_str(),
                  static_cast<unsigned long long>(status.counters.keyFrames));
    // Until its first frame a channel is connecting, whatever the driver's state says (it reports
    // stopped before its first session and signal lost while it tries again).
    const bool connecting = status.counters.frames + status.counters.skipped == 0 &&
                            (status.state == InputState::Running || status.state == InputState::Stopped ||
                             status.state == InputState::SignalLost || status.state == InputState::Starting);
    char state[32];
    std::snprintf(state, sizeof state, "%-12s",
                  connecting ? "connecting" : StateName(status.state, status.driverState).c_str());
    std::string line = "input " + std::to_string(status.input) + "  " + state + numbers;
    if (status.counters.width && status.counters.height)
        line += "  " + std::to_string(status.counters.width) + "x" + std::to_string(status.counters.height);
    if (status.lossSeen) {
        char loss[80];
        std::snprintf(loss, sizeof loss, "  %llu frames dropped (%.1f%%), %llu pkts lost",
                      static_cast<unsigned long long>(status.framesDropped), status.droppedPercent,
                      static_cast<unsigned long long>(status.packetsLost));
        line += loss;
    }
    line += "  last error: " + (status.lastError.empty() ? std::string("-") : status.lastError);
    return line;
}

}  // namespace tessarine::tool
