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
    const int64_t distance = static_cast<int64_t>(captureTime) - WallClockOf(report, clockRate, rtpTimestamp);
    CFastMutexGuard guard(m_lock);
    m_haveVideo = true;
    m_videoDistance = distance;
    m_videoNoted = platform::MonotonicMs();
}

bool CMediaClock::MapAudio(const CSenderReport& report, uint32_t clockRate, uint32_t rtpTimestamp,
                           uint64_t& captureTime) {
    int64_t distance = 0;
    {
        CFastMutexGuard guard(m_lock);
        if (!m_haveVideo || platform::MonotonicMs() - m_videoNoted > kVideoNoteLifetimeMs)
            return false;
        distance = m_videoDistance;
    }
    const int64_t time = WallClockOf(report, clockRate, rtpTimestamp) + distance;
    if (time <= 0)
        return false;
    captureTime = static_cast<uint64_t>(time);
    return true;
}

void CMediaClock::ForgetVideo() {
    CFastMutexGuard guard(m_lock);
    m_haveVideo = false;
}

}  // namespace velmora
