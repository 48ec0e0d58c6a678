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

namespace tessarine::test {
namespace {

using Request = ScriptedRtspServer::Request;
using Reply = ScriptedRtspServer::Reply;

struct Refusal {
    const char* name;
    void (*refuse)(ScriptedAudioCamera& camera);
    // What one attempt asks: DESCRIBE requests, and logins refused (RTSP and CGI).
    size_t describes = 1;
    size_t failedLogins = 0;
};

const Refusal kRefusals[] = {
    {"WrongRtspPassword",
     [](ScriptedAudioCamera& c) {
         c.rtsp.On("DESCRIBE", [](const Request& r) {
             return ScriptedRtspServer::Status(r, 401, "Unauthorized",
                                               "WWW-Authenticate: Basic realm=\"cam\"\r\n");
         });
     },
     2, 1},
    // The same wrong password for CGI and RTSP: the configuration fails before any DESCRIBE. Each
    // CGI request answers the challenge once.
    {"WrongPassword",
     [](ScriptedAudioCamera& c) {
         c.http.SetDefault([](ScriptedHttpServer::Exchange& e) {
             e.Send(ScriptedHttpServer::Reply(401, "Unauthorized", {"WWW-Authenticate: Basic realm=\"cam\""},
                                              ""));
         });
     },
     0, 2},
    {"UnknownEncoding",
     [](ScriptedAudioCamera& c) {
         c.rtsp.On("DESCRIBE", [&c](const Request& r) {
             return ScriptedRtspServer::Ok(
                 r, "Content-Base: " + c.rtsp.BaseUrl("live.sdp/") + "\r\nContent-Type: application/sdp\r\n",
                 "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=S\r\nt=0 0\r\n"
                 "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000\r\n"
                 "a=control:trackID=2\r\n");
         });
     }},
    {"DescribeNotFound",
     [](ScriptedAudioCamera& c) {
         c.rtsp.On("DESCRIBE",
                   [](const Request& r) { return ScriptedRtspServer::Status(r, 404, "Not Found"); });
     }},
    {"SetupUnsupportedTransport",
     [](ScriptedAudioCamera& c) {
         c.rtsp.On("SETUP", [](const Request& r) {
             return ScriptedRtspServer::Status(r, 461, "Unsupported Transport");
         });
     }},
    {"PlayServerError",
     [](ScriptedAudioCamera& c) {
         c.rtsp.On("PLAY", [](const Request& r) {
             return ScriptedRtspServer::Status(r, 500, "Internal Server Error");
         });
     }},
    {"ClosedBeforeAnyFrame",
     [](ScriptedAudioCamera& c) {
         c.rtsp.On("PLAY", [](const Request& r) {
             Reply reply = ScriptedRtspServer::Ok(r, "Session: 4711\r\n");
             reply.closeAfter = true;
             return reply;
         });
     }},
};

struct RefusalCase {
    const Refusal* refusal;
    bool interleaved;
};

std::vector<RefusalCase> AllCases() {
    std::vector<RefusalCase> cases;
    for (const bool interleaved : {false, true})
        for (const Refusal& r : kRefusals)
            cases.push_back({&r, interleaved});
    return cases;
}

std::string CaseName(const RefusalCase& c) {
    return std::string(c.refusal->name) + (c.interleaved ? "Interleaved" : "OverUdp");
}

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << CaseName(c);
}

const AudioFixture& Pcmu() {
    for (const AudioFixture& fixture : kAudioFixtures)
        if (std::string(fixture.name) == "pcmu")
            return fixture;
    throw std::runtime_error("no pcmu fixture");
}

struct Counts {
    size_t describes = 0;
    size_t failedLogins = 0;  // DESCRIBEs and CGI requests that carried a login the device refused
};

// Runs one audio channel of `library` against a device that refuses its session as the case says,
// for `window` after its first DESCRIBE (its first CGI request when it refuses those).
Counts RunRefused(const DriverLibrary& library, const RefusalCase& c, std::chrono::milliseconds window) {
    const std::string hostDir = UseHostDirectory();
    std::ofstream(hostDir + "Tessarine.xml")
        << "<Configuration><Default>" << (c.interleaved ? "<RTPMode>RTPOVERRTSP</RTPMode>" : "")
        << "</Default></Configuration>";
    ScriptedAudioCamera camera(Pcmu());
    camera.SetParams("audioin_c0_mute='0'\r\naudioin_c0_s0_codectype='g711'\r\n");
    c.refusal->refuse(camera);
    AudioHost host(library);
    host.Configure(camera.http.Port(), "g711");
    EXPECT_TRUE(host.Open());
    EXPECT_TRUE(host.Start());
    EXPECT_TRUE(c.refusal->describes ? camera.rtsp.WaitFor("DESCRIBE", 1) : camera.http.WaitForRequests(1));
    std::this_thread::sleep_for(window);
    Counts counts;
    for (const Request& r : camera.rtsp.Requests("DESCRIBE")) {
        ++counts.describes;
        counts.failedLogins += c.refusal->failedLogins && !r.Header("Authorization").empty();
    }
    if (!c.refusal->describes)
        for (const HttpRequestRecord& r : camera.http.Requests())
            counts.failedLogins += r.HasHeader("Authorization");
    EXPECT_TRUE(host.Stop());
    EXPECT_EQ(host.sink.FrameCount(), 0u);
    return counts;
}

class AudioRefusedSession : public ::testing::TestWithParam<RefusalCase> {
  protected:
    void SetUp() override { ASSERT_TRUE(library.Loaded()) << library.Error(); }
    DriverLibrary library;
};

// The device time-out is 10 s: within 4 s of the first attempt there is no second one.
TEST_P(AudioRefusedSession, IsNotAskedAgainBeforeTheDeviceTimeout) {
    const Counts counts = RunRefused(library, GetParam(), std::chrono::seconds(4));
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
    const char* path = std::getenv("TESSARINE_MEASURE_LIBRARY");
    const char* seconds = std::getenv("TESSARINE_MEASURE_SECONDS");
    if (!path || !seconds)
        GTEST_SKIP() << "TESSARINE_MEASURE_LIBRARY and TESSARINE_MEASURE_SECONDS";
    DriverLibrary measured(path);
    ASSERT_TRUE(measured.Loaded()) << measured.Error();
    const double minutes = std::atof(seconds) / 60;
    const Counts counts = RunRefused(measured, GetParam(),
                                     std::chrono::milliseconds(static_cast<int>(std::atof(seconds) * 1000)));
    std::printf("audio %s: %.1f DESCRIBE/min, %.1f failed logins/min\n", CaseName(GetParam()).c_str(),
                counts.describes / minutes, counts.failedLogins / minutes);
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioRefusedSession, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace
}  // namespace tessarine::test
