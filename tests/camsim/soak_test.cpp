// Clients that come and go for a while (CAMSIM_SOAK_SECONDS, 10 by default): RTSP sessions of every
// stream, MJPEG streams, parameter changes between them. Afterwards the device holds no client, media
// pipeline or picture stream any more. Memory over an hour is measured by scripts/camsim-soak.sh.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "camsim/camera.h"
#include "rtsp_test_client.h"
#include "tool_runner.h"

namespace tessarine::camsim {
namespace {

TEST(CamsimSoak, ClientsComeAndGoWithoutLeavingMediaBehind) {
    const char* env = std::getenv("CAMSIM_SOAK_SECONDS");
    const int seconds = env ? std::max(1, std::atoi(env)) : 10;
    Camera cam(test::OpenRtsp());
    ASSERT_TRUE(cam.Start());
    cam.SetParam("videoin_c0_s0_resolution", "176x144");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    unsigned rounds = 0;
    uint64_t packets = 0;
    while (std::chrono::steady_clock::now() < end) {
        cam.SetParam("videoin_c0_s1_codectype", rounds % 2 ? "h264" : "mpeg4");
        cam.SetParam("audioin_c0_s0_codectype", rounds % 3 == 0 ? "aac4" : rounds % 3 == 1 ? "g726" : "g711");
        auto picture = std::async(std::launch::async, [&] {
            return test::RunTool("curl -s -o /dev/null --max-time 2 -u root:camsim " +
                                 test::Quote(cam.HttpUrl("/video3.mjpg")));
        });
        for (const char* name : {"live.sdp", "live2.sdp", "live3.sdp"}) {
            test::RtspTestClient client;
            ASSERT_TRUE(client.Connect(cam.RtspPort()));
            std::string error;
            ASSERT_TRUE(client.Play(cam.RtspUrl(name), error)) << error;
            const auto c =
                client.Read(10000, [](const test::Capture& c) { return c.rtpSequence.size() >= 10; });
            EXPECT_GE(c.rtpSequence.size(), 10u) << name << " in round " << rounds;
            packets += c.rtpSequence.size();
        }
        picture.get();
        ++rounds;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    CameraStats s = cam.Stats();
    while ((s.rtspClients || s.mediaAlive || s.httpStreams) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        s = cam.Stats();
    }
    EXPECT_EQ(s.rtspClients, 0u);
    EXPECT_EQ(s.mediaAlive, 0u);
    EXPECT_EQ(s.httpStreams, 0u);
    EXPECT_GT(rounds, 0u);
    std::printf("camsim soak: %u rounds, %llu RTP packets received\n", rounds,
                static_cast<unsigned long long>(packets));
}

}  // namespace
}  // namespace tessarine::camsim
