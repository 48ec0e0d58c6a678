#pragma once

// A UDP session that the simulated camera ends, with RTCP BYE or by closing its RTSP connections:
// the cases the audio and the video channel tests share. Only for tests that link `camsim`.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "camsim/camera.h"

namespace tessarine::test {

struct SessionEndCase {
    const char* name;
    void (camsim::Camera::*end)();
};

inline void PrintTo(const SessionEndCase& c, std::ostream* os) {
    *os << c.name;
}

inline const SessionEndCase kSessionEndCases[] = {
    {"RtcpBye", &camsim::Camera::SendBye},
    {"ClosedRtspConnection", &camsim::Camera::CloseConnections},
};

inline std::string SessionEndCaseName(const ::testing::TestParamInfo<SessionEndCase>& info) {
    return info.param.name;
}

inline long CountPlays(const std::vector<camsim::RtspRequest>& log) {
    return std::count_if(log.begin(), log.end(), [](const auto& r) { return r.method == "PLAY"; });
}

}  // namespace tessarine::test
