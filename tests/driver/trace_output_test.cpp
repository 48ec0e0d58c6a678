// Trace records (level 4) as a host process meets them: the driver, loaded with dlopen in a fresh
// process, streams H.264 over RTSP with UDP from the simulated camera, which opens UDP clients
// that write such records. Standard error stays the host's unless TESSARINE_TRACE asks for them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "camsim/camera.h"
#include "support/driver_library.h"
#include "support/fake_host.h"
#include "support/host_dir.h"

extern char** environ;

namespace tessarine::test {
namespace {

namespace fs = std::filesystem;

// The child reads where the camera is from these; without them its test is skipped.
constexpr const char* kChildHttpPort = "TESSARINE_TRACE_TEST_HTTP_PORT";
constexpr const char* kChildRtspPort = "TESSARINE_TRACE_TEST_RTSP_PORT";
constexpr const char* kChildUser = "TESSARINE_TRACE_TEST_USER";
constexpr const char* kChildPassword = "TESSARINE_TRACE_TEST_PASSWORD";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct ChildRun {
    int status = -1;
    std::string out;  // the child's test report
    std::string err;
};

// Runs this executable's child test with `trace` as TESSARINE_TRACE (unset when empty).
ChildRun RunChild(const camsim::Camera& cam, const std::optional<std::string>& trace, const fs::path& dir) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("TESSARINE_TRACE", 0) != 0 && entry.rfind("TESSARINE_TEST_LOG=", 0) != 0)
            env.push_back(entry);
    }
    if (trace)
        env.push_back("TESSARINE_TRACE=" + *trace);
    env.push_back(std::string(kChildHttpPort) + "=" + std::to_string(cam.HttpPort()));
    env.push_back(std::string(kChildRtspPort) + "=" + std::to_string(cam.RtspPort()));
    env.push_back(std::string(kChildUser) + "=" + cam.User());
    env.push_back(std::string(kChildPassword) + "=" + cam.Password());
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=TraceOutputChild.*";
    std::vector<char*> argv = {const_cast<char*>(self.c_str()), filter.data(), nullptr};

    const std::string outPath = (dir / "child.out").string(), errPath = (dir / "child.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    ChildRun run;
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    waitpid(pid, &run.status, 0);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    return run;
}

class TraceOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tessarine-trace-" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::string error;
        ASSERT_TRUE(cam.Start(&error)) << error;
    }
    void TearDown() override {
        cam.Stop();
        fs::remove_all(dir);
    }

    fs::path dir;
    camsim::Camera cam;
};

TEST_F(TraceOutput, StandardErrorGetsTraceRecordsOnlyWhenAsked) {
    const struct {
        std::optional<std::string> trace;
        bool shown;
    } cases[] = {{std::nullopt, false}, {"0", false}, {"1", true}};
    const std::regex udpRecord(
        "UDP client, port ([0-9]+): receive buffer [0-9]+ bytes granted, [0-9]+ asked");
    const std::regex queueRecord("RTP Packet Queue \\([0-9]+\\): .*");
    for (const auto& c : cases) {
        SCOPED_TRACE("TESSARINE_TRACE " + (c.trace ? "'" + *c.trace + "'" : std::string("unset")));
        const ChildRun run = RunChild(cam, c.trace, dir);
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out << run.err;
        ASSERT_EQ(run.out.find("[  SKIPPED ]"), std::string::npos) << run.out;
        if (!c.shown) {
            EXPECT_EQ(run.err, "");
            continue;
        }
        // One line per record, each ended by a line feed alone.
        ASSERT_FALSE(run.err.empty());
        EXPECT_EQ(run.err.back(), '\n');
        EXPECT_EQ(run.err.find('\r'), std::string::npos);
        std::istringstream lines(run.err);
        std::set<std::string> ports;
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            if (std::regex_match(line, match, udpRecord)) {
                EXPECT_TRUE(ports.insert(match[1]).second) << "port written twice: " << line;
            } else {
                EXPECT_TRUE(std::regex_match(line, queueRecord)) << "not one trace record: " << line;
            }
        }
        // The stream's RTP and RTCP ports.
        EXPECT_EQ(ports.size(), 2u) << run.err;
    }
}

// The host process of the test above.
TEST(TraceOutputChild, StreamsOnceOverUdp) {
    const char* httpPort = std::getenv(kChildHttpPort);
    const char* rtspPort = std::getenv(kChildRtspPort);
    if (!httpPort || !rtspPort)
        GTEST_SKIP() << "run by TraceOutput";
    DriverLibrary library;
    ASSERT_TRUE(library.Loaded()) << library.Error();
    const std::string hostDir = UseHostDirectory();
    FakeOpenParameters params;
    params.connection.host = "127.0.0.1";
    params.connection.port = static_cast<uint16_t>(std::atoi(httpPort));
    params.connection.user = std::getenv(kChildUser);
    params.connection.password = std::getenv(kChildPassword);
    params.connection.streamType = ip::kStreamTypeH264;
    for (uint32_t key = 1; key <= 13; ++key)
        params.SetParameter(key, "0");
    params.SetParameter(3, rtspPort);
    params.SetParameter(6, "1");
    params.SetParameter(14, "1;/video.mjpg;live.sdp!live2.sdp!live3.sdp");
    FakeLogSink log;
    FakeFrameAllocator allocator;
    FakeVideoSink sink{&allocator};
    {
        DriverLibrary::DriverPtr driver = library.CreateDriver();
        ASSERT_TRUE(driver && driver->Open(&log, &allocator, &params));
        FakeStreamSettings settings(640, 480, 40, 50);
        ASSERT_TRUE(driver->GetVideoCapture()->StartChannel(0, &sink, &settings));
        EXPECT_TRUE(sink.WaitForFrames(1, std::chrono::seconds(20))) << sink.FrameCount();
        EXPECT_TRUE(driver->GetVideoCapture()->StopChannel(0));
    }
    fs::remove_all(hostDir);
}

}  // namespace
}  // namespace tessarine::test
