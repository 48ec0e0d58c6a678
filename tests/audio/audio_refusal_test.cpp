// A device that refuses the audio session (a wrong RTSP password, an encoding the driver cannot
// read, an error status at DESCRIBE, SETUP or PLAY, a connection closed before any frame) is
// asked again only after the device time-out, over UDP and interleaved: cameras lock an account
// after a few failed logins. A session that delivered frames and then ended is set up again at
// once.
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

#include "audio/audio_host.h"
#include "audio/scripted_audio_camera.h"
#include "support/host_dir.h"
#include "support/refused_sessions.h"

namespace tessarine::test {
namespace {

using Camera = ScriptedAudioCamera;
using Case = RefusalCase<Camera>;

const std::vector<Refusal<Camera>>& AudioRefusals() {
    static const auto refusals =
        Refusals<Camera>("m=audio 0 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000\r\na=control:trackID=2\r\n");
    return refusals;
}

const AudioFixture& Pcmu() {
    for (const AudioFixture& fixture : kAudioFixtures)
        if (std::string(fixture.name) == "pcmu")
            return fixture;
    throw std::runtime_error("no pcmu fixture");
}

// Runs one audio channel of `library` against a device that refuses its session as the case says,
// for `window` after its first attempt.
RefusalCounts RunRefused(const DriverLibrary& library, const Case& c, std::chrono::milliseconds window) {
    UseTransport(c.interleaved);
    Camera camera(Pcmu());
    camera.SetParams("audioin_c0_mute='0'\r\naudioin_c0_s0_codectype='g711'\r\n");
    c.refusal->refuse(camera);
    AudioHost host(library);
    host.Configure(camera.http.Port(), "g711");
    EXPECT_TRUE(host.Open());
    EXPECT_TRUE(host.Start());
    const RefusalCounts counts = CountAttempts(camera, *c.refusal, window);
    EXPECT_TRUE(host.Stop());
    EXPECT_EQ(host.sink.FrameCount(), 0u);
    return counts;
}

class AudioRefusedSession : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override { ASSERT_TRUE(library.Loaded()) << library.Error(); }
    DriverLibrary library;
};

// The device time-out is 10 s: within 4 s of the first attempt there is no second one.
TEST_P(AudioRefusedSession, IsNotAskedAgainBeforeTheDeviceTimeout) {
    const RefusalCounts counts = RunRefused(library, GetParam(), std::chrono::seconds(4));
    EXPECT_EQ(counts.describes, GetParam().refusal->describes);
    EXPECT_EQ(counts.failedLogins, GetParam().refusal->failedLogins);
}

// The other side: a UDP session that brought frames and then lost its connection is set up again
// at once, well before the device time-out (10 s after the last frame) would restart it.
TEST(AudioEndedSession, ThatDeliveredFramesStartsAgainAtOnce) {
    DriverLibrary library;
    ASSERT_TRUE(library.Loaded()) << library.Error();
    UseHostDirectory();
    ScriptedAudioCamera camera(Pcmu());
    camera.SetParams("audioin_c0_mute='0'\r\naudioin_c0_s0_codectype='g711'\r\n");
    AudioHost host(library);
    host.Configure(camera.http.Port(), "g711");
    ASSERT_TRUE(host.Open());
    ASSERT_TRUE(host.Start());
    ASSERT_TRUE(host.sink.WaitForFrames(5)) << host.sink.FrameCount();
    camera.Pause();
    camera.rtsp.CloseConnection();
    EXPECT_TRUE(camera.rtsp.WaitFor("DESCRIBE", 2, std::chrono::seconds(8)));
    EXPECT_TRUE(host.Stop());
}

TEST_P(AudioRefusedSession, DISABLED_MeasureRequestsPerMinute) {
    MeasureRequestsPerMinute(
        "audio " + CaseName(GetParam()),
        [&](const DriverLibrary& measured, auto window) { return RunRefused(measured, GetParam(), window); });
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioRefusedSession, ::testing::ValuesIn(RefusalCases(AudioRefusals())),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace
}  // namespace tessarine::test
