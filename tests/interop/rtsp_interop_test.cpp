// Full RTSP sessions against GStreamer's RTSP server on loopback, and multicast between two
// network namespaces made by the test.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "platform/socket.h"
#include "rtp/rtcp_handler.h"
#include "rtp/rtp_receiver.h"
#include "rtsp/rtsp_client.h"
#include "support/fake_driver.h"
#include "support/gst_rtsp_server.h"
#include "support/inbox.h"
#include "support/network_namespace.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using tessarine::test::GstRtspServer;
using tessarine::test::Inbox;

// The text before the equals sign is the path the tests ask for, the rest is a GStreamer pipeline.
// Payload type 96 here must match the one ExpectUnbrokenStream checks. A key frame comes at least
// every 25 frames, one second at this rate, and the small mtu spreads larger frames over several
// packets.
const char* kH264Mount =
    "/h264=( videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=25/1 ! "
    "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=800 ! "
    "video/x-h264,profile=baseline ! "
    "rtph264pay name=pay0 pt=96 config-interval=-1 mtu=600 )";

// The header fields the stream checks need, copied out inside the callback so that the tests can
// compare them after the session has ended.
struct Received {
    uint16_t sequence;
    uint32_t ssrc;
    uint8_t payloadType;
};

// Plays the channel: takes the description, filters RTP by the device's address, feeds the RTCP
// sequence bookkeeping.
class Channel : public IRTSPClientUser, public IRTPReceiverUser {
  public:
    // The handler is not owned and must outlive the packets delivered here. Null means no RTCP
    // bookkeeping, as in the interleaved tests.
    explicit Channel(CRTCPHandler* rtcp = nullptr) : m_rtcp(rtcp) {}
    Inbox<SESSION_DESCRIPTION> descriptions;
    Inbox<Received> packets;
    Inbox<int> ended;
    Inbox<int> byes;
    // Kept in network byte order, as inet_addr returns it, so it compares directly with
    // sin_addr.s_addr. The multicast test replaces it with its server's address.
    uint32_t deviceAddress = inet_addr("127.0.0.1");

    bool SdpInfoReceived(const SESSION_DESCRIPTION& d) override {
        descriptions.Push(d);
        return true;
    }
    // Packets on this route come without a source address, so they are neither filtered nor noted
    // for RTCP. The interleaved tests, which open no RTP receiver, get their packets this way.
    void OnStreamPacket(const CRTPPacket& p) override { Keep(p); }
    void OnSessionEnded() override { ended.Push(1); }
    void OnRtcpBye() override { byes.Push(1); }
    void OnRtpPacket(const sockaddr_in& source, const CRTPPacket& p) override {
        // The filter comes before the bookkeeping, so a stray sender on the same port changes
        // neither the RTCP sequence state nor the recorded stream.
        if (source.sin_addr.s_addr != deviceAddress)
            return;
        if (m_rtcp)
            m_rtcp->NoteSequence(p.GetSequenceNumber());
        Keep(p);
    }
    void OnReceiveTimeout() override {}
    void OnReceiverClosed() override {}

  private:
    void Keep(const CRTPPacket& p) { packets.Push({p.GetSequenceNumber(), p.GetSSRC(), p.GetPayloadType()}); }
    CRTCPHandler* m_rtcp;
};

class RtspInterop : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = GstRtspServer::Unavailable();
        // A skip in SetUp also keeps the test body from running, so the tests need no check of
        // their own.
        if (!why.empty())
            GTEST_SKIP() << why;
    }

    GstRtspServer::Options Options(const std::string& auth = "none") {
        GstRtspServer::Options o;
        // TESSARINE_SOURCE_DIR has to be a string literal, because it is joined to the path at
        // compile time.
        o.script = TESSARINE_SOURCE_DIR "/tests/interop/gst_rtsp_serve.py";
        o.auth = auth;
        o.mounts = {kH264Mount};
        return o;
    }

    RTSP_PARAMS Params(const GstRtspServer& server, const std::string& password = "secret") {
        RTSP_PARAMS p;
        p.host = "127.0.0.1";
        // The port is read from the server object, so the server has to be up before the
        // parameters are built.
        p.port = server.Port();
        p.path = "/h264";
        p.user = "admin";
        p.password = password;
        return p;
    }

    // The packets came from the server's stream, in order, none lost.
    static void ExpectUnbrokenStream(const std::vector<Received>& packets, uint32_t serverSsrc) {
        // An empty list would pass the loop below without a single check. ASSERT leaves only this
        // helper, and the calling test goes on.
        ASSERT_FALSE(packets.empty());
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].ssrc, serverSsrc) << i;
            EXPECT_EQ(packets[i].payloadType, 96) << i;
            if (i > 0) {
                // The cast makes the count wrap at 16 bits: after 65535 the sum is 65536, which
                // becomes 0, the next valid sequence number. Without it the comparison would fail
                // at each wrap.
                EXPECT_EQ(static_cast<uint16_t>(packets[i - 1].sequence + 1), packets[i].sequence) << i;
            }
        }
    }

    // Returns the SSRC the server printed for the stream, or 0 if the line never came, which then
    // fails against any packet with another SSRC.
    static uint32_t ServerSsrc(GstRtspServer& server) {
        if (!server.WaitForLine("ssrc /h264 0 "))
            return 0;
        // The latest line counts if there are several. The number is what follows the last space:
        // "ssrc /h264 0 1234" gives 1234.
        const std::string line = server.Lines("ssrc /h264 0 ").back();
        return static_cast<uint32_t>(std::strtoul(line.substr(line.rfind(' ') + 1).c_str(), nullptr, 10));
    }

    // As a fixture member it outlives the clients, receivers and handlers in the test bodies,
    // which are given its address.
    tessarine::test::FakeDriver driver;
};

// Opens an RTP receiver and an RTCP handler on a neighbouring port pair.
bool OpenPortPair(CRTPReceiver& receiver, CRTCPHandler& rtcp, IRTCPHandlerUser* user) {
    // The probed port is free only at that moment, and its neighbour is not probed at all, so
    // either open can fail and a new pair is tried.
    for (int attempt = 0; attempt < 20; ++attempt) {
        platform::CSocket probe;
        probe.CreateUdp();
        probe.Bind(htonl(INADDR_ANY), 0);
        // Clears the lowest bit so that RTP gets the even port and RTCP the odd one above it:
        // 50001 becomes 50000, with RTCP on 50001.
        const uint16_t port = static_cast<uint16_t>(probe.GetLocalPort() & ~1u);
        // The probe has to let go of its port first, or it could itself block the receiver's bind.
        probe.Close();
        if (port == 0 || !receiver.OpenUnicast(port))
            continue;
        if (rtcp.Open(user, inet_addr("127.0.0.1"), static_cast<uint16_t>(port + 1)))
            return true;
        // Half a pair is of no use; closing the receiver lets the next attempt open it on another
        // port.
        receiver.Close();
    }
    return false;
}

TEST_F(RtspInterop, UdpSessionDeliversTheServersPacketsAndReportsReachIt) {
    GstRtspServer server(Options());
    ASSERT_TRUE(server.Started()) << server.Error();
    CRTCPHandler rtcp(&driver);
    Channel channel(&rtcp);
    CRTPReceiver receiver(&driver);
    receiver.SetUser(&channel);
    ASSERT_TRUE(OpenPortPair(receiver, rtcp, &channel));

    RTSP_PARAMS p = Params(server);
    // Both sockets are open before Start because the client is told their port numbers here.
    p.clientRtpPort = receiver.GetPort();
    p.clientRtcpPort = rtcp.GetPort();
    CBaseRTSPClient client(&driver);
    ASSERT_TRUE(client.Start(p, &channel, kTransportUdp));
    ASSERT_TRUE(channel.descriptions.WaitFor(1));
    EXPECT_EQ(channel.descriptions.Items()[0].video.encoding, "H264/90000");
    ASSERT_TRUE(channel.packets.WaitFor(150, 30s));

    // Our receiver reports reach the server's RTP session.
    const std::string ours = "rtcp-from " + std::to_string(rtcp.GetOwnSSRC());
    EXPECT_TRUE(server.WaitForLine(ours, 1, 30s)) << "no receiver report from " << rtcp.GetOwnSSRC();
    EXPECT_TRUE(rtcp.HasDestination());

    client.Stop();
    EXPECT_TRUE(server.WaitForLine("request TEARDOWN"));
    // Checked without waiting: the end must have been reported by now, and exactly once.
    EXPECT_EQ(channel.ended.Size(), 1u);
    // With the receiver closed before the packets are read, the check works on a finished list.
    receiver.Close();
    rtcp.Close();
    ExpectUnbrokenStream(channel.packets.Items(), ServerSsrc(server));
}

TEST_F(RtspInterop, InterleavedSessionDeliversTheServersPackets) {
    GstRtspServer server(Options());
    ASSERT_TRUE(server.Started()) << server.Error();
    Channel channel;
    CBaseRTSPClient client(&driver);
    ASSERT_TRUE(client.Start(Params(server), &channel, kTransportInterleaved));
    ASSERT_TRUE(channel.packets.WaitFor(150, 30s));
    client.Stop();
    EXPECT_TRUE(server.WaitForLine("request TEARDOWN"));
    EXPECT_EQ(channel.ended.Size(), 1u);
    ExpectUnbrokenStream(channel.packets.Items(), ServerSsrc(server));
}

TEST_F(RtspInterop, DigestAndBasicLogins) {
    for (const char* scheme : {"digest", "basic"}) {
        GstRtspServer server(Options(scheme));
        ASSERT_TRUE(server.Started()) << server.Error();
        Channel channel;
        CBaseRTSPClient client(&driver);
        ASSERT_TRUE(client.Start(Params(server), &channel, kTransportInterleaved));
        EXPECT_TRUE(channel.packets.WaitFor(20, 30s)) << scheme;
        client.Stop();
        EXPECT_TRUE(server.WaitForLine("request TEARDOWN")) << scheme;
        ExpectUnbrokenStream(channel.packets.Items(), ServerSsrc(server));

        // A wrong password: the challenge is answered once, then the session ends.
        Channel refused;
        // The same client object is started again after Stop, this time with a user of its own, so
        // nothing from the accepted session can count for the refused one.
        ASSERT_TRUE(client.Start(Params(server, "wrong"), &refused, kTransportInterleaved));
        EXPECT_TRUE(refused.ended.WaitFor(1)) << scheme;
        client.Stop();
        // No description may arrive, since the login fails before the server hands one out.
        EXPECT_TRUE(refused.descriptions.Items().empty()) << scheme;
    }
}

// A realm with a comma and an escaped quote: the challenge is read as RFC 7616 quoted-strings, and
// the answer, which the server checks, carries the realm back with its escapes.
TEST_F(RtspInterop, DigestLoginWithACommaAndAQuoteInTheRealm) {
    GstRtspServer::Options options = Options("digest");
    // In the raw literal the inner quotes are part of the realm itself; the escaping belongs to
    // the header on the wire.
    options.realm = R"(Lobby "Cam", Floor 2)";
    GstRtspServer server(options);
    ASSERT_TRUE(server.Started()) << server.Error();
    Channel channel;
    CBaseRTSPClient client(&driver);
    ASSERT_TRUE(client.Start(Params(server), &channel, kTransportInterleaved));
    EXPECT_TRUE(channel.packets.WaitFor(20, 30s));
    client.Stop();
    EXPECT_TRUE(server.WaitForLine("request TEARDOWN"));
    ExpectUnbrokenStream(channel.packets.Items(), ServerSsrc(server));
    EXPECT_TRUE(server.Lines("wrong-realm").empty());
}

// ASSERT macros need a function returning void, but the multicast body returns an int. Each step
// therefore returns its own code, 10 to 19, and prints the condition that failed. The do-while
// makes the macro a single statement.
#define CHECK_OR_RETURN(condition, code)                                        \
    do {                                                                        \
        if (!(condition)) {                                                     \
            std::fprintf(stderr, "multicast interop: %s failed\n", #condition); \
            return code;                                                        \
        }                                                                       \
    } while (0)

TEST(RtspInteropMulticast, MulticastSessionDeliversTheServersPackets) {
    // This test does not use the fixture, so it makes the same check itself.
    const std::string why = GstRtspServer::Unavailable();
    if (!why.empty())
        GTEST_SKIP() << why;
    if (!tessarine::test::RunCommand("command -v nsenter"))
        GTEST_SKIP() << "no nsenter (util-linux)";
    TESSARINE_IN_PRIVATE_NETWORK([] {
        tessarine::test::ServerNamespace space;
        CHECK_OR_RETURN(space.Ready(), 10);
        GstRtspServer::Options o;
        o.script = TESSARINE_SOURCE_DIR "/tests/interop/gst_rtsp_serve.py";
        o.address = "10.231.0.1";
        o.multicast = true;
        o.mounts = {kH264Mount};
        // The prefix comes from the namespace object, which is declared before the server and so
        // is destroyed after it.
        o.prefix = space.Prefix();
        GstRtspServer server(o);
        CHECK_OR_RETURN(server.Started(), 11);

        tessarine::test::FakeDriver driver;
        CRTCPHandler rtcp(&driver);
        Channel channel(&rtcp);
        // With the loopback default, OnRtpPacket would drop every packet of this server.
        channel.deviceAddress = inet_addr("10.231.0.1");
        CRTPReceiver receiver(&driver);
        receiver.SetUser(&channel);
        // The server's address pool holds one group and port pair.
        CHECK_OR_RETURN(receiver.OpenMulticast("239.255.12.1", 15000), 12);
        // RTCP uses the same group on the port above RTP. Both are open before the session starts,
        // so the first packets find a listener.
        CHECK_OR_RETURN(rtcp.OpenMulticast(&channel, inet_addr("10.231.0.1"), "239.255.12.1", 15001), 13);

        RTSP_PARAMS p;
        p.host = "10.231.0.1";
        p.port = server.Port();
        p.path = "/h264";
        CBaseRTSPClient client(&driver);
        CHECK_OR_RETURN(client.StartMulticast(p, &channel), 14);
        CHECK_OR_RETURN(channel.packets.WaitFor(150, 30s), 15);
        CHECK_OR_RETURN(server.WaitForLine("rtcp-from " + std::to_string(rtcp.GetOwnSSRC()), 1, 30s), 16);
        client.Stop();
        CHECK_OR_RETURN(server.WaitForLine("request TEARDOWN"), 17);
        receiver.Close();
        rtcp.Close();

        const auto packets = channel.packets.Items();
        // Without such a line the string is empty, rfind finds nothing, and adding 1 to npos wraps
        // to 0, so substr stays valid and the SSRC becomes 0.
        const std::string line =
            server.Lines("ssrc /h264 0 ").empty() ? "" : server.Lines("ssrc /h264 0 ").back();
        const uint32_t ssrc =
            static_cast<uint32_t>(std::strtoul(line.substr(line.rfind(' ') + 1).c_str(), nullptr, 10));
        // The same check as ExpectUnbrokenStream without the payload type, written with return
        // codes. The list cannot be empty, as 150 packets were waited for above.
        for (size_t i = 0; i < packets.size(); ++i) {
            CHECK_OR_RETURN(packets[i].ssrc == ssrc, 18);
            CHECK_OR_RETURN(
                i == 0 || static_cast<uint16_t>(packets[i - 1].sequence + 1) == packets[i].sequence, 19);
        }
        return 0;
    });
}

}  // namespace
}  // namespace velmora
