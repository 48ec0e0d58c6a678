#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>

#include "camsim/camera.h"
#include "tools/tool_runner.h"

namespace {

using tessarine::tool::test::RunProgram;

std::string ExamplePath() {
    const char* given = std::getenv("TESSARINE_EXAMPLE");
    return given && *given ? given : TESSARINE_EXAMPLE_PATH;
}

TEST(PrintFramesExample, RecordsFramesFromTheSimulatedCameraAndReleasesThemAll) {
    tessarine::camsim::Camera cam;
    std::string error;
    ASSERT_TRUE(cam.Start(&error)) << error;
    const std::time_t started = std::time(nullptr);
    const auto run = RunProgram(ExamplePath(),
                                {"127.0.0.1", std::to_string(cam.HttpPort()), cam.User(), "10",
                                 "3=" + std::to_string(cam.RtspPort())},
                                {"TESSARINE_PASSWORD=" + cam.Password()}, std::chrono::seconds(60));
    cam.Stop();
    ASSERT_EQ(run.code, 0) << ExamplePath() << "\n" << run.out << run.err;

    // frame N: CODE BYTES WxH capture time (UTC, within the run)
    const std::regex line(
        R"(frame (\d+): (H264|I264) (\d+) bytes 640x480 (\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.\d{3}Z)");
    std::istringstream out(run.out);
    std::string text;
    unsigned frames = 0;
    while (std::getline(out, text) && text.rfind("frame ", 0) == 0) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        EXPECT_EQ(std::stoul(m[1]), ++frames);
        if (frames == 1) {
            EXPECT_EQ(m[2], "H264") << "the first frame is a key frame";
        }
        EXPECT_GT(std::stoul(m[3]), 0u);
        std::tm tm{};
        tm.tm_year = std::stoi(m[4]) - 1900;
        tm.tm_mon = std::stoi(m[5]) - 1;
        tm.tm_mday = std::stoi(m[6]);
        tm.tm_hour = std::stoi(m[7]);
        tm.tm_min = std::stoi(m[8]);
        tm.tm_sec = std::stoi(m[9]);
        const std::time_t captured = timegm(&tm);
        EXPECT_GE(captured, started - 2) << text;
        EXPECT_LE(captured, std::time(nullptr) + 2) << text;
    }
    EXPECT_EQ(frames, 10u) << run.out;
    EXPECT_EQ(text, "done; frames not released: 0");
}

}  // namespace
