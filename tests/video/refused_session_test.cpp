// A device that refuses the video session (a wrong RTSP password, an encoding the driver cannot
// read, an error status at DESCRIBE, SETUP or PLAY, a connection closed before any frame) is
// asked again only after the time-out, over UDP and interleaved: cameras lock an account after a
// few failed logins.
//
// With TESSARINE_MEASURE_LIBRARY (a built libtessarine.so) and TESSARINE_MEASURE_SECONDS set,
// the DISABLED_ test prints the DESCRIBE requests and failed logins per minute of that library
// for the case its filter picks.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <thread>

#include "channel_host.h"
#include "scripted_camera.h"
#include "support/host_dir.h"
#include "support/refused_sessions.h"

namespace tessarine::test {
namespace {

using Camera = ScriptedCamera;
using Case = RefusalCase<Camera>;

const std::vector<Refusal<Camera>>& VideoRefusals() {
    static const auto refusals =
        Refusals<Camera>("m=video 0 RTP/AVP 96\r\na=rtpmap:96 H263-1998/90000\r\na=control:trackID=1\r\n");
    return refusals;
}

// Runs video input 0 of `library` against a device that refuses its session as the case says, for
// `window` after its first attempt.
RefusalCounts RunRefused(const DriverLibrary& library, const Case& c, std::chrono::milliseconds window) {
    UseTransport(c.interleaved);
    Camera camera(kH264);
    c.refusal->refuse(camera);
    ChannelHost host(library);
    host.Configure(ip::kStreamTypeH264, camera.http.Port(), camera.rtsp.Port(), "1;/video.mjpg;live.sdp");
    EXPECT_TRUE(host.Open());
    EXPECT_TRUE(host.Start());
    const RefusalCounts counts = CountAttempts(camera, *c.refusal, window);
    EXPECT_TRUE(host.Stop());
    EXPECT_EQ(host.sink.FrameCount(), 0u);
    return counts;
}

class VideoRefusedSession : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override { ASSERT_TRUE(library.Loaded()) << library.Error(); }
    DriverLibrary library;
};

// The data time-out is 10 s: within 4 s of the first attempt there is no second one.
TEST_P(VideoRefusedSession, IsNotAskedAgainBeforeTheTimeout) {
    const RefusalCounts counts = RunRefused(library, GetParam(), std::chrono::seconds(4));
    EXPECT_EQ(counts.describes, GetParam().refusal->describes);
    EXPECT_EQ(counts.failedLogins, GetParam().refusal->failedLogins);
}

TEST_P(VideoRefusedSession, DISABLED_MeasureRequestsPerMinute) {
    MeasureRequestsPerMinute(
        "video " + CaseName(GetParam()),
        [&](const DriverLibrary& measured, auto window) { return RunRefused(measured, GetParam(), window); });
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoRefusedSession, ::testing::ValuesIn(RefusalCases(VideoRefusals())),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace
}  // namespace tessarine::test
