// The fault knobs of the simulated device, turned while it runs, seen from the wire: RTP and RTCP through
// a bare interleaved RTSP client, HTTP through curl.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "camsim/camera.h"
#include "rtsp_test_client.h"
#include "tool_runner.h"

namespace tessarine::camsim {
namespace {

using test::Capture;
using test::Quote;
using test::RtspTestClient;
using test::RunTool;

size_t AtLeast(size_t n, const Capture& c) {
    return c.rtpSequence.size() >= n;
}
bool Has(const std::vector<int>& v, int x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

class CamsimFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(cam.Start(&error)) << error;
        cam.SetParam("videoin_c0_s0_resolution", "176x144");
    }

    // A client playing stream 0 interleaved, with its first packets already in.
    void Play(RtspTestClient& client) {
        ASSERT_TRUE(client.Connect(cam.RtspPort()));
        std::string error;
        ASSERT_TRUE(client.Play(cam.RtspUrl("live.sdp"), error)) << error;
        auto first = client.Read(10000, [](const Capture& c) { return AtLeast(5, c); });
        ASSERT_GE(first.rtpSequence.size(), 5u);
    }

    std::string CurlStatus(const std::string& path, const std::string& options = "") {
        return RunTool("curl -s -o /dev/null -u root:camsim -w '%{http_code}' " + options + " " +
                       Quote(cam.HttpUrl(path)))
            .output;
    }

    Camera cam{test::OpenRtsp()};
};

TEST_F(CamsimFaults, StoppedMediaSendsNoRtpUntilResumed) {
    RtspTestClient client;
    Play(client);
    cam.StopMedia(true);
    client.Read(300);  // what was already on its way
    EXPECT_TRUE(client.Read(1000).rtpSequence.empty());
    cam.StopMedia(false);
    EXPECT_GE(client.Read(10000, [](const Capture& c) { return AtLeast(5, c); }).rtpSequence.size(), 5u);
}

TEST_F(CamsimFaults, SenderReportsArriveAndByeEndsTheStream) {
    RtspTestClient client;
    Play(client);
    auto reports = client.Read(15000, [](const Capture& c) { return Has(c.rtcpTypes, 200); });
    EXPECT_TRUE(Has(reports.rtcpTypes, 200));
    cam.SendBye();
    auto bye = client.Read(10000, [](const Capture& c) { return Has(c.rtcpTypes, 203); });
    EXPECT_TRUE(Has(bye.rtcpTypes, 203));
}

TEST_F(CamsimFaults, DroppedPacketsLeaveGapsInTheSequence) {
    cam.SetDropShare(0.3);
    RtspTestClient client;
    Play(client);
    auto c = client.Read(20000, [](const Capture& c) { return AtLeast(150, c); });
    ASSERT_GE(c.rtpSequence.size(), 150u);
    unsigned missing = 0;
    for (size_t i = 1; i < c.rtpSequence.size(); ++i) {
        missing += static_cast<uint16_t>(c.rtpSequence[i] - c.rtpSequence[i - 1] - 1);
    }
    EXPECT_GT(missing, 10u);
}

// The encoder puts an access unit delimiter in a packet of its own before every picture: dropping
// them all leaves one-packet gaps, one per picture, and nothing else.
TEST_F(CamsimFaults, DroppingByNalTypeTakesOnlyThosePackets) {
    cam.SetDropShare(1.0, 9);
    RtspTestClient client;
    Play(client);
    auto c = client.Read(20000, [](const Capture& c) { return AtLeast(150, c); });
    ASSERT_GE(c.rtpSequence.size(), 150u);
    unsigned gaps = 0;
    for (size_t i = 1; i < c.rtpSequence.size(); ++i) {
        const uint16_t missing = static_cast<uint16_t>(c.rtpSequence[i] - c.rtpSequence[i - 1] - 1);
        EXPECT_LE(missing, 1u) << "at packet " << i;
        gaps += missing;
    }
    EXPECT_GT(gaps, 20u);
}

TEST_F(CamsimFaults, ReorderedPacketsArriveAfterTheirSuccessor) {
    cam.SetReorderShare(0.2);
    RtspTestClient client;
    Play(client);
    auto c = client.Read(20000, [](const Capture& c) { return AtLeast(150, c); });
    ASSERT_GE(c.rtpSequence.size(), 150u);
    unsigned late = 0;
    for (size_t i = 1; i < c.rtpSequence.size(); ++i) {
        if (static_cast<int16_t>(c.rtpSequence[i] - c.rtpSequence[i - 1]) < 0)
            ++late;
    }
    EXPECT_GT(late, 0u);
    std::vector<uint16_t> sorted = c.rtpSequence;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());  // nothing twice
}

TEST_F(CamsimFaults, StrayPacketsReachThePortFromTheGivenSource) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ASSERT_TRUE(cam.SendStray(ntohs(addr.sin_port), 3, 100, "127.0.0.2"));
    for (int i = 0; i < 3; ++i) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        unsigned char buf[2048];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ASSERT_EQ(::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen), 100);
        EXPECT_EQ(ntohl(from.sin_addr.s_addr), 0x7f000002u);
        EXPECT_EQ(buf[0], 0x80);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 8, 4), "STRY");
    }
    ::close(fd);
    EXPECT_FALSE(cam.SendStray(9, 1, 100, "10.0.0.1"));  // loopback sources only
}

TEST_F(CamsimFaults, RefusedLoginsGet401OnBothServers) {
    cam.RefuseLogins(true);
    EXPECT_EQ(CurlStatus("/cgi-bin/admin/getparam.cgi?system"), "401");
    RtspTestClient client;
    ASSERT_TRUE(client.Connect(cam.RtspPort()));
    std::string reply;
    EXPECT_EQ(client.Request("DESCRIBE", cam.RtspUrl("live.sdp"), "", reply), 401);
    cam.RefuseLogins(false);
    EXPECT_EQ(CurlStatus("/cgi-bin/admin/getparam.cgi?system"), "200");
    RtspTestClient again;
    ASSERT_TRUE(again.Connect(cam.RtspPort()));
    EXPECT_EQ(again.Request("DESCRIBE", cam.RtspUrl("live.sdp"), "", reply), 200);
}

TEST_F(CamsimFaults, SlowAnswersComeAfterTheDelay) {
    cam.SetHttpDelay(700);
    const auto seconds = RunTool("curl -s -o /dev/null -u root:camsim -w '%{time_total}' " +
                                 Quote(cam.HttpUrl("/cgi-bin/admin/getparam.cgi?system")))
                             .output;
    EXPECT_GE(std::stod(seconds), 0.7);
    cam.SetHttpDelay(0);
    cam.SetRtspDelay(700);
    RtspTestClient client;
    ASSERT_TRUE(client.Connect(cam.RtspPort()));
    std::string reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Request("OPTIONS", cam.RtspUrl("live.sdp"), "", reply), 200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
}

TEST_F(CamsimFaults, WithheldAnswersComeWhenTheKnobIsTurnedBack) {
    cam.SetHttpSilent(true);
    EXPECT_EQ(
        RunTool("curl -s -u root:camsim --max-time 1 " + Quote(cam.HttpUrl("/cgi-bin/admin/getparam.cgi")))
            .exitCode,
        28);  // curl's time-out
    cam.SetHttpSilent(false);
    EXPECT_EQ(CurlStatus("/cgi-bin/admin/getparam.cgi?system"), "200");

    cam.SetRtspSilent(true);
    RtspTestClient client;
    ASSERT_TRUE(client.Connect(cam.RtspPort()));
    std::atomic<int> status{-1};
    std::thread held([&] {
        std::string reply;
        status = client.Request("OPTIONS", cam.RtspUrl("live.sdp"), "", reply);
    });
    EXPECT_FALSE(
        cam.WaitForRtspRequests([](const auto& log) { return !log.empty(); }, std::chrono::seconds(1)));
    EXPECT_EQ(status.load(), -1);
    cam.SetRtspSilent(false);
    held.join();
    EXPECT_EQ(status.load(), 200);
}

TEST_F(CamsimFaults, ForcedStatusAnswersEveryHttpRequest) {
    cam.SetCgiStatus(503);
    EXPECT_EQ(CurlStatus("/cgi-bin/admin/getparam.cgi?system"), "503");
    cam.SetCgiStatus(0);
    EXPECT_EQ(CurlStatus("/cgi-bin/admin/getparam.cgi?system"), "200");
}

TEST_F(CamsimFaults, ClosedConnectionsEndRtspAndPictureStreams) {
    RtspTestClient client;
    Play(client);
    cam.SetParam("videoin_c0_s0_codectype", "mjpeg");
    auto stream = std::async(std::launch::async, [&] {
        return RunTool("curl -s -o /dev/null -u root:camsim " + Quote(cam.HttpUrl("/video.mjpg")), 30);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (cam.Stats().httpStreams == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(cam.Stats().httpStreams, 1u);
    cam.CloseConnections();
    EXPECT_TRUE(client.Read(10000, [](const Capture&) { return false; }).closed);
    const auto result = stream.get();
    EXPECT_NE(result.exitCode, 124) << "the picture stream did not end";
}

TEST_F(CamsimFaults, RestartGoesDownAndComesBackOnTheSamePorts) {
    const uint16_t http = cam.HttpPort(), rtsp = cam.RtspPort();
    cam.SetParam("system_hostname", "kept");
    auto restart = std::async(std::launch::async, [&] { return cam.Restart(2000); });
    bool sawDown = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!sawDown && std::chrono::steady_clock::now() < deadline) {
        sawDown = RunTool("curl -s -o /dev/null -u root:camsim " +
                          Quote(cam.HttpUrl("/cgi-bin/admin/getparam.cgi")))
                      .exitCode == 7;  // connection refused
    }
    EXPECT_TRUE(sawDown);
    EXPECT_TRUE(restart.get());
    EXPECT_EQ(cam.HttpPort(), http);
    EXPECT_EQ(cam.RtspPort(), rtsp);
    EXPECT_EQ(CurlStatus("/cgi-bin/admin/getparam.cgi?system"), "200");
    EXPECT_EQ(cam.Param("system_hostname"), "kept");
    RtspTestClient client;
    Play(client);
}

TEST_F(CamsimFaults, ControlLanguageTurnsTheKnobsAndReadsTheDevice) {
    struct Case {
        const char* command;
        const char* reply;
    };
    const Case cases[] = {
        {"get videoin_c0_s0_codectype", "OK h264"},
        {"set system_hostname Back Door", "OK"},
        {"get system_hostname", "OK Back Door"},
        {"get no_such_name", "ERR unknown parameter no_such_name"},
        {"params network_rtsp_s1_access", "OK network_rtsp_s1_accessname='live2.sdp'"},
        {"input 1 on", "OK"},
        {"input 7 on", "ERR usage: input N on|off"},
        {"output 0", "OK 0"},
        {"drop 0.5 nal=40", "ERR usage: drop SHARE (0..1) [nal=TYPE (0..31)]"},
        {"drop 2", "ERR usage: drop SHARE (0..1) [nal=TYPE (0..31)]"},
        {"drop 0.25 nal=9", "OK"},
        {"reorder 0.1", "OK"},
        {"media off", "OK"},
        {"logins refuse", "OK"},
        {"delay http 10", "OK"},
        {"silent rtsp off", "OK"},
        {"status 503", "OK"},
        {"status 42", "ERR usage: status CODE (0: normal)"},
        {"frobnicate", "ERR unknown command 'frobnicate' (try help)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cam.Execute(c.command), c.reply) << c.command;
    EXPECT_EQ(cam.Param("status_di_i1"), "1");
    EXPECT_DOUBLE_EQ(cam.FaultKnobs().dropShare.load(), 0.25);
    EXPECT_EQ(cam.FaultKnobs().dropNalType.load(), 9);
    EXPECT_TRUE(cam.FaultKnobs().mediaStopped.load());
    EXPECT_TRUE(cam.FaultKnobs().refuseLogins.load());
    EXPECT_EQ(cam.FaultKnobs().httpDelayMs.load(), 10u);
    EXPECT_EQ(cam.FaultKnobs().cgiStatus.load(), 503);
    EXPECT_EQ(cam.Execute("ports"), "OK http=" + std::to_string(cam.HttpPort()) +
                                        " rtsp=" + std::to_string(cam.RtspPort()) + " https=0");
}

TEST_F(CamsimFaults, HelpListsTheCommandTableAndQuitIsLeftToTheProgram) {
    EXPECT_EQ(cam.Execute("help"),
              "OK commands: ports | get NAME | set NAME VALUE | params [PREFIX] | requests [clear] | "
              "rtsp-requests [clear] | input N on|off | output N | ptz [CHANNEL] | media on|off | "
              "drop SHARE [nal=TYPE] | reorder SHARE | bye | stray PORT [COUNT] [SIZE] [SOURCE] | "
              "logins refuse|accept | delay http|rtsp MS | silent http|rtsp on|off | status CODE | close | "
              "restart [MS] | stats | quit");
    EXPECT_EQ(cam.Execute("quit"), "ERR unknown command 'quit' (try help)");
    EXPECT_EQ(cam.Execute(""), "ERR empty command");
}

TEST(CamsimProgram, HelpNamesEveryProfileAndEveryCommand) {
    const auto r = RunTool(std::string(CAMSIM_PROGRAM) + " --help", 30);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const ProfileSummary& profile : ProfileSummaries()) {
        EXPECT_NE(r.output.find("\n  " + profile.name + "  "), std::string::npos) << profile.name << "\n"
                                                                                  << r.output;
        EXPECT_NE(r.output.find(profile.description), std::string::npos) << profile.name;
    }
    for (const ControlCommand& command : ControlCommands()) {
        const std::string usage =
            *command.arguments ? std::string(command.name) + " " + command.arguments : command.name;
        EXPECT_NE(r.output.find("\n  " + usage + "  "), std::string::npos) << usage << "\n" << r.output;
        EXPECT_NE(r.output.find(command.description), std::string::npos) << command.name;
    }
}

TEST(CamsimProgram, ServesUntilQuitAndTakesCommandsOnStdinAndTheControlPort) {
    const char* script = R"(set -e
exec 3> >("$CAMSIM" --profile ip7135 --control-port 0 > "$OUT" 2>&1)
for i in $(seq 100); do grep -q 'camsim ready' "$OUT" && break; sleep 0.1; done
control=$(sed -n 's/.* control=127.0.0.1:\([0-9]*\).*/\1/p' "$OUT")
http=$(sed -n 's/.* http=127.0.0.1:\([0-9]*\).*/\1/p' "$OUT")
exec 4<>/dev/tcp/127.0.0.1/$control
echo 'get video.resolution' >&4
read -r reply <&4
echo "control: $reply"
echo 'set video.resolution 640x480' >&3
for i in $(seq 50); do grep -q '^OK$' "$OUT" && break; sleep 0.1; done
curl -s -u root:camsim "http://127.0.0.1:$http/cgi-bin/admin/getparam.cgi?video.resolution"
echo quit >&3
exec 3>&-
for i in $(seq 100); do grep -q 'OK bye' "$OUT" && break; sleep 0.1; done
cat "$OUT"
)";
    char dir[] = "/tmp/camsim-program-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string out = std::string(dir) + "/out";
    const auto r = RunTool("env CAMSIM=" CAMSIM_PROGRAM " OUT=" + out + " bash -c " + Quote(script), 60);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("control: OK 320x240"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("video.resolution=640x480\r\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("camsim ready profile=ip7135 model=IP7135 http=127.0.0.1:"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("OK bye"), std::string::npos) << r.output;
    RunTool("rm -rf " + std::string(dir));
}

}  // namespace
}  // namespace tessarine::camsim
