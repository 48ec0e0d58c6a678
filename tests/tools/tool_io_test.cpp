// The io command as a user meets it, against the simulated camera: a line per input change while
// watching, outputs switched on the device, and the exit codes of its failures.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "camsim/camera.h"
#include "exit_codes.h"
#include "support/scripted_http_server.h"
#include "tool_runner.h"

namespace tessarine::tool {
namespace {

using tessarine::test::ScriptedHttpServer;
using test::RunTool;
using test::ToolRun;
using namespace std::chrono_literals;

// Every test gets a fresh camera, started in SetUp; if the start fails, GoogleTest does not run
// the test body.
class ToolIo : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(cam.Start(&error)) << error;
    }
    // The given options come last, so a case can replace the camera's port with its own --port, as
    // the closed port case does.
    std::vector<std::string> Io(std::vector<std::string> args) {
        std::vector<std::string> all{"io", "--host", "127.0.0.1", "--port", std::to_string(cam.HttpPort())};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    const std::vector<std::string> env{"TESSARINE_PASSWORD=camsim"};
    camsim::Camera cam;
};

// The callback drives the run in two steps, each waiting for the tool's output instead of
// sleeping: switch the input once its first state is printed, then interrupt once the change is
// printed.
TEST_F(ToolIo, WatchingPrintsALinePerInputChangeUntilCtrlC) {
    bool switched = false, interrupted = false;
    const ToolRun run =
        RunTool(Io({"--digital-inputs", "2"}), env, 60s, [&](pid_t pid, const ToolRun& sofar) {
            // Waiting for the first state keeps the switch from being taken for it. The flag is
            // needed because the text still matches on later calls.
            if (!switched && sofar.out.find("input 1 inactive") != std::string::npos) {
                cam.SetInput(1, true);
                switched = true;
            }
            // "input 1 inactive" does not contain "input 1 active", so the first report cannot
            // trigger the interrupt.
            if (!interrupted && sofar.out.find("input 1 active") != std::string::npos) {
                kill(pid, SIGINT);
                interrupted = true;
            }
        });
    ASSERT_TRUE(interrupted) << run.out << run.err;
    EXPECT_EQ(run.code, kExitOk) << run.err;
    const std::string time = "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ";
    // The whole output has to match, so an extra or repeated line fails. The first states count as
    // changes: one for input 0 and two for input 1 make the 3 in the last line.
    EXPECT_TRUE(std::regex_match(run.out,
                                 std::regex(time + "input 0 inactive\n" + time + "input 1 inactive\n" + time +
                                            "input 1 active\n3 input changes, connection lost 0 times\n")))
        << run.out;
}

TEST_F(ToolIo, TheHelpSaysWhatEachLineMeans) {
    const ToolRun run = RunTool({"io", "--help"});
    EXPECT_EQ(run.code, kExitOk);
    for (const char* line : {"  HH:MM:SS.mmm input N active|inactive|unknown\n",
                             "'unknown': an input that had a state now reads without one",
                             "An input whose state was never known is not printed",
                             "'connection lost': a read of the inputs, or a switch of an output, failed"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " in\n" << run.out;
}

TEST_F(ToolIo, SettingAnOutputSwitchesItOnTheDevice) {
    // A hold long enough for a loaded machine: a request still under way at the stop counts as failed.
    const ToolRun run = RunTool(Io({"--set", "0=on", "--hold", "5s"}), env);
    EXPECT_EQ(run.code, kExitOk) << run.err;
    EXPECT_NE(run.out.find("output 0 on requested"), std::string::npos) << run.out;
    // Asks the camera itself, so the tool's own message is not the only evidence.
    EXPECT_TRUE(cam.Output(0));
    // Nothing reads the inputs when they are not watched. The driver's own start-up setting of the
    // output (inactive) may or may not go out before the newer one replaces it.
    std::vector<std::string> targets;
    // Keeps only requests for inputs and outputs; others, such as those made while connecting, do
    // not matter here.
    for (const auto& target : cam.RequestTargets())
        if (target.rfind("/cgi-bin/dido/", 0) == 0)
            targets.push_back(target);
    ASSERT_FALSE(targets.empty());
    // The order matters: an "off" arriving after the "on" would leave the output in the wrong
    // state.
    EXPECT_EQ(targets.back(), "/cgi-bin/dido/setdo.cgi?do0=1");
    for (const auto& target : targets)
        EXPECT_TRUE(target == "/cgi-bin/dido/setdo.cgi?do0=0" || target == "/cgi-bin/dido/setdo.cgi?do0=1")
            << target;
}

// The camera answers CGI requests with status 500. --no-probe leaves out the check beforehand, so
// the failure comes from switching the output.
TEST_F(ToolIo, AnOutputTheDeviceDoesNotSwitchFailsTheCommand) {
    cam.SetCgiStatus(500);
    const ToolRun run = RunTool(Io({"--no-probe", "--set", "0=off", "--hold", "20s"}), env);
    EXPECT_EQ(run.code, kExitFailure) << run.out << run.err;
    EXPECT_NE(run.err.find("tessarine io: the device did not switch the output of 127.0.0.1:"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Unable to switch state of digital output #0"), std::string::npos) << run.err;
}

struct ErrorCase {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* message;
};

TEST_F(ToolIo, ErrorsGiveOneLineAndTheirExitCode) {
    const std::vector<ErrorCase> cases = {
        {"output beyond the device's",
         {"--set", "1=on"},
         kExitUsage,
         "output 1 does not exist: the device has 1"},
        {"state that is not on or off", {"--set", "0=maybe"}, kExitUsage, "invalid --set '0=maybe'"},
        {"nothing to watch", {"--digital-inputs", "0"}, kExitUsage, "nothing to watch"},
        {"duration without watching", {"--set", "0=on", "-t", "5"}, kExitUsage, "--duration is for watching"},
        {"unknown option", {"--blink"}, kExitUsage, "unknown option '--blink' (see tessarine io --help)"},
        {"closed port",
         {"--port", std::to_string(ScriptedHttpServer::ClosedPort())},
         kExitUnreachable,
         "cannot reach"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = RunTool(Io(c.args), env);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_EQ(run.err.rfind("tessarine io: ", 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << "errors go to standard error only";
    }
    const ToolRun login = RunTool(Io({}), {"TESSARINE_PASSWORD=wrong"});
    EXPECT_EQ(login.code, kExitLoginFailed) << login.err;
    EXPECT_EQ(login.err.find("wrong"), login.err.find("wrong user")) << "the password is never shown";
}

}  // namespace
}  // namespace tessarine::tool
