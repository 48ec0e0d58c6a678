#include "rtsp/rtsp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "rtsp/rtsp_authorization.h"
#include "support/fake_driver.h"
#include "support/inbox.h"
#include "support/scripted_rtsp_server.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Server = tessarine::test::ScriptedRtspServer;
using Request = Server::Request;
using tessarine::test::Inbox;
using tessarine::test::SimpleSdp;

// Records every callback. The two switches are read during the session, so set them before Start.
struct RecordingUser : IRTSPClientUser {
    Inbox<SESSION_DESCRIPTION> descriptions;
    Inbox<uint16_t> packets;
    Inbox<int> byes;
    Inbox<int> ended;
    bool acceptDescription = true;
    bool throwOnDescription = false;

    bool SdpInfoReceived(const SESSION_DESCRIPTION& d) override {
        // Recorded first, so a description that is then refused or answered with a throw can still
        // be seen.
        descriptions.Push(d);
        if (throwOnDescription)
            throw std::runtime_error("user");
        return acceptDescription;
    }
    void OnStreamPacket(const CRTPPacket& packet) override { packets.Push(packet.GetSequenceNumber()); }
    void OnRtcpBye() override { byes.Push(1); }
    void OnSessionEnded() override { ended.Push(1); }
};

class RtspClient : public ::testing::Test {
  protected:
    void SetUp() override {
        params.host = "127.0.0.1";
        params.port = server.Port();
        params.path = "/live.sdp";
        params.clientRtpPort = 5000;
        params.clientRtcpPort = 5001;
        params.user = "admin";
        params.password = "secret";
        // The default device accepts everything; a test replaces single handlers with another On
        // for the same method.
        server.On("DESCRIBE", [](const Request& r) {
            return Server::Ok(r, "Content-Type: application/sdp\r\n", SimpleSdp());
        });
        server.On("SETUP", [](const Request& r) {
            // The client must send back only the identifier: "4E2A1", without ";timeout=60".
            return Server::Ok(r,
                              "Transport: RTP/AVP;unicast;client_port=5000-5001;server_port=6000-6001\r\n"
                              "Session: 4E2A1;timeout=60\r\n");
        });
        server.On("PLAY", [](const Request& r) { return Server::Ok(r, "Session: 4E2A1\r\n"); });
    }
    // Also covers tests that an ASSERT leaves early: the session ends before the fixture's members
    // are destroyed.
    void TearDown() override { client.Stop(); }

    std::string Base() const { return server.BaseUrl(); }

    Server server;
    tessarine::test::FakeDriver driver;
    RecordingUser user;
    // Declared after server, driver and user, so it is destroyed before the objects it works with.
    CBaseRTSPClient client{&driver};
    RTSP_PARAMS params;
};

TEST_F(RtspClient, RunsAUdpSessionWithTheseExactRequests) {
    ASSERT_TRUE(client.Start(params, &user, kTransportUdp));
    ASSERT_TRUE(server.WaitFor("PLAY", 1));
    ASSERT_TRUE(user.descriptions.WaitFor(1));
    EXPECT_EQ(user.descriptions.Items()[0].video.control, "trackID=1");
    client.Stop();
    // The server handles its connection on its own, so the request is waited for even though Stop
    // has returned.
    ASSERT_TRUE(server.WaitFor("TEARDOWN", 1));
    ASSERT_TRUE(user.ended.WaitFor(1));

    // Base() ends in a slash, so the path goes on without its leading one.
    const std::string base = Base() + "live.sdp";
    const auto requests = server.Requests();
    // At least four, not exactly four: on a slow run a keep-alive OPTIONS may come between PLAY
    // and TEARDOWN. For the same reason the TEARDOWN is taken from the back and its CSeq from the
    // request itself.
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[0].text, "DESCRIBE " + base +
                                    " RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: Velmora\r\n"
                                    "Accept: application/sdp\r\n\r\n");
    EXPECT_EQ(requests[1].text, "SETUP " + base +
                                    "/trackID=1 RTSP/1.0\r\nCSeq: 2\r\nUser-Agent: Velmora\r\n"
                                    "Transport: RTP/AVP/UDP;unicast;client_port=5000-5001\r\n\r\n");
    EXPECT_EQ(requests[2].text, "PLAY " + base +
                                    " RTSP/1.0\r\nCSeq: 3\r\nUser-Agent: Velmora\r\n"
                                    "Session: 4E2A1\r\nRange: npt=0.000-\r\n\r\n");
    EXPECT_EQ(requests.back().text, "TEARDOWN " + base +
                                        " RTSP/1.0\r\nCSeq: " + std::to_string(requests.back().cseq) +
                                        "\r\nUser-Agent: Velmora\r\nSession: 4E2A1\r\n\r\n");
    EXPECT_EQ(user.ended.Size(), 1u);
}

TEST_F(RtspClient, CSeqFollowsTheDevice) {
    // Takes the request by value, so the number that the reply echoes can be changed.
    server.On("DESCRIBE", [](Request r) {
        r.cseq = 7;
        return Server::Ok(r, "", SimpleSdp());
    });
    ASSERT_TRUE(client.Start(params, &user, kTransportUdp));
    ASSERT_TRUE(server.WaitFor("SETUP", 1));
    // Counting goes on from the reply's 7, giving 8, and not from the client's own 1, which would
    // give 2.
    EXPECT_EQ(server.Requests("SETUP")[0].cseq, 8u);
}

TEST_F(RtspClient, DigestChallengeIsAnsweredOnceAndASecondOneFails) {
    // Challenges every DESCRIBE, including one that carries an answer.
    server.On("DESCRIBE", [](const Request& r) {
        return Server::Status(r, 401, "Unauthorized",
                              "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc123\"\r\n");
    });
    ASSERT_TRUE(client.Start(params, &user, kTransportUdp));
    ASSERT_TRUE(user.ended.WaitFor(1));
    const auto describes = server.Requests("DESCRIBE");
    // One without a login and one with the Digest answer; the second 401 is final, so a wrong
    // password cannot cause an endless loop.
    ASSERT_EQ(describes.size(), 2u);
    EXPECT_EQ(describes[0].Header("Authorization"), "");
    EXPECT_EQ(describes[1].cseq, 2u);
    // Filled by position: user, password, demanded scheme, realm, nonce.
    RTSP_CREDENTIALS c{"admin", "secret", kAuthDigest, "cam", "abc123"};
    EXPECT_EQ("Authorization: " + describes[1].Header("Authorization") + "\r\n",
              BuildAuthorization(kAuthDigest, "DESCRIBE", Base() + "live.sdp", c));
    // The failed DESCRIBE ends the session without TEARDOWN.
    client.Stop();
    // Contrast with a refused SETUP, which does lead to a TEARDOWN: here no DESCRIBE ever
    // succeeded.
    EXPECT_TRUE(server.Requests("TEARDOWN").empty());
    EXPECT_TRUE(user.descriptions.Items().empty());
}

TEST_F(RtspClient, DigestAnswerIsUsedForTheWholeSession) {
    server.On("DESCRIBE", [](const Request& r) {
        if (r.Header("Authorization").empty())
            return Server::Status(r, 401, "Unauthorized", "WWW-Authenticate: Digest realm=cam, nonce=n1\r\n");
        return Server::Ok(r, "", SimpleSdp());
    });
    ASSERT_TRUE(client.Start(params, &user, kTransportUdp));
    ASSERT_TRUE(server.WaitFor("PLAY", 1));
    // The Digest answer covers method and URL, so each request needs its own line. It is rebuilt
    // from what the server received; repeating the DESCRIBE line would not match.
    for (const Request& r : {server.Requests("SETUP")[0], server.Requests("PLAY")[0]}) {
        RTSP_CREDENTIALS c{"admin", "secret", kAuthDigest, "cam", "n1"};
        EXPECT_EQ("Authorization: " + r.Header("Authorization") + "\r\n",
                  BuildAuthorization(kAuthDigest, r.method, r.url, c));
    }
}

TEST_F(RtspClient, BasicPresetOrDemandedCarriesTheBasicLine) {
    // A preset scheme puts the login into the very first request, without waiting for a 401.
    params.authScheme = kAuthBasic;
    ASSERT_TRUE(client.Start(params, &user, kTransportUdp));
    ASSERT_TRUE(server.WaitFor("DESCRIBE", 1));
    EXPECT_EQ(server.Requests("DESCRIBE")[0].Header("Authorization"), "Basic YWRtaW46c2VjcmV0");
    client.Stop();

    Server other;
    other.On("DESCRIBE", [](const Request& r) {
        if (r.Header("Authorization").empty())
            return Server::Status(r, 401, "Unauthorized", "WWW-Authenticate: Basic realm=\"cam\"\r\n");
        return Server::Ok(r, "", SimpleSdp());
    });
    // Back to no preset, so that the Basic line can come only from the second server's challenge.
    params.authScheme = kAuthNone;
    params.port = other.Port();
    RecordingUser second;
    ASSERT_TRUE(client.Start(params, &second, kTransportUdp));
    ASSERT_TRUE(other.WaitFor("SETUP", 1));
    // Index 1 is the repeated DESCRIBE; index 0 went out without a login and drew the 401.
    EXPECT_EQ(other.Requests("DESCRIBE")[1].Header("Authorization"), "Basic YWRtaW46c2VjcmV0");
    EXPECT_EQ(other.Requests("SETUP")[0].Header("Authorization"), "Basic YWRtaW46c2VjcmV0");
    client.Stop();  // before `second` and `other` go
}

TEST_F(RtspClient, BaseAndTrackUrlRules) {
    struct {
        const char* contentBase;
        const char* control;
        const char* path;
        std::string setupUrl;
        std::string playUrl;
    } cases[] = {
        {"rtsp://10.0.0.5/live.sdp/", "trackID=1", "/live.sdp", "rtsp://10.0.0.5/live.sdp/trackID=1",
         "rtsp://10.0.0.5/live.sdp/"},
        {"rtsp://10.0.0.5/live.sdp", "/trackID=1", "/live.sdp", "rtsp://10.0.0.5/live.sdp/trackID=1",
         "rtsp://10.0.0.5/live.sdp"},
        {"", "rtsp://10.0.0.6/abs/track", "/live.sdp", "rtsp://10.0.0.6/abs/track", ""},
        {"", "trackID=1", "//live.sdp", "/live.sdp/trackID=1", "/live.sdp"},
        {"", "", "live.sdp", "/live.sdp", "/live.sdp"},
        {"http://not-rtsp/", "t", "x", "/x/t", "/x"},
    };
    for (const auto& c : cases) {
        Server device;
        const std::string base = device.BaseUrl();
        // The last character is the slash, and the expected values bring their own.
        const std::string local = base.substr(0, base.size() - 1);  // rtsp://127.0.0.1:port
        device.On("DESCRIBE", [&](const Request& r) {
            const std::string header =
                *c.contentBase ? std::string("Content-Base: ") + c.contentBase + "\r\n" : "";
            return Server::Ok(r, header,
                              "m=video 0 RTP/AVP 96\r\na=control:" + std::string(c.control) + "\r\n");
        });
        RTSP_PARAMS p = params;
        p.port = device.Port();
        p.path = c.path;
        RecordingUser u;
        // Declared after the server and the user, so an early return from an ASSERT destroys it
        // before them.
        CBaseRTSPClient rtsp(&driver);
        ASSERT_TRUE(rtsp.Start(p, &u, kTransportUdp));
        ASSERT_TRUE(device.WaitFor("PLAY", 1)) << c.control;
        const std::string expectSetup = c.setupUrl[0] == '/' ? local + c.setupUrl : c.setupUrl;
        const std::string expectPlay = c.playUrl.empty()     ? base + "live.sdp"
                                       : c.playUrl[0] == '/' ? local + c.playUrl
                                                             : c.playUrl;
        EXPECT_EQ(device.Requests("SETUP")[0].url, expectSetup) << c.contentBase << " " << c.control;
        EXPECT_EQ(device.Requests("PLAY")[0].url, expectPlay) << c.contentBase << " " << c.control;
        rtsp.Stop();
    }
}

TEST_F(RtspClient, OptionalHeaders) {
    // An empty expected header means that it must be absent. The block size counts only above 100:
    // 100 sends nothing and 101 is sent. An empty range becomes "npt=0.000-", while any other text
    // is passed on unchanged.
    struct {
        uint32_t blockSize;
        const char* range;
        const char* require;
        const char* blocksizeHeader;
        const char* rangeHeader;
    } cases[] = {
        {100, "", "", "", "npt=0.000-"},
        {101, "npt=5-", "", "101", "npt=5-"},
        {1400, "clock=20240101T000000Z-", "com.vivotek.stream", "1400", "clock=20240101T000000Z-"},
    };
    for (const auto& c : cases) {
        Server device;
        device.On("DESCRIBE", [](const Request& r) { return Server::Ok(r, "", SimpleSdp()); });
        RTSP_PARAMS p = params;
        p.port = device.Port();
        p.blockSize = c.blockSize;
        p.range = c.range;
        p.require = c.require;
        RecordingUser u;
        CBaseRTSPClient rtsp(&driver);
        ASSERT_TRUE(rtsp.Start(p, &u, kTransportUdp));
        ASSERT_TRUE(device.WaitFor("PLAY", 1));
        rtsp.Stop();
        // Waiting for the last request lets the loop below see every method of the session.
        ASSERT_TRUE(device.WaitFor("TEARDOWN", 1));
        EXPECT_EQ(device.Requests("SETUP")[0].Header("Blocksize"), c.blocksizeHeader);
        EXPECT_EQ(device.Requests("PLAY")[0].Header("Range"), c.rangeHeader);
        // Require goes out with each request, TEARDOWN included, not only with SETUP.
        for (const Request& r : device.Requests())
            EXPECT_EQ(r.Header("Require"), c.require) << r.method;
    }
}

TEST_F(RtspClient, MulticastSetupAsksForTheAnnouncedPorts) {
    server.On("DESCRIBE", [](const Request& r) {
        return Server::Ok(r, "",
                          "m=video 5004 RTP/AVP 96\r\nc=IN IP4 239.255.12.1/1\r\na=control:trackID=1\r\n");
    });
    ASSERT_TRUE(client.StartMulticast(params, &user));
    ASSERT_TRUE(server.WaitFor("SETUP", 1));
    // The pair comes from the m= line, 5004 and the next port for RTCP, and not from the 5000 and
    // 5001 in params.
    EXPECT_EQ(server.Requests("SETUP")[0].Header("Transport"), "RTP/AVP/UDP;multicast;client_port=5004-5005");
    // The "/1" after the group is its TTL and is not part of the address.
    EXPECT_EQ(user.descriptions.Items()[0].video.connectionAddress, "239.255.12.1");
}

TEST_F(RtspClient, KeepAliveOptionsAtHalfTheSessionTimeOut) {
    server.On("SETUP", [](const Request& r) { return Server::Ok(r, "Session: 77;timeout=6\r\n"); });
    server.On("PLAY", [](const Request& r) { return Server::Ok(r, "Session: 77\r\n"); });
    ASSERT_TRUE(client.Start(params, &user, kTransportUdp));
    // The first OPTIONS comes at the first 2 s tick after PLAY ...
    ASSERT_TRUE(server.WaitFor("OPTIONS", 1, 30s));
    const auto first = std::chrono::steady_clock::now();
    const auto options = server.Requests("OPTIONS");
    EXPECT_EQ(options[0].text, "OPTIONS " + Base() +
                                   "live.sdp RTSP/1.0\r\nCSeq: 4\r\nUser-Agent: Velmora\r\n"
                                   "Session: 77\r\n\r\n");
    EXPECT_EQ(server.Requests()[3].method, "OPTIONS");
    // ... the next one at the first tick after more than 3 s (half of 6 s) passed: 4 s later, where
    // keep-alives at the full session time-out would come 6 s or more later.
    ASSERT_TRUE(server.WaitFor("OPTIONS", 2, 30s));
    const auto gap = std::chrono::steady_clock::now() - first;
    EXPECT_GE(gap, 3s);
    EXPECT_LT(gap, 6s);
    EXPECT_EQ(server.Requests("OPTIONS")[1].cseq, 5u);
}

TEST_F(RtspClient, StopDuringADescribeThatWaitsForItsReplyReturnsPromptly) {
    server.On("DESCRIBE", [](const Request&) { return Server::Silence(); });
    params.receiveTimeout = 60000;
    ASSERT_TRUE(client.Start(params, &user, kTransportUdp));
    // Once the server has the request, the client is waiting for a reply, which is the state that
    // Stop has to break.
    ASSERT_TRUE(server.WaitFor("DESCRIBE", 1));
    const auto start = std::chrono::steady_clock::now();
    client.Stop();
    // The limit here is 2 x 60 s + 1 s; the stop wakes the receive instead.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 11s);
    // Read without waiting: the end has been reported by the time Stop returns.
    EXPECT_EQ(user.ended.Size(), 1u);
    EXPECT_TRUE(server.Requests("TEARDOWN").empty());
}

TEST_F(RtspClient, ReplyInPiecesIsReadUntilTheBodyIsComplete) {
    const std::string sdp = SimpleSdp();
    // The server stays quiet so that the test can write the reply itself, piece by piece.
    server.On("DESCRIBE", [](const Request&) { return Server::Silence(); });
    ASSERT_TRUE(client.Start(params, &user, kTransportUdp));
    ASSERT_TRUE(server.WaitFor("DESCRIBE", 1));
    const std::string reply =
        "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    // Steps of 37 bytes cut through header lines and body alike; the last substr is simply
    // shorter.
    for (size_t at = 0; at < reply.size(); at += 37) {
        ASSERT_TRUE(server.Push(reply.substr(at, 37)));
        std::this_thread::sleep_for(2ms);  // separate TCP segments
    }
    ASSERT_TRUE(server.WaitFor("SETUP", 1));
    EXPECT_EQ(user.descriptions.Items()[0].audio.control, "trackID=2");
}

TEST_F(RtspClient, RepliesThatWouldGrowWithoutLimitFail) {
    // The first row announces about 4 GB and must fail on the number alone. The second sends
    // 307200 bytes without the blank line that ends the headers, so no length is ever known.
    struct {
        const char* name;
        std::string push;
    } cases[] = {
        {"huge Content-Length", "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 4000000000\r\n\r\nv=0\r\n"},
        {"headers that never end", "RTSP/1.0 200 OK\r\n" + std::string(300 * 1024, 'X')},
    };
    for (const auto& c : cases) {
        Server device;
        device.On("DESCRIBE", [](const Request&) { return Server::Silence(); });
        RTSP_PARAMS p = params;
        p.port = device.Port();
        p.receiveTimeout = 30000;
        RecordingUser u;
        CBaseRTSPClient rtsp(&driver);
        ASSERT_TRUE(rtsp.Start(p, &u, kTransportUdp));
        ASSERT_TRUE(device.WaitFor("DESCRIBE", 1));
        // The result is not checked: the client may hang up before all of it has been written.
        device.Push(c.push);
        // Ends at once, long before the 30 s receive time-out.
        EXPECT_TRUE(u.ended.WaitFor(1, 10s)) << c.name;
        EXPECT_TRUE(device.Requests("SETUP").empty()) << c.name;
        rtsp.Stop();
    }
}

TEST_F(RtspClient, StalledReplyFailsAfterTheReceiveTimeOut) {
    server.On("DESCRIBE", [](const Request&) {
        Server::Reply partial;
        // Announces 500 bytes but delivers 5, "v=0" and the line end, so the client waits for 495
        // that never come.
        partial.text = "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 500\r\n\r\nv=0\r\n";
        return partial;
    });
    params.receiveTimeout = 300;
    ASSERT_TRUE(client.Start(params, &user, kTransportUdp));
    EXPECT_TRUE(user.ended.WaitFor(1));
    EXPECT_TRUE(server.Requests("SETUP").empty());
}

// One byte every 100 ms never lets the 500 ms receive time-out expire; the reply's overall
// deadline (twice the receive time-out) ends it long before its last byte would come.
TEST_F(RtspClient, TrickledReplyFailsAtItsDeadline) {
    const std::string sdp = SimpleSdp();
    const std::string reply =
        "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    server.On("DESCRIBE", [](const Request&) { return Server::Silence(); });
    params.receiveTimeout = 500;
    ASSERT_TRUE(client.Start(params, &user, kTransportUdp));
    ASSERT_TRUE(server.WaitFor("DESCRIBE", 1));
    size_t pushed = 0;
    const auto start = std::chrono::steady_clock::now();
    while (pushed < reply.size() && user.ended.Size() == 0 && server.Push(reply.substr(pushed, 1))) {
        ++pushed;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(user.ended.WaitFor(1, 10s));
    EXPECT_LT(pushed, reply.size()) << "the whole reply trickled in before the session ended";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // not a hang
    EXPECT_TRUE(server.Requests("SETUP").empty());
    EXPECT_EQ(client.GetLastFailure(), "DESCRIBE " + Base() + "live.sdp got no complete answer");
}

TEST_F(RtspClient, RefusedDescriptionOrSetupEndsWithTeardown) {
    user.acceptDescription = false;
    ASSERT_TRUE(client.Start(params, &user, kTransportUdp));
    ASSERT_TRUE(user.ended.WaitFor(1));
    EXPECT_TRUE(server.Requests("SETUP").empty());
    // Once DESCRIBE has succeeded, a TEARDOWN is sent even though no SETUP took place. It can be
    // counted right after the wait because it goes out before OnSessionEnded.
    EXPECT_EQ(server.Requests("TEARDOWN").size(), 1u);
    // Stop is called even though the session ended by itself, so that the same client can be
    // started again below.
    client.Stop();

    Server device;
    device.On("DESCRIBE", [](const Request& r) { return Server::Ok(r, "", SimpleSdp()); });
    // 461 fails the session at SETUP, so PLAY must not follow.
    device.On("SETUP", [](const Request& r) { return Server::Status(r, 461, "Unsupported Transport"); });
    RTSP_PARAMS p = params;
    p.port = device.Port();
    RecordingUser u;
    ASSERT_TRUE(client.Start(p, &u, kTransportUdp));
    ASSERT_TRUE(u.ended.WaitFor(1));
    EXPECT_TRUE(device.Requests("PLAY").empty());
    EXPECT_EQ(device.Requests("TEARDOWN").size(), 1u);
    client.Stop();  // before `u` and `device` go
}

TEST_F(RtspClient, ThrowingDescriptionCallbackCountsAsRefusal) {
    // The exception must not escape from the client's thread, where it would end the process; it
    // has the same effect as returning false.
    user.throwOnDescription = true;
    ASSERT_TRUE(client.Start(params, &user, kTransportUdp));
    ASSERT_TRUE(user.ended.WaitFor(1));
    EXPECT_TRUE(server.Requests("SETUP").empty());
}

TEST_F(RtspClient, ConnectFailureMakesNoCallback) {
    // Creating and deleting a server yields a port on which nothing listens any more.
    Server* gone = new Server;
    params.port = gone->Port();
    delete gone;
    const auto start = std::chrono::steady_clock::now();
    // The connection is made inside Start, so this failure is its return value and not a callback.
    EXPECT_FALSE(client.Start(params, &user, kTransportUdp));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);  // refused, not the 5 s of rounds
    params.host = "";
    EXPECT_FALSE(client.Start(params, &user, kTransportUdp));
    // OnSessionEnded belongs only to sessions whose Start returned true; a caller must not wait
    // for it after false.
    EXPECT_EQ(user.ended.Size(), 0u);
}

// What a channel logs when a session fails: the request and the device's status line, or that
// the device did not answer; never a login, also when the device puts one into its base URL.
struct FailureCase {
    const char* name;
    const char* method;  // answered with `status` (0: the connection is refused before any request)
    int status;
    const char* reason;
    // Used as a switch only: any text that is not empty makes the server send a Content-Base with
    // a login in it.
    const char* contentBase;
    const char* expected;  // with %s for the server's base URL
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Inherits the fixture, so every case starts with the default device and login and changes only
// what it is about.
class RtspClientFailure : public RtspClient, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RtspClientFailure, TheLastFailureNamesTheRequestAndTheStatusLine) {
    const FailureCase& c = GetParam();
    const std::string base = Base();  // rtsp://127.0.0.1:PORT/
    std::string expected = c.expected;
    // The port differs from run to run, so the base URL is filled in here; the case without a
    // connection has no slot.
    const size_t slot = expected.find("%s");
    if (slot != std::string::npos)
        expected.replace(slot, 2, base);
    if (c.status == 0) {
        Server* gone = new Server;
        params.port = gone->Port();
        delete gone;
        EXPECT_FALSE(client.Start(params, &user, kTransportUdp));
        // Built only now, because the port of the deleted server has just been chosen.
        expected = "no connection to the RTSP port 127.0.0.1:" + std::to_string(params.port);
    } else {
        const std::string contentBase = c.contentBase;
        server.On("DESCRIBE", [&](const Request& r) {
            if (std::string(c.method) == "DESCRIBE")
                return Server::Status(r, c.status, c.reason);
            const std::string header =
                contentBase.empty() ? std::string()
                                    : "Content-Base: rtsp://admin:secret@" + base.substr(7) + "live.sdp/\r\n";
            return Server::Ok(r, header + "Content-Type: application/sdp\r\n", SimpleSdp());
        });
        // For a DESCRIBE case this replaces the handler set just above, with the same reply; for
        // SETUP it is added to it.
        server.On(c.method, [&](const Request& r) { return Server::Status(r, c.status, c.reason); });
        ASSERT_TRUE(client.Start(params, &user, kTransportUdp));
        ASSERT_TRUE(user.ended.WaitFor(1));
    }
    const std::string failure = client.GetLastFailure();
    EXPECT_EQ(failure, expected);
    // Says outright what the comparison above implies, so a login still fails the test if an
    // expected text is ever changed.
    EXPECT_EQ(failure.find("secret"), std::string::npos) << failure;
}

// The last argument names each test after its case. GoogleTest requires such names to be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Causes, RtspClientFailure,
    ::testing::Values(
        FailureCase{"WrongPath", "DESCRIBE", 404, "Not Found", "",
                    "DESCRIBE %slive.sdp answered \"RTSP/1.0 404 Not Found\""},
        FailureCase{"WrongPassword", "DESCRIBE", 401, "Unauthorized", "",
                    "DESCRIBE %slive.sdp answered \"RTSP/1.0 401 Unauthorized\""},
        FailureCase{"UnsupportedTransport", "SETUP", 461, "Unsupported Transport", "",
                    "SETUP %slive.sdp/trackID=1 answered \"RTSP/1.0 461 Unsupported Transport\""},
        FailureCase{"LoginInTheBaseUrl", "SETUP", 461, "Unsupported Transport", "login",
                    "SETUP %slive.sdp/trackID=1 answered \"RTSP/1.0 461 Unsupported Transport\""},
        FailureCase{"NoConnection", "", 0, "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtspClient, APlayingSessionHasNoFailure) {
    // The first session must fail so that there is an old failure text for the second one to
    // clear.
    server.On("DESCRIBE", [](const Request& r) { return Server::Status(r, 404, "Not Found"); });
    ASSERT_TRUE(client.Start(params, &user, kTransportUdp));
    ASSERT_TRUE(user.ended.WaitFor(1));
    EXPECT_FALSE(client.GetLastFailure().empty());
    client.Stop();
    // Replaced between Stop and Start, while no session is using the handler.
    server.On("DESCRIBE", [](const Request& r) { return Server::Ok(r, "", SimpleSdp()); });
    ASSERT_TRUE(client.Start(params, &user, kTransportUdp));
    ASSERT_TRUE(server.WaitFor("PLAY", 1));
    EXPECT_EQ(client.GetLastFailure(), "");
}

// Over UDP nothing else reads the control connection, yet a device that closes it ends the session
// at once, long before the client's first keep-alive (2 s in). Bytes the device sent there first
// stay unread until that keep-alive reads them; the close behind them ends the session then.
TEST_F(RtspClient, AUdpSessionEndsWhenTheDeviceClosesTheConnection) {
    // Both passes use the same server and user, so the counts add up: the second pass waits for
    // the second PLAY and the second end.
    for (const bool sentFirst : {false, true}) {
        SCOPED_TRACE(sentFirst ? "after bytes on the connection" : "on a quiet connection");
        ASSERT_TRUE(client.Start(params, &user, kTransportUdp));
        ASSERT_TRUE(server.WaitFor("PLAY", sentFirst ? 2 : 1));
        if (sentFirst) {
            ASSERT_TRUE(server.Push("GET_PARAMETER rtsp://127.0.0.1/live.sdp RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
            // Gives the bytes time to reach the client before the close, so that they really lie
            // unread in front of it.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        server.CloseConnection();
        // On a quiet connection 1500 ms is below the first keep-alive at 2 s, so only noticing the
        // close itself can pass. With unread bytes the end comes after that keep-alive, hence 10
        // s.
        ASSERT_TRUE(user.ended.WaitFor(
            sentFirst ? 2 : 1, sentFirst ? std::chrono::seconds(10) : std::chrono::milliseconds(1500)));
        EXPECT_NE(client.GetLastFailure().find("the device closed the connection"), std::string::npos)
            << client.GetLastFailure();
        client.Stop();
    }
}

// The group of a multicast session whose description names none comes from the SETUP reply; a
// user that refuses it ends the session before PLAY.
TEST_F(RtspClient, TheSetupReplyGroupReachesTheUser) {
    struct GroupUser : RecordingUser {
        Inbox<std::string> groups;
        bool SetupReplyReceived(const std::string& destination, uint32_t port) override {
            groups.Push(destination + ":" + std::to_string(port));
            // Refuses each group, which must end the session in the same way as a refused
            // description.
            return false;
        }
    } groupUser;
    server.On("DESCRIBE", [](const Request& r) {
        return Server::Ok(r, "", "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=control:stream=0\r\n");
    });
    server.On("SETUP", [](const Request& r) {
        return Server::Ok(r,
                          "Transport: RTP/AVP;multicast;destination=239.255.12.1;ttl=1;port=15000-15001;"
                          "mode=\"PLAY\"\r\nSession: 9\r\n");
    });
    ASSERT_TRUE(client.StartMulticast(params, &groupUser));
    ASSERT_TRUE(groupUser.ended.WaitFor(1));
    // Already recorded when the end is reported, since the SETUP reply is handled first.
    ASSERT_EQ(groupUser.groups.Size(), 1u);
    // Only the first port of the pair 15000-15001 is handed over.
    EXPECT_EQ(groupUser.groups.Items()[0], "239.255.12.1:15000");
    EXPECT_TRUE(server.Requests("PLAY").empty());
    EXPECT_EQ(server.Requests("TEARDOWN").size(), 1u);
    // groupUser is a local and goes before the fixture's TearDown would stop the client.
    client.Stop();
}

TEST_F(RtspClient, StartsAgainAfterStopWithAFreshCSeq) {
    ASSERT_TRUE(client.Start(params, &user, kTransportUdp));
    ASSERT_TRUE(server.WaitFor("PLAY", 1));
    client.Stop();
    ASSERT_TRUE(client.Start(params, &user, kTransportUdp));
    // The server keeps the requests of both sessions, so the second PLAY is the one to wait for,
    // and index 1 below is the second DESCRIBE.
    ASSERT_TRUE(server.WaitFor("PLAY", 2));
    EXPECT_EQ(server.Requests("DESCRIBE")[1].cseq, 1u);
    // Connections are numbered from 1, so the second session opened a new one instead of reusing
    // the first.
    EXPECT_EQ(server.Requests("DESCRIBE")[1].connection, 2);
}

// Interleaved transport: the stream arrives on the RTSP connection.
std::string Frame(uint8_t channel, const std::string& data) {
    // A frame starts with '$', the channel and the data length in two bytes, high byte first. The
    // 13 bytes of Rtp(1) on channel 0 give '$', 0, 0, 13. Two bytes allow at most 65535 bytes of
    // data.
    std::string f = {'$', static_cast<char>(channel), static_cast<char>(data.size() >> 8),
                     static_cast<char>(data.size() & 0xFF)};
    return f + data;
}

// Builds the smallest useful packet: a 12-byte header with version 2, payload type 96, time stamp
// 1 and source 2, then one byte of payload. The sequence number goes high byte first, so 2 becomes
// 0, 2.
std::string Rtp(uint16_t sequence) {
    const char header[] = {'\x80',
                           '\x60',
                           static_cast<char>(sequence >> 8),
                           static_cast<char>(sequence & 0xFF),
                           0,
                           0,
                           0,
                           1,
                           0,
                           0,
                           0,
                           2,
                           'p'};
    // The length is passed because the header contains zero bytes, at which a plain C string would
    // end.
    return std::string(header, sizeof header);
}

TEST_F(RtspClient, InterleavedStreamIsSplitFromTheConnection) {
    server.On("SETUP", [](const Request& r) {
        return Server::Ok(r, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 99;timeout=60\r\n");
    });
    // The PLAY reply arrives glued to the first frame, and is skipped.
    server.On("PLAY", [](const Request& r) {
        // RTP is expected on channel 0 and RTCP on channel 1, as agreed in the SETUP reply.
        Server::Reply reply = Server::Ok(r, "Session: 99\r\nRTP-Info: url=x;seq=1\r\n");
        reply.text += Frame(0, Rtp(1));
        return reply;
    });
    ASSERT_TRUE(client.Start(params, &user, kTransportInterleaved));
    ASSERT_TRUE(server.WaitFor("PLAY", 1));
    EXPECT_EQ(server.Requests("SETUP")[0].Header("Transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
    ASSERT_TRUE(user.packets.WaitFor(1));

    // A frame split across writes, RTSP text in between, a frame of another channel.
    const std::string two = Frame(0, Rtp(2));
    // Cuts after 5 bytes: the 4-byte frame head and one byte of the packet, so the client knows
    // the length but has to wait for the remaining 12 bytes.
    ASSERT_TRUE(server.Push(two.substr(0, 5)));
    std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(server.Push(two.substr(5) + "RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n" + Frame(3, Rtp(50)) +
                            Frame(0, Rtp(3))));
    ASSERT_TRUE(user.packets.WaitFor(3));
    // 50 is missing because channel 3 was never agreed on; its frame must be skipped by its length
    // so that packet 3 behind it is still found.
    EXPECT_EQ(user.packets.Items(), (std::vector<uint16_t>{1, 2, 3}));

    // RTCP BYE on channel 1 ends the session: TEARDOWN, then the end, without a Stop.
    const std::string bye = {'\x81', '\xCB', 0, 1, 0, 0, 0, 2};
    ASSERT_TRUE(server.Push(Frame(1, bye)));
    ASSERT_TRUE(user.byes.WaitFor(1));
    ASSERT_TRUE(user.ended.WaitFor(1));
    ASSERT_TRUE(server.WaitFor("TEARDOWN", 1));
    EXPECT_EQ(server.Requests("TEARDOWN")[0].Header("Session"), "99");
    EXPECT_TRUE(server.Requests("OPTIONS").empty());
}

TEST_F(RtspClient, StopEndsAnInterleavedStreamAtOnce) {
    server.On("SETUP", [](const Request& r) {
        return Server::Ok(r, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 5\r\n");
    });
    // With a receive limit of 60 s, a Stop that merely waited for the running receive to end would
    // miss the 11 s checked below.
    params.receiveTimeout = 60000;
    ASSERT_TRUE(client.Start(params, &user, kTransportInterleaved));
    ASSERT_TRUE(server.WaitFor("PLAY", 1));
    const auto start = std::chrono::steady_clock::now();
    client.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 11s);
    // The RTSP connection is still good for sending after the stream was interrupted, so the
    // device is told.
    ASSERT_TRUE(server.WaitFor("TEARDOWN", 1));
    EXPECT_EQ(user.ended.Size(), 1u);
}

}  // namespace
}  // namespace velmora
