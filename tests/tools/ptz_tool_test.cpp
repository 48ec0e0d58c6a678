// The tool's ptz command as a user meets it, against the simulated camera: the requests it makes
// the driver send, what it prints, and its exit codes.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "camsim/camera.h"
#include "exit_codes.h"
#include "tool_runner.h"

namespace tessarine::tool {
namespace {

using test::RunTool;
using test::ToolRun;
using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// GoogleTest builds a new fixture for each test, so every test has its own camera on its own port,
// and no presets or recorded requests carry over from another one.
class PtzTool : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(cam.Start(&error)) << error;
    }

    // The ptz command against the camera, with the host directory of this test (no settings file).
    ToolRun Ptz(std::vector<std::string> words) {
        // The connection options come first and the words of the test follow, so options and
        // key=value pairs may stand anywhere among those words. The password travels in the
        // environment, not in the arguments.
        std::vector<std::string> args{"ptz",
                                      "--host",
                                      "127.0.0.1",
                                      "--port",
                                      std::to_string(cam.HttpPort()),
                                      "--host-dir",
                                      folder.Path().string()};
        args.insert(args.end(), words.begin(), words.end());
        return RunTool(args, {"TESSARINE_PASSWORD=" + cam.Password()});
    }

    // Reduces each request for the control script to what follows "camid=1", which is 7 characters
    // long: a target ending in "camid=1&vx=0&vy=0&vs=0" gives "&vx=0&vy=0&vs=0". It expects that
    // text in every such request. Centring uses the same script without it, so that test compares
    // the whole target instead.
    std::vector<std::string> CameraControl() const {
        std::vector<std::string> targets;
        for (const auto& r : cam.Requests())
            if (r.path == "/cgi-bin/camctrl/camctrl.cgi")
                targets.push_back(r.rawTarget.substr(r.rawTarget.find("camid=1") + 7));
        return targets;
    }

    camsim::Camera cam;
    test::TestFolder folder;
};

TEST(PtzToolCommandLine, HelpAndUsageErrors) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ptz", "--help"}, {"help", "ptz"}}) {
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.code, kExitOk);
        EXPECT_TRUE(Contains(run.out, "preset add NAME")) << run.out;
        EXPECT_TRUE(Contains(run.out, "move DIRECTION")) << run.out;
    }
    EXPECT_TRUE(Contains(RunTool({"--help"}).out, "ptz"));

    struct UsageCase {
        std::vector<std::string> args;
        std::string message;
    };
    // Each case is wrong in one respect. The first has an action but no host, the second a host
    // but no action. Speed 17 is one above the limit, and X = 640 is one past the last column of a
    // picture 640 wide, whose columns run from 0 to 639.
    const std::vector<UsageCase> cases = {
        {{"move", "left"}, "ptz needs --host"},
        {{"--host", "127.0.0.1"}, "ptz needs an action"},
        {{"--host", "127.0.0.1", "spin"}, "unknown action 'spin'"},
        {{"--host", "127.0.0.1", "move", "sideways"}, "move needs one direction"},
        {{"--host", "127.0.0.1", "zoom"}, "zoom needs in or out"},
        {{"--host", "127.0.0.1", "move", "left", "--speed", "17"}, "invalid --speed '17' (1 to 16)"},
        {{"--host", "127.0.0.1", "move", "left", "--time", "0"}, "invalid --time '0'"},
        {{"--host", "127.0.0.1", "centre", "640", "10"},
         "centre needs X and Y, a point of the 640x480 picture"},
        {{"--host", "127.0.0.1", "preset", "rename", "a"}, "preset needs list, or add, delete or recall"},
        {{"--host", "127.0.0.1", "preset", "add"}, "preset needs list, or add, delete or recall"},
        {{"--host", "127.0.0.1", "stop", "--frobnicate"}, "unknown option '--frobnicate'"},
    };
    // No camera runs here, so the usage exit code has to come from the arguments alone. The
    // password is supplied to keep its absence from being the reason for a failure.
    for (const auto& c : cases) {
        std::vector<std::string> args{"ptz"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = RunTool(args, {"TESSARINE_PASSWORD=x"});
        EXPECT_EQ(run.code, kExitUsage) << c.message;
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(run.err.rfind("tessarine ptz: ", 0), 0u) << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    }
}

TEST_F(PtzTool, MoveForATimeThenStop) {
    const ToolRun run = Ptz({"move", "up-left", "--speed", "16", "--time", "0.2", "--settle", "3s"});
    ASSERT_EQ(run.code, kExitOk) << run.err;
    // What it did on standard output, one line; nothing on standard error.
    EXPECT_EQ(run.out, "move up-left at speed 16 for 0.2 s\n");
    EXPECT_EQ(run.err, "");
    // No speed range given: the settings defaults, pan and tilt 1 to 7.
    EXPECT_EQ(CameraControl(),
              (std::vector<std::string>{"&vx=-7&vy=7&vs=7", "&vx=0&vy=0&vs=0", "&focus=auto", "&iris=auto"}));
}

TEST_F(PtzTool, StopAndCentre) {
    ToolRun run = Ptz({"stop", "--settle", "3s", "15=1"});
    ASSERT_EQ(run.code, kExitOk) << run.err;
    EXPECT_EQ(run.out, "stopped pan, tilt and zoom\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(CameraControl(),
              (std::vector<std::string>{"&move=left", "&zoom=tele", "&auto=stop", "&focus=auto", "&iris=auto",
                                        "&auto=stop", "&focus=auto", "&iris=auto"}));
    cam.ClearRequests();
    run = Ptz({"centre", "100", "50", "--size", "320x240", "--settle", "3s", "--rtsp-port",
               std::to_string(cam.RtspPort())});
    ASSERT_EQ(run.code, kExitOk) << run.err;
    EXPECT_EQ(run.out, "turned towards 100 50 of the 320x240 picture\n");
    EXPECT_EQ(run.err, "");
    bool centred = false;
    for (const auto& r : cam.Requests())
        centred |=
            r.rawTarget ==
            "/cgi-bin/camctrl/camctrl.cgi?video=0&x=100&y=50&resolution=320x240&videosize=320x240&stretch=0";
    EXPECT_TRUE(centred);
}

TEST_F(PtzTool, PresetsAddListRecallDelete) {
    ToolRun run = Ptz({"preset", "add", "Front door"});
    ASSERT_EQ(run.code, kExitOk) << run.err;
    EXPECT_EQ(run.out, "added preset 'Front door' at position 0\n");
    EXPECT_EQ(cam.Param("camctrl_c0_preset_i0_name"), "Front door");

    run = Ptz({"preset", "list"});
    ASSERT_EQ(run.code, kExitOk) << run.err;
    EXPECT_EQ(run.out, "1 preset (the device keeps up to 20)\n0 Front door\n");

    run = Ptz({"preset", "recall", "Front door"});
    EXPECT_EQ(run.code, kExitOk) << run.err;
    EXPECT_EQ(run.out, "recalled preset 'Front door'\n");

    run = Ptz({"preset", "recall", "Back door"});
    EXPECT_EQ(run.code, kExitFailure);
    EXPECT_EQ(run.out, "") << "errors go to standard error only";
    EXPECT_TRUE(Contains(run.err, "tessarine ptz: no preset 'Back door'")) << run.err;

    run = Ptz({"preset", "add", "a&b"});
    EXPECT_EQ(run.code, kExitFailure);
    EXPECT_TRUE(Contains(run.err, "preset 'a&b' was refused")) << run.err;

    run = Ptz({"preset", "add", "full", "4=1"});
    EXPECT_EQ(run.code, kExitFailure);
    EXPECT_TRUE(Contains(run.err, "no free preset slot for 'full'")) << run.err;

    run = Ptz({"preset", "delete", "Front door"});
    EXPECT_EQ(run.code, kExitOk) << run.err;
    EXPECT_EQ(run.out, "deleted preset 'Front door'\n");
    EXPECT_EQ(cam.Param("camctrl_c0_preset_i0_name"), "");
}

// The failure has to be found before anything is moved, which is why no control request may have
// reached the camera.
TEST_F(PtzTool, ADeviceWithoutPtzIsAFailure) {
    const ToolRun run = Ptz({"move", "left", "5=00000000"});
    EXPECT_EQ(run.code, kExitFailure);
    EXPECT_TRUE(Contains(run.err, "the device has no PTZ on input 0")) << run.err;
    EXPECT_TRUE(CameraControl().empty());
}

}  // namespace
}  // namespace tessarine::tool
