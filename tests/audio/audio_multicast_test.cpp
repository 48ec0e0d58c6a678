// Multicast audio, as the settings file selects it: the channel opens the receiver on the group
// and port of the session description, moves to running once the streams are open, and the
// frames sent to the group reach the host. Traffic to a group runs only inside a network
// namespace of the test's own.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "audio/audio_host.h"
#include "audio/scripted_audio_camera.h"
#include "support/host_dir.h"
#include "support/network_namespace.h"
#include "video/process_probe.h"
#include "video/rtp_player.h"

namespace tessarine::test {
namespace {

// The group is administratively scoped (239/8). The SETUP answer below spells the port pair
// 5006-5007 as text, so a change of kGroupPort has to be made there too.
constexpr const char* kGroup = "239.255.42.9";
constexpr uint16_t kGroupPort = 5006;

TEST(AudioMulticast, FramesSentToTheGroupOfTheDescriptionReachTheHost) {
    DriverLibrary library;
    ASSERT_TRUE(library.Loaded()) << library.Error();
    const std::string hostDir = UseHostDirectory();
    std::ofstream(hostDir + "Tessarine.xml")
        << "<Configuration><StreamingMode>multicast</StreamingMode></Configuration>";
    TESSARINE_IN_PRIVATE_NETWORK([&] {
        const AudioFixture& fixture = kAudioFixtures[0];  // PCMU
        RtpPlayer sender(std::string("audio/") + fixture.name + ".ffmpeg.rtp");
        ScriptedAudioCamera camera(fixture);
        camera.SetParams("audioin_c0_mute='0'\r\naudioin_c0_s0_codectype='g711'\r\n");
        camera.rtsp.On("DESCRIBE", [&](const ScriptedRtspServer::Request& r) {
            return ScriptedRtspServer::Ok(r, "Content-Type: application/sdp\r\n",
                                          std::string("v=0\r\ns=Session\r\nt=0 0\r\nm=audio ") +
                                              std::to_string(kGroupPort) + " RTP/AVP 0\r\nc=IN IP4 " +
                                              kGroup + "/1\r\na=control:trackID=2\r\n");
        });
        camera.rtsp.On("SETUP", [](const ScriptedRtspServer::Request& r) {
            return ScriptedRtspServer::Ok(r, std::string("Transport: RTP/AVP;multicast;destination=") +
                                                 kGroup + ";port=5006-5007;ttl=1\r\nSession: 4711\r\n");
        });
        camera.rtsp.On("PLAY", [&](const ScriptedRtspServer::Request& r) {
            sender.PlayTo(inet_addr(kGroup), kGroupPort, true);
            return ScriptedRtspServer::Ok(r, "Session: 4711\r\n");
        });

        AudioHost host(library);
        host.Configure(camera.http.Port(), "g711");
        EXPECT_TRUE(host.Open());
        EXPECT_TRUE(host.Start());
        EXPECT_TRUE(host.sink.WaitForFrames(4)) << host.sink.FrameCount();
        EXPECT_EQ(host.State(), ip::kAudioStateRunning);
        EXPECT_TRUE(OwnClientPorts().empty()) << "multicast needs no unicast client ports";
        const auto setup = camera.rtsp.Requests("SETUP");
        if (!setup.empty()) {
            EXPECT_NE(setup[0].Header("Transport").find("multicast"), std::string::npos)
                << setup[0].Header("Transport");
        }
        const auto frames = host.sink.Frames();
        for (const auto& frame : frames) {
            EXPECT_EQ(frame.codec, ip::kCodecG711MuLaw);
            EXPECT_EQ(frame.sampleRate, 8000u);
        }
        EXPECT_TRUE(host.Stop());
        sender.Halt();
        const std::vector<uint32_t> states = host.States();
        if (states.size() >= 4) {
            EXPECT_EQ(states[0], ip::kAudioStateConnecting);
            EXPECT_EQ(states[1], ip::kAudioStateRunning);
            EXPECT_EQ(states[states.size() - 2], ip::kAudioStateClosing);
            EXPECT_EQ(states.back(), ip::kAudioStateStopped);
        } else {
            ADD_FAILURE() << states.size() << " state changes";
        }
        EXPECT_TRUE(host.allocator.ExpectAllFramesReleased());
        const auto ports = OwnUdpPorts();
        EXPECT_EQ(ports.count(kGroupPort) + ports.count(kGroupPort + 1), 0u) << "a group port stays bound";
        host.driver.reset();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    std::filesystem::remove_all(hostDir);
}

}  // namespace
}  // namespace tessarine::test
