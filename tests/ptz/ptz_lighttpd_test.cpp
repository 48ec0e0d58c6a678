// PTZ control through the exports against CGI scripts behind lighttpd with a Digest login: the
// scripts record the query string exactly as the web server received it, so these are the bytes on
// the wire, checked by a server that is not ours.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "command_cases.h"
#include "support/host_dir.h"
#include "web/lighttpd_server.h"

namespace tessarine::test {
namespace {

using namespace std::chrono_literals;

class LighttpdPtz : public ::testing::Test {
  protected:
    // Static because it initialises the `server` member, before the fixture is fully constructed.
    static LighttpdServer::Options ServerOptions() {
        const std::string script = std::string(TESSARINE_SOURCE_DIR) + "/tests/ptz/cgi/camera.cgi";
        LighttpdServer::Options options;
        // One script answers under all four paths, so every request ends up in the same log, in
        // the order of arrival.
        for (const char* path : {"cgi-bin/admin/getparam.cgi", "cgi-bin/camctrl/camctrl.cgi",
                                 "cgi-bin/camctrl/recall.cgi", "cgi-bin/operator/preset.cgi"})
            options.scripts.emplace_back(path, script);
        options.digestPrefix = "/cgi-bin/";
        return options;
    }

    void SetUp() override {
        ASSERT_TRUE(library.Loaded()) << library.Error();
        hostDir = UseHostDirectory();
        std::string why;
        ASSERT_TRUE(server.Start(&why)) << why;
        // Read after Start has succeeded, as the log lies in the server's own directory.
        logPath = server.Directory() + "/requests.log";
    }
    void TearDown() override {
        // The driver goes first, so it has no server to lose and no directory in use when those
        // are taken away.
        host.driver.reset();
        server.Stop();
        std::filesystem::remove_all(hostDir);
    }

    ip::IIPPTZApiEx* Open(const PtzParams& params = {}) {
        host.Configure(server.Port(), LighttpdServer::kUser, LighttpdServer::kPassword, params);
        ip::IIPPTZApiEx* api = host.Open();
        // Without the wait, the line of that read could arrive after the log was emptied and shift
        // every comparison by one.
        Requests(1);  // the preset list read at open
        std::ofstream(logPath, std::ios::trunc);
        return api;
    }

    // The logged request targets once there are at least `count` (or what came in 20 s).
    std::vector<std::string> Requests(size_t count) {
        std::vector<std::string> targets;
        const auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
        for (;;) {
            // The file is read from its start in each pass, so the targets of the pass before have
            // to go or they would be counted twice.
            targets.clear();
            std::ifstream in(logPath);
            for (std::string line; std::getline(in, line);) {
                // A line holds the login name, a space and the request target. rfind with position
                // 0 only matches at the start of the line, so a request without the login fails
                // here.
                EXPECT_EQ(line.rfind(std::string(LighttpdServer::kUser) + " ", 0), 0u)
                    << "not logged in: " << line;
                targets.push_back(line.substr(line.find(' ') + 1));
            }
            // Checked after reading, so the log is read at least once. On a time-out the list is
            // shorter than `count`, and the caller's comparison shows what is missing.
            if (targets.size() >= count || std::chrono::steady_clock::now() > deadline)
                return targets;
            std::this_thread::sleep_for(10ms);
        }
    }

    DriverLibrary library;
    std::string hostDir;
    LighttpdServer server{ServerOptions()};
    std::string logPath;
    // Declared after `library`, to which it keeps a reference: members are destroyed in reverse
    // order, so the library outlives the host.
    PtzHost host{library};
};

class LighttpdPtzCommands : public CommandCaseTest<LighttpdPtz> {};

TEST_P(LighttpdPtzCommands, QueryStringsAsTheWebServerReceivedThem) {
    ASSERT_NO_FATAL_FAILURE(RunSteps([&](size_t count) {
        Requests(count);  // what came in by then; the comparison below tells what was missing
        return ::testing::AssertionSuccess();
    }));
    // With no request from the steps, the sentinel is the first to need the camera id.
    if (expected.empty())
        expected.push_back(kReadCameraId);
    ASSERT_EQ(SendSentinel(*api), ip::kPTZSuccess);
    expected.push_back(kSentinel);
    // The sentinel is queued last, so an unexpected request before it would take its place in the
    // list and fail the comparison.
    EXPECT_EQ(Requests(expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Calls, LighttpdPtzCommands, ::testing::ValuesIn(CommandCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LighttpdPtz, PresetNamesGoOutEncoded) {
    ip::IIPPTZApiEx* api = Open();
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(api->GetPresetCount(), 2);
    char name[32];
    ASSERT_EQ(api->GetPresetName(1, name, sizeof name), ip::kPTZSuccess);
    EXPECT_STREQ(name, "Gate 2");

    EXPECT_EQ(api->AddPreset("50% a+b=\xC3\xBC"), ip::kPTZSuccess);
    EXPECT_EQ(api->GotoPreset(0, "Gate 2"), ip::kPTZSuccess);
    EXPECT_EQ(api->DeletePreset("Home"), ip::kPTZSuccess);
    // Exactly three targets are expected, in the order of the calls. The percent sign of the name
    // itself becomes %25, so it cannot be taken for the start of a code.
    EXPECT_EQ(Requests(3), (std::vector<std::string>{
                               "/cgi-bin/operator/preset.cgi?channel=0&addpos=50%25%20a%2Bb%3D%C3%BC",
                               "/cgi-bin/camctrl/recall.cgi?channel=0&recall=Gate%202",
                               "/cgi-bin/operator/preset.cgi?channel=0&delpos=Home"}));
    // Deleting Home moved the others up by one: Gate 2 went from position 1 to 0 and the added
    // name from 2 to 1, with its text unencoded.
    ASSERT_EQ(api->GetPresetName(1, name, sizeof name), ip::kPTZSuccess);
    EXPECT_STREQ(name, "50% a+b=\xC3\xBC");
}

}  // namespace
}  // namespace tessarine::test
