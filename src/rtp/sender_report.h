#pragma once

#include <cstdint>

namespace velmora {

// What a sender report of the device said: the sender's wall clock (64-bit NTP time: seconds since
// 1900 in the high word, the fraction in the low) at the RTP time stamp given with it.
struct CSenderReport {
    uint32_t ssrc = 0;
    uint64_t ntpTime = 0;
    uint32_t rtpTimestamp = 0;
};

}  // namespace velmora
