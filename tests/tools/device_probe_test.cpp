#include "device_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/scripted_http_server.h"

namespace tessarine::tool {
namespace {

using test::ScriptedHttpServer;
using namespace std::chrono_literals;

// A name is labels joined by single dots, with hyphens inside a label but not at its ends.
// Anything that belongs to a larger URL, such as a user, a port, a path or a bracketed IPv6
// address, is refused.
TEST(HostNames, HostNamesAndIpv4AddressesOnly) {
    for (const char* good : {"127.0.0.1", "cam1", "cam-1.example.org", "A.b9"})
        EXPECT_TRUE(IsValidHostName(good)) << good;
    for (const char* bad : {"", "cam 1", "cam/x", "user@cam", "cam:80", "-cam", "cam-", "a..b", ".cam",
                            "[::1]", "cam?x", "cam#x"})
        EXPECT_FALSE(IsValidHostName(bad)) << bad;
    // A DNS label holds at most 63 characters, so 64 is the shortest label that is too long.
    EXPECT_FALSE(IsValidHostName(std::string(64, 'a')));
}

// The key must begin a line and be followed by '='. With "xsystem_info_modelname" or a bare key
// the result is empty. The value comes from the device, so control characters are dropped (the
// escape byte goes, the printable "[2J" stays) and 200 characters are cut to 64.
TEST(ParamReplyValue, TakesTheValueWithoutQuotes) {
    EXPECT_EQ(ParamReplyValue("system_info_modelname='IP8161'\r\n", "system_info_modelname"), "IP8161");
    EXPECT_EQ(ParamReplyValue("a=1\r\nsystem_info_modelname=VS8102\r\n", "system_info_modelname"), "VS8102");
    EXPECT_EQ(ParamReplyValue("xsystem_info_modelname='no'", "system_info_modelname"), "");
    EXPECT_EQ(ParamReplyValue("system_info_modelname", "system_info_modelname"), "");
    EXPECT_EQ(ParamReplyValue("system_info_modelname='a\x1b[2Jb'", "system_info_modelname"), "a[2Jb");
    EXPECT_EQ(
        ParamReplyValue("system_info_modelname=" + std::string(200, 'M'), "system_info_modelname").size(),
        64u);
}

class DeviceProbe : public ::testing::Test {
  protected:
    ScriptedHttpServer server_;
};

TEST_F(DeviceProbe, AReachableDeviceReportsItsModel) {
    // The handler decides by the Authorization header alone, so the test holds whether the probe
    // sends its login at once or after a challenge.
    server_.SetDefault([](ScriptedHttpServer::Exchange& exchange) {
        const bool authorized = exchange.request.Header("Authorization") == "Basic cm9vdDpzZWNyZXQ=";
        exchange.Send(authorized ? ScriptedHttpServer::Reply(200, "OK", {"Content-Type: text/html"},
                                                             "system_info_modelname='IP8161'\r\n")
                                 : ScriptedHttpServer::Reply(401, "Unauthorized",
                                                             {"WWW-Authenticate: Basic realm=\"cam\""}));
    });
    const ProbeResult result = ProbeDevice("127.0.0.1", server_.Port(), "root", "secret", 10000);
    EXPECT_EQ(result.outcome, ProbeOutcome::Reachable) << result.message;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.model, "IP8161");
    ASSERT_FALSE(server_.Requests().empty());
    // The last request is the one that brought the 200; a 401 exchange may come before it.
    EXPECT_EQ(server_.Requests().back().target, kProbePath);
}

// The RTSP port comes from network_rtsp_port, or from the older models' network.rtspport when the
// device refuses the first name; a device that names neither gives none.
TEST_F(DeviceProbe, TheRtspPortComesFromEitherName) {
    struct Case {
        int currentStatus;
        const char* currentReply;
        const char* olderReply;
        std::optional<uint16_t> port;
    };
    const Case cases[] = {
        {200, "network_rtsp_port='8554'\r\n", "network.rtspport='9554'\r\n", 8554},
        {404, "", "network.rtspport='9554'\r\n", 9554},
        {200, "network_rtsp_port=''\r\n", "network.rtspport='9554'\r\n", 9554},
        {404, "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.currentStatus);
        server_.SetDefault([&](ScriptedHttpServer::Exchange& exchange) {
            const bool current = exchange.request.target.find("network_rtsp_port") != std::string::npos;
            const std::string body = current ? c.currentReply : c.olderReply;
            const int status = current ? c.currentStatus : (body.empty() ? 404 : 200);
            exchange.Send(ScriptedHttpServer::Reply(status, status == 200 ? "OK" : "Not Found",
                                                    {"Content-Type: text/html"}, body));
        });
        EXPECT_EQ(AskRtspPort("127.0.0.1", server_.Port(), "root", "secret", 10000, false), c.port);
    }
}

TEST_F(DeviceProbe, AWrongPasswordIsALoginFailure) {
    server_.SetDefault([](ScriptedHttpServer::Exchange& exchange) {
        exchange.Send(
            ScriptedHttpServer::Reply(401, "Unauthorized", {"WWW-Authenticate: Basic realm=\"cam\""}));
    });
    const ProbeResult result = ProbeDevice("127.0.0.1", server_.Port(), "root", "wrong", 10000);
    EXPECT_EQ(result.outcome, ProbeOutcome::LoginFailed);
    EXPECT_EQ(result.message, "wrong user name or password for 127.0.0.1:" + std::to_string(server_.Port()));
    EXPECT_EQ(result.message.find("wrong\n"), std::string::npos);
}

// A 404 still proves that something answers HTTP at the address, so the outcome is Reachable, with
// the status kept and the model empty.
TEST_F(DeviceProbe, AnyOtherStatusLeavesTheDeviceToTheDriver) {
    server_.SetDefault([](ScriptedHttpServer::Exchange& exchange) {
        exchange.Send(ScriptedHttpServer::Reply(404, "Not Found"));
    });
    const ProbeResult result = ProbeDevice("127.0.0.1", server_.Port(), "root", "x", 10000);
    EXPECT_EQ(result.outcome, ProbeOutcome::Reachable);
    EXPECT_EQ(result.status, 404);
    EXPECT_EQ(result.model, "");
}

TEST_F(DeviceProbe, APeerThatIsNotHttpIsUnreachable) {
    server_.SetDefault([](ScriptedHttpServer::Exchange& exchange) {
        // The bytes look like a status line but name another protocol. A connection alone is
        // therefore not enough to count as reachable.
        exchange.Send("RTSP/1.0 200 OK\r\n\r\n");
        exchange.CloseConnection();
    });
    const ProbeResult result = ProbeDevice("127.0.0.1", server_.Port(), "root", "x", 10000);
    EXPECT_EQ(result.outcome, ProbeOutcome::Unreachable);
    EXPECT_NE(result.message.find("does not answer HTTP"), std::string::npos) << result.message;
}

TEST_F(DeviceProbe, ASilentDeviceFailsWithinTheTimeout) {
    server_.SetDefault([](ScriptedHttpServer::Exchange& exchange) { exchange.WaitForStop(); });
    const auto start = std::chrono::steady_clock::now();
    const ProbeResult result = ProbeDevice("127.0.0.1", server_.Port(), "root", "x", 300);
    // The bound is far above the 300 ms timeout, so a loaded machine does not fail the test, while
    // a probe that waits without end does.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(result.outcome, ProbeOutcome::Unreachable);
    EXPECT_NE(result.message.find("no answer within 300 ms"), std::string::npos) << result.message;
}

// A device that answers a status and header lines, then dribbles a body that never ends.
struct SlowReplyCase {
    const char* name;
    std::vector<std::string> replies;  // in turn; the last one's body then dribbles without end
    ProbeOutcome outcome;
    long status;
    const char* model;
    const char* message;  // a part of it; "" for none
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const SlowReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class SlowReply : public DeviceProbe, public ::testing::WithParamInterface<SlowReplyCase> {};

TEST_P(SlowReply, WhatTheDeviceSaidDecides) {
    const SlowReplyCase& c = GetParam();
    // The initializer of last is evaluated outside the lambda, where reply still refers to the
    // vector's element, so comparing addresses finds the last one. The handler itself holds a copy
    // of the string.
    for (const std::string& reply : c.replies)
        server_.Then([reply, last = &reply == &c.replies.back()](ScriptedHttpServer::Exchange& exchange) {
            exchange.Send(reply);
            // One byte goes out every 100 ms until Send or Pause returns false. The line is never
            // quiet for long, so a limit on idle time would not end the probe; its limit has to
            // cover the whole exchange. In 1500 ms about 15 bytes arrive, far fewer than the
            // lengths the cases announce.
            while (last && exchange.Send("x") && exchange.Pause(100ms)) {
            }
        });
    // The 1500 here and the "1500 ms" in the expected messages of kSlowReplyCases must change
    // together.
    const ProbeResult result = ProbeDevice("127.0.0.1", server_.Port(), "root", "secret", 1500);
    EXPECT_EQ(result.outcome, c.outcome) << result.message;
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.model, c.model);
    if (*c.message)
        EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
    else
        EXPECT_EQ(result.message, "");
    // Each of these devices has sent a status line, so a message that it cannot be reached would
    // be untrue.
    EXPECT_EQ(result.message.find("cannot reach"), std::string::npos) << result.message;
}

// The length of 0 ends this reply at once, so the probe can go on to its login and meet the
// second, slow reply.
const char kChallenge[] =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n"
    "Content-Length: 0\r\n\r\n";

// The outcome depends on what is known when time runs out. A model line, a second 401 or a 404
// settles the matter without the end of the body. A 200 without a model is Incomplete, and so is a
// first 401 whose body does not end, because the login was never tried.
const SlowReplyCase kSlowReplyCases[] = {
    {"ModelThenEndlessBody",
     {kChallenge, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nsystem_info_modelname='IP8161'\r\n"},
     ProbeOutcome::Reachable,
     200,
     "IP8161",
     ""},
    {"OkWithADribbledBody",
     {kChallenge, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"},
     ProbeOutcome::Incomplete,
     200,
     "",
     "answered \"HTTP/1.1 200 OK\" but its body did not end within 1500 ms ("},
    {"OkWithHeadersThatNeverEnd",
     {kChallenge, "HTTP/1.1 200 OK\r\nX-Slow: "},
     ProbeOutcome::Incomplete,
     200,
     "",
     "answered \"HTTP/1.1 200 OK\" but its header lines did not end within 1500 ms"},
    {"ChallengeWithADribbledBody",
     {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\nContent-Length: 9999\r\n\r\n"},
     ProbeOutcome::Incomplete,
     401,
     "",
     "answered \"HTTP/1.1 401 Unauthorized\" but its body did not end within 1500 ms, so the login "
     "was not tried"},
    {"RefusedLoginWithAnEndlessBody",
     {kChallenge, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n"},
     ProbeOutcome::LoginFailed,
     401,
     "",
     "wrong user name or password"},
    {"NotFoundWithAnEndlessBody",
     {kChallenge, "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n"},
     ProbeOutcome::Reachable,
     404,
     "",
     ""},
};

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Each, SlowReply, ::testing::ValuesIn(kSlowReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceProbeWithoutServer, AClosedPortAndABadAddress) {
    const uint16_t port = ScriptedHttpServer::ClosedPort();
    ProbeResult result = ProbeDevice("127.0.0.1", port, "root", "x", 10000);
    EXPECT_EQ(result.outcome, ProbeOutcome::Unreachable);
    EXPECT_EQ(result.message, "cannot reach 127.0.0.1:" + std::to_string(port) + ": Connection refused");

    result = ProbeDevice("cam 1/x", 80, "root", "x", 10000);
    EXPECT_EQ(result.outcome, ProbeOutcome::BadAddress);
    EXPECT_EQ(result.message, "'cam 1/x' is not a host name or IPv4 address");
}

}  // namespace
}  // namespace tessarine::tool
