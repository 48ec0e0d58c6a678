#pragma once

#include <cstdint>

#include "runtime/statistics_helper.h"
#include "tessarine/types.h"

namespace velmora {

// Turns the RTP time stamps of one stream into wall-clock capture times (file time: 100-ns units
// since 1601, UTC). Works from the RTP time stamps and the local clock only. Used by one thread
// at a time.
class CTimeStampConverter {
  public:
    using Clock = uint64_t (*)();  // the local clock as file time

    CTimeStampConverter();
    explicit CTimeStampConverter(Clock clock);  // tests drive the clock
    virtual ~CTimeStampConverter() = default;

    void Reset();
    // Advances the frame time for the frame with this RTP time stamp and returns it.
    uint64_t Convert(uint32_t rtpTimestamp);
    // The current frame time as SYSTEMTIME, or the present system time when there is none.
    void GetSystemTime(SYSTEMTIME& time) const;
    // The current frame time, or 0 before the first frame.
    uint64_t GetFrameTime() const { return m_frameTime; }
    // How far the frame time is ahead of the local clock, as last computed.
    uint64_t GetLead() const { return m_lead; }

  private:
    Clock m_clock;
    uint64_t m_frameTime = 0;
    uint32_t m_lastRtpTimestamp = 0;
    bool m_haveRtpTimestamp = false;
    uint64_t m_lastLocalTime = 0;
    uint64_t m_lead = 0;
    TStatisticsHelper<unsigned int> m_rtpSteps;
    TStatisticsHelper<unsigned int> m_localSteps;
};

}  // namespace velmora
