#include "rtp/media_clock.h"

#include <map>
#include <utility>

#include "platform/clock.h"

namespace velmora {

namespace {

constexpr int64_t kUnitsPerSecond = 10000000;  // 100-ns units

CFastMutex g_clocksLock;
std::map<std::pair<const void*, uint32_t>, std::weak_ptr<CMediaClock>> g_clocks;

}  // namespace

CMediaClock::CMediaClock() : CMediaClock(&platform::GetSystemTimeAsFileTime) {}

CMediaClock::CMediaClock(Clock clock) : m_clock(clock) {}

std::shared_ptr<CMediaClock> CMediaClock::ForInput(const void* device, uint32_t input) {
    CFastMutexGuard guard(g_clocksLock);
    for (auto it = g_clocks.begin(); it != g_clocks.end();)
        it = it->second.expired() ? g_clocks.erase(it) : std::next(it);
    std::weak_ptr<CMediaClock>& entry = g_clocks[{device, input}];
    std::shared_ptr<CMediaClock> clock = entry.lock();
    if (!clock) {
        clock = std::make_shared<CMediaClock>();
        entry = clock;
    }
    return clock;
}

int64_t CMediaClock::WallClockOf(const CSenderReport& report, uint32_t clockRate, uint32_t rtpTimestamp) {
    const int64_t seconds = static_cast<int64_t>(report.ntpTime >> 32);
    const int64_t fraction = static_cast<int64_t>(((report.ntpTime & 0xFFFFFFFFu) * kUnitsPerSecond) >> 32);
    const int64_t ticks = static_cast<int32_t>(rtpTimestamp - report.rtpTimestamp);
    const int64_t rate = clockRate == 0 ? 90000 : clockRate;
    return seconds * kUnitsPerSecond + fraction + ticks * kUnitsPerSecond / rate;
}

void CMediaClock::NoteVideoFrame(const CSenderReport& report, uint32_t clockRate, uint32_t rtpTimestamp,
                                 uint64_t captureTime) {
    const int64_t wallClock = WallClockOf(report, clockRate, rtpTimestamp);
    const Note note{wallClock, static_cast<int64_t>(captureTime) - wallClock};
    CFastMutexGuard guard(m_lock);
    // A frame that is not later than those before (reordered frames, a new report) replaces them.
    while (m_count > 0 && At(m_count - 1).wallClock >= wallClock)
        --m_count;
    if (m_count == kNotes) {
        m_first = (m_first + 1) % kNotes;
        --m_count;
    }
    m_notes[(m_first + m_count) % kNotes] = note;
    ++m_count;
    m_videoNoted = platform::MonotonicMs();
}

int64_t CMediaClock::DistanceAt(int64_t wallClock) const {
    if (wallClock <= At(0).wallClock)
        return At(0).distance;
    size_t high = m_count - 1;
    if (wallClock >= At(high).wallClock)
        return At(high).distance;
    size_t low = 0;  // At(low) < wallClock < At(high)
    while (high - low > 1) {
        const size_t middle = (low + high) / 2;
        (At(middle).wallClock <= wallClock ? low : high) = middle;
    }
    const Note& before = At(low);
    const Note& after = At(high);
    const int64_t change = after.distance - before.distance;
    if (change > kSmoothChange || change < -kSmoothChange)
        return before.distance;
    const double part = static_cast<double>(wallClock - before.wallClock) /
                        static_cast<double>(after.wallClock - before.wallClock);
    return before.distance + static_cast<int64_t>(static_cast<double>(change) * part);
}

bool CMediaClock::MapAudio(const CSenderReport& report, uint32_t clockRate, uint32_t rtpTimestamp,
                           uint64_t& captureTime) {
    const int64_t wallClock = WallClockOf(report, clockRate, rtpTimestamp);
    int64_t distance = 0;
    bool ahead = false;
    {
        CFastMutexGuard guard(m_lock);
        if (m_count == 0 || platform::MonotonicMs() - m_videoNoted > kVideoNoteLifetimeMs)
            return false;
        distance = DistanceAt(wallClock);
        ahead = wallClock > At(m_count - 1).wallClock;
    }
    const int64_t time = wallClock + distance;
    if (time <= 0)
        return false;
    // After a stall of both streams the sound may come before the late video of its moment, whose
    // times will be set to its arrival; the audio's own conversion does the same for the sound.
    if (ahead && static_cast<int64_t>(m_clock()) - time > kLateAhead)
        return false;
    captureTime = static_cast<uint64_t>(time);
    return true;
}

void CMediaClock::ForgetVideo() {
    CFastMutexGuard guard(m_lock);
    m_first = m_count = 0;
}

}  // namespace velmora
