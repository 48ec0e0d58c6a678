#pragma once

#include <cstdint>

#include "runtime/statistics_helper.h"
#include "tessarine/types.h"

namespace velmora {

// Turns the RTP time stamps of one stream into wall-clock capture times (file time: 100-ns units
// since 1601, UTC). Works from the RTP time stamps and the local clock only. A frame time never
// lags behind the local clock; one that runs ahead of it (a burst after a stall, a camera clock
// faster than ours) falls back towards it by a tenth of each step. Used by one thread at a time.
class CTimeStampConverter {
  public:
    using Clock = uint64_t (*)();  // the local clock as file time

    CTimeStampConverter();
    explicit CTimeStampConverter(Clock clock);  // tests drive the clock
    virtual ~CTimeStampConverter() = default;

    void Reset();
    // The RTP clock rate of the stream. Until the rates are learnt from the stream, steps are taken
    // at this rate; 0 (the default) takes them at 90 kHz as 111 units per tick.
    void SetClockRate(uint32_t hz) { m_clockRate = hz; }
    // Advances the frame time for the frame with this RTP time stamp and returns it.
    uint64_t Convert(uint32_t rtpTimestamp);
    // The current frame time as SYSTEMTIME, or the present system time when there is none.
    void GetSystemTime(SYSTEMTIME& time) const;
    // The current frame time, or 0 before the first frame.
    uint64_t GetFrameTime() const { return m_frameTime; }
    // The RTP time stamp of the last frame converted.
    uint32_t GetLastRtpTimestamp() const { return m_lastRtpTimestamp; }
    // How far the frame time is ahead of the local clock, as last computed.
    uint64_t GetLead() const { return m_lead; }

  private:
    uint64_t NominalIncrease(uint32_t step) const;

    Clock m_clock;
    uint32_t m_clockRate = 0;
    uint64_t m_frameTime = 0;
    uint32_t m_lastRtpTimestamp = 0;
    bool m_haveRtpTimestamp = false;
    uint64_t m_lastLocalTime = 0;
    uint64_t m_lead = 0;
    TStatisticsHelper<unsigned int> m_rtpSteps;
    TStatisticsHelper<unsigned int> m_localSteps;
};

}  // namespace velmora
