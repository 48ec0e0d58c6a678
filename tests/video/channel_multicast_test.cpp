// Multicast streaming, as the settings file selects it: the channel takes the group and port from
// the session description, joins the group before SETUP, asks for it in SETUP, and the frames sent
// to the group reach the host. Traffic to a group runs only inside a network namespace of the
// test's own.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "channel_host.h"
#include "process_probe.h"
#include "rtp_player.h"
#include "scripted_camera.h"
#include "support/host_dir.h"
#include "support/network_namespace.h"

namespace tessarine::test {
namespace {

constexpr const char* kGroup = "239.255.42.7";
constexpr uint16_t kGroupPort = 5004;

// The connection line in the media section, where devices put it.
std::string MulticastSdp(const std::string& connection, uint16_t port) {
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session\r\nt=0 0\r\nm=video " + std::to_string(port) +
           " RTP/AVP 96\r\n" + connection + "a=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n";
}

// The group is among the memberships of the namespace (/proc/net/igmp prints it as the
// network-order address read as a native number).
bool GroupJoined(const char* group) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", inet_addr(group));
    std::ifstream in("/proc/net/igmp");
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(hex) != std::string::npos;
}

// The device side of one multicast session: the description with `connection` and `port`, a SETUP
// reply naming the group, and the capture sent to the group at PLAY.
void ScriptMulticastSession(ScriptedCamera& camera, RtpPlayer& sender, const std::string& connection,
                            uint16_t port) {
    camera.rtsp.On("DESCRIBE", [&camera, connection, port](const ScriptedRtspServer::Request& r) {
        return ScriptedRtspServer::Ok(
            r, "Content-Base: " + camera.rtsp.BaseUrl("live.sdp/") + "\r\nContent-Type: application/sdp\r\n",
            MulticastSdp(connection, port));
    });
    camera.rtsp.On("SETUP", [](const ScriptedRtspServer::Request& r) {
        return ScriptedRtspServer::Ok(r, std::string("Transport: RTP/AVP;multicast;destination=") + kGroup +
                                             ";port=5004-5005;ttl=1\r\nSession: 4711\r\n");
    });
    camera.rtsp.On("PLAY", [&sender](const ScriptedRtspServer::Request& r) {
        if (!GroupJoined(kGroup))
            std::fprintf(stderr, "PLAY came before the channel joined %s\n", kGroup);
        sender.PlayTo(inet_addr(kGroup), kGroupPort, false);
        return ScriptedRtspServer::Ok(r, "Session: 4711\r\n");
    });
}

class MulticastChannel : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(library.Loaded()) << library.Error();
        hostDir = UseMulticastHostDirectory();
    }
    void TearDown() override { std::filesystem::remove_all(hostDir); }

    DriverLibrary library;
    std::string hostDir;
};

// Where the group comes from: the description, or (when it names none, as GStreamer's server does
// with 0.0.0.0 and port 0) the SETUP reply's Transport header. Either way the channel joins the
// group before PLAY, the frames sent to it reach the host, and Stop leaves the group.
struct GroupSource {
    const char* name;
    std::string connection;  // the description's c= line
    uint16_t port;           // the description's port
    const char* setupPorts;  // what SETUP asks for
};

void PrintTo(const GroupSource& c, std::ostream* os) {
    *os << c.name;
}

class MulticastSession : public MulticastChannel, public ::testing::WithParamInterface<GroupSource> {};

TEST_P(MulticastSession, FramesSentToTheGroupReachTheHost) {
    const GroupSource& c = GetParam();
    TESSARINE_IN_PRIVATE_NETWORK([&] {
        RtpPlayer sender(kH264.capture);
        ScriptedCamera camera(kH264);
        ScriptMulticastSession(camera, sender, c.connection, c.port);

        ChannelHost host(library);
        host.Configure(ip::kStreamTypeH264, camera.http.Port(), camera.rtsp.Port(), "1;/video.mjpg;live.sdp");
        EXPECT_TRUE(host.Open());
        EXPECT_TRUE(host.Start());
        EXPECT_TRUE(host.sink.WaitForFrames(sender.Frames()))
            << host.sink.FrameCount() << " of " << sender.Frames();
        EXPECT_TRUE(GroupJoined(kGroup)) << "the channel is not a member of " << kGroup;
        EXPECT_EQ(host.State(), ip::kVideoStateRunning);
        EXPECT_TRUE(OwnClientPorts().empty()) << "multicast needs no unicast client ports";

        const auto setup = camera.rtsp.Requests("SETUP");
        EXPECT_EQ(setup.size(), 1u);
        if (!setup.empty()) {
            EXPECT_EQ(setup[0].url, camera.rtsp.BaseUrl("live.sdp/trackID=1"));
            EXPECT_NE(
                setup[0].Header("Transport").find(std::string(";multicast;client_port=") + c.setupPorts),
                std::string::npos)
                << setup[0].Header("Transport");
        }
        const auto cgi = camera.http.Requests();
        EXPECT_EQ(cgi.size(), 2u);
        if (cgi.size() == 2) {
            EXPECT_EQ(cgi[1].target, kH264.configureRequest);
        }

        const auto frames = host.sink.Frames();
        for (const auto& frame : frames) {
            EXPECT_TRUE(frame.codec == ip::kCodecH264Key || frame.codec == ip::kCodecH264);
            EXPECT_EQ(frame.width, kH264.width);
            EXPECT_EQ(frame.height, kH264.height);
        }
        if (!frames.empty()) {
            EXPECT_EQ(frames.front().codec, ip::kCodecH264Key);
        }
        ExpectRisingCaptureTimes(frames);

        EXPECT_TRUE(host.Stop());
        EXPECT_TRUE(camera.rtsp.WaitFor("TEARDOWN", 1));
        EXPECT_TRUE(host.allocator.ExpectAllFramesReleased());
        const auto ports = OwnUdpPorts();
        EXPECT_EQ(ports.count(kGroupPort) + ports.count(kGroupPort + 1), 0u) << "a group port stays bound";
        EXPECT_FALSE(GroupJoined(kGroup)) << "the group was not left";
        host.driver.reset();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Groups, MulticastSession,
    ::testing::Values(GroupSource{"InTheDescription", std::string("c=IN IP4 ") + kGroup + "/1\r\n",
                                  kGroupPort, "5004-5005"},
                      GroupSource{"OnlyInTheSetupReply", "c=IN IP4 0.0.0.0\r\n", 0, "0-1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a group or port in either the description or the SETUP reply the channel ends the
// session before PLAY, says why, and keeps trying. Nothing is sent to a group here.
struct RefusedDescription {
    const char* name;
    std::string connection;
    uint16_t port;
    const char* logged;
};

void PrintTo(const RefusedDescription& c, std::ostream* os) {
    *os << c.name;
}

class MulticastRefusal : public MulticastChannel, public ::testing::WithParamInterface<RefusedDescription> {};

TEST_P(MulticastRefusal, ASessionWithoutGroupOrPortIsRefused) {
    ScriptedCamera camera(kH264);
    const RefusedDescription& c = GetParam();
    camera.rtsp.On("DESCRIBE", [&](const ScriptedRtspServer::Request& r) {
        return ScriptedRtspServer::Ok(r, "Content-Type: application/sdp\r\n",
                                      MulticastSdp(c.connection, c.port));
    });
    camera.rtsp.On("SETUP", [](const ScriptedRtspServer::Request& r) {
        return ScriptedRtspServer::Ok(r, "Transport: RTP/AVP;multicast;ttl=1\r\nSession: 4711\r\n");
    });
    ChannelHost host(library);
    host.Configure(ip::kStreamTypeH264, camera.http.Port(), camera.rtsp.Port(), "1;/video.mjpg;live.sdp");
    ASSERT_TRUE(host.Open());
    ASSERT_TRUE(host.Start());
    EXPECT_TRUE(
        host.log.WaitFor(std::string("velmora::CBaseRTSPChannel::SetupReplyReceived: ") + c.logged, 1));
    EXPECT_TRUE(camera.rtsp.WaitFor("DESCRIBE", 2)) << "the channel does not try again";
    EXPECT_TRUE(host.Stop());
    EXPECT_TRUE(camera.rtsp.Requests("PLAY").empty());
    EXPECT_EQ(host.sink.FrameCount(), 0u);
    EXPECT_NE(host.State(), ip::kVideoStateRunning);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, MulticastRefusal,
    ::testing::Values(
        RefusedDescription{"WithoutConnectionLine", "", kGroupPort,
                           "RTSP response doesn't contain connection data section. RTP multicast "
                           "stream cannot be started for device "},
        RefusedDescription{"WithPortZero", std::string("c=IN IP4 ") + kGroup + "/1\r\n", 0,
                           "RTSP response doesn't contain correct streaming port in media section. "
                           "RTP multicast stream cannot be started for device "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessarine::test
