// When the RTSP side of a stream fails, the host learns why: the request and the device's status
// line (or that the RTSP port does not answer) reach its log once per change of cause, at a level
// hosts show, without the login; retries with the same cause stay quiet.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "channel_host.h"
#include "scripted_camera.h"
#include "support/host_dir.h"

namespace tessarine::test {
namespace {

constexpr const char* kPrefix = "velmora::CBaseRTSPChannel::ReportSessionFailure: RTSP session with device ";

struct FailureCase {
    const char* name;
    const char* method;
    int status;
    const char* reason;
    const char* cause;  // after the device name and ": "
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class RtspFailureLog : public ::testing::TestWithParam<FailureCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(library.Loaded()) << library.Error();
        hostDir = UseHostDirectory();
    }
    DriverLibrary library;
    std::string hostDir;
};

TEST_P(RtspFailureLog, TheStatusLineReachesTheHostOnce) {
    const FailureCase& c = GetParam();
    ScriptedCamera camera(kH264);
    camera.rtsp.On(c.method, [&](const ScriptedRtspServer::Request& r) {
        return ScriptedRtspServer::Status(r, c.status, c.reason);
    });
    ChannelHost host(library);
    host.Configure(ip::kStreamTypeH264, camera.http.Port(), camera.rtsp.Port(), "1;/video.mjpg;live.sdp");
    host.params.connection.password = "s3cr3t-pw";
    ASSERT_TRUE(host.Open());
    ASSERT_TRUE(host.Start());
    const std::string device = "127.0.0.1:" + std::to_string(camera.http.Port());
    const std::string expected =
        std::string(kPrefix) + device + " failed: " + c.method + " " +
        camera.rtsp.BaseUrl(std::string(c.method) == "SETUP" ? "live.sdp/trackID=1" : "live.sdp") +
        " answered \"" + c.cause + "\"";
    EXPECT_TRUE(host.log.WaitFor(expected, 2)) << expected;
    // The channel keeps trying; the same cause is not logged again.
    EXPECT_TRUE(camera.rtsp.WaitFor("DESCRIBE", 2, std::chrono::seconds(30)));
    EXPECT_TRUE(host.Stop());
    EXPECT_EQ(host.log.Count(kPrefix), 1u);
    EXPECT_EQ(host.log.Count("s3cr3t-pw"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, RtspFailureLog,
    ::testing::Values(FailureCase{"WrongPath", "DESCRIBE", 404, "Not Found", "RTSP/1.0 404 Not Found"},
                      FailureCase{"WrongPassword", "DESCRIBE", 401, "Unauthorized",
                                  "RTSP/1.0 401 Unauthorized"},
                      FailureCase{"UnsupportedTransport", "SETUP", 461, "Unsupported Transport",
                                  "RTSP/1.0 461 Unsupported Transport"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtspFailureLog, AClosedRtspPortIsNamed) {
    ScriptedCamera camera(kH264);
    ChannelHost host(library);
    uint16_t closed = 0;
    {
        ScriptedRtspServer gone;
        closed = gone.Port();
    }
    host.Configure(ip::kStreamTypeH264, camera.http.Port(), closed, "1;/video.mjpg;live.sdp");
    ASSERT_TRUE(host.Open());
    ASSERT_TRUE(host.Start());
    const std::string expected =
        std::string(kPrefix) + "127.0.0.1:" + std::to_string(camera.http.Port()) +
        " failed: no connection to the RTSP port 127.0.0.1:" + std::to_string(closed);
    EXPECT_TRUE(host.log.WaitFor(expected, 2)) << expected;
    EXPECT_TRUE(host.Stop());
}

// A device that refuses every stream configuration never gets to RTSP: the host learns that, with
// the last request, once.
TEST_F(RtspFailureLog, ARefusedStreamConfigurationIsNamed) {
    ScriptedCamera camera(kH264);
    camera.SetConfigReply("videoin_c0_s0_codectype='ERR_INVALID'\r\n");
    ChannelHost host(library);
    host.Configure(ip::kStreamTypeH264, camera.http.Port(), camera.rtsp.Port(), "1;/video.mjpg;live.sdp");
    ASSERT_TRUE(host.Open());
    ASSERT_TRUE(host.Start());
    const std::string expected = std::string(kPrefix) + "127.0.0.1:" + std::to_string(camera.http.Port()) +
                                 " failed: the device refused the stream configuration ";
    EXPECT_TRUE(host.log.WaitFor(expected, 2)) << expected;
    EXPECT_TRUE(host.Stop());
    EXPECT_EQ(host.log.Count(kPrefix), 1u);
    EXPECT_TRUE(camera.rtsp.Requests("DESCRIBE").empty());
}

}  // namespace
}  // namespace tessarine::test
