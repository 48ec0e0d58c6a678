#include "rtp/time_stamp_converter.h"

#include <algorithm>
#include <limits>

#include "platform/clock.h"

namespace velmora {

namespace {

constexpr uint64_t kMs = 10000;  // file time units per millisecond
constexpr size_t kWindow = 1000;
constexpr size_t kLearningSamples = 100;
constexpr uint64_t kTicks90kHz = 111;  // file time units per tick of a 90 kHz clock, rounded down

template <typename T>
double Mean(const T& statistics) {
    return statistics.GetCount() == 0 ? 0.0
                                      : statistics.GetSum() / static_cast<double>(statistics.GetCount());
}

}  // namespace

CTimeStampConverter::CTimeStampConverter() : CTimeStampConverter(&platform::GetSystemTimeAsFileTime) {}

CTimeStampConverter::CTimeStampConverter(Clock clock)
    : m_clock(clock), m_rtpSteps(kWindow), m_localSteps(kWindow) {}

void CTimeStampConverter::Reset() {
    m_frameTime = 0;
    m_lastRtpTimestamp = 0;
    m_haveRtpTimestamp = false;
    m_lastLocalTime = 0;
    m_lead = 0;
    m_rtpSteps.Clear();
    m_localSteps.Clear();
}

uint64_t CTimeStampConverter::NominalIncrease(uint32_t step) const {
    if (m_clockRate == 0)
        return uint64_t{step} * kTicks90kHz;
    return (uint64_t{step} * 1000 * kMs + m_clockRate / 2) / m_clockRate;
}

void CTimeStampConverter::GetSystemTime(SYSTEMTIME& time) const {
    if (m_frameTime == 0 || !platform::FileTimeToSystemTime(m_frameTime, &time))
        platform::GetSystemTime(&time);
}

uint64_t CTimeStampConverter::Convert(uint32_t rtpTimestamp) {
    const uint64_t now = m_clock();
    bool settleLead = true;

    if (m_frameTime == 0 || !m_haveRtpTimestamp) {
        m_frameTime = now;
        m_lead = 0;
    } else if (rtpTimestamp > m_lastRtpTimestamp) {
        const uint32_t step = rtpTimestamp - m_lastRtpTimestamp;
        m_rtpSteps.Add(step);
        if (now >= m_lastLocalTime)
            m_localSteps.Add(static_cast<unsigned int>(
                std::min<uint64_t>(now - m_lastLocalTime, std::numeric_limits<unsigned int>::max())));

        uint64_t increase = 0;
        if (m_rtpSteps.GetCount() <= kLearningSamples) {
            // Until the clock rates are learnt, take the nominal rate; a jump of a second or more
            // restarts from the local clock.
            increase = NominalIncrease(step);
            if (increase >= 1000 * kMs) {
                m_frameTime = now;
                m_lead = 0;
                settleLead = false;
            }
        } else {
            const double rtpMean = Mean(m_rtpSteps);
            const double ratio = rtpMean == 0.0 ? 0.0 : Mean(m_localSteps) / rtpMean;
            increase = static_cast<uint64_t>(step * ratio + 0.5);
            if (m_lead > 1 * kMs && increase > 4 * kMs) {
                // Let the frame time fall back slowly towards the local clock.
                const uint64_t correction = std::min(std::max(increase / 10, 1 * kMs), m_lead);
                increase -= correction;
                m_lead -= correction;
            }
        }
        if (settleLead)
            m_frameTime += increase;
    } else {
        m_frameTime = std::max(m_frameTime + 1 * kMs, now);
    }

    // The lead is always the real one: a frame time left ahead after a late frame, however little,
    // falls back like any other.
    if (settleLead) {
        if (m_frameTime <= now) {
            m_frameTime = now;
            m_lead = 0;
        } else {
            m_lead = m_frameTime - now;
        }
    }

    m_lastLocalTime = now;
    m_lastRtpTimestamp = rtpTimestamp;
    m_haveRtpTimestamp = true;
    return m_frameTime;
}

}  // namespace velmora
