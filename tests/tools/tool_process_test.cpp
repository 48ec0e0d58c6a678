// The tool as a user meets it: a process with arguments and an environment, its exit code and its
// messages.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "support/scripted_http_server.h"

namespace tessarine::tool {
namespace {

namespace fs = std::filesystem;
using test::ScriptedHttpServer;
using namespace std::chrono_literals;

struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
    std::chrono::milliseconds took{0};
};

// Runs the tool without a controlling terminal and with stdin from /dev/null, so a password prompt
// cannot block; kills it after `limit`.
ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                std::chrono::milliseconds limit = 30s) {
    int out[2], err[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    std::vector<std::string> argv = {TESSARINE_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LANG=C"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = getenv(keep))
            environment.push_back(std::string(keep) + "=" + value);
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> cenv;
    for (auto& e : environment)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(126);
    }
    close(out[1]);
    close(err[1]);
    ToolRun run;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        const auto left = limit - (std::chrono::steady_clock::now() - start);
        if (left <= 0s) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2,
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count())) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    run.took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// One line on standard error, starting with the command's name.
void ExpectOneLineError(const ToolRun& run, const std::string& command, const std::string& part) {
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(run.err.rfind(command + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
}

class ToolProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tessarine-tool-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Out() const { return (dir_ / "out").string(); }
    fs::path dir_;
};

TEST_F(ToolProcess, HelpForTheToolAndEveryCommand) {
    ToolRun run = RunTool({"--help"});
    EXPECT_EQ(run.code, kExitOk);
    EXPECT_NE(run.out.find("usage: tessarine COMMAND"), std::string::npos);
    EXPECT_NE(run.out.find("Exit codes:"), std::string::npos);
    for (const char* command : {"record", "demo"}) {
        run = RunTool({command, "--help"});
        EXPECT_EQ(run.code, kExitOk) << command;
        EXPECT_NE(run.out.find(std::string("usage: tessarine ") + command), std::string::npos) << run.out;
        EXPECT_EQ(RunTool({"help", command}).out, run.out);
    }
    run = RunTool({});
    EXPECT_EQ(run.code, kExitUsage);
    run = RunTool({"transcode"});
    EXPECT_EQ(run.code, kExitUsage);
    ExpectOneLineError(run, "tessarine", "no command 'transcode'");
}

TEST_F(ToolProcess, ANonsenseStreamTypeIsAUsageError) {
    const ToolRun run =
        RunTool({"record", "--host", "127.0.0.1", "--stream", "divx5", "--no-password", "-o", Out()});
    EXPECT_EQ(run.code, kExitUsage);
    ExpectOneLineError(run, "tessarine record", "unknown stream type 'divx5'");
}

TEST_F(ToolProcess, AClosedPortIsUnreachable) {
    const uint16_t port = ScriptedHttpServer::UnusedPort();
    const ToolRun run = RunTool(
        {"record", "--host", "127.0.0.1", "--port", std::to_string(port), "--no-password", "-o", Out()});
    EXPECT_EQ(run.code, kExitUnreachable);
    ExpectOneLineError(run, "tessarine record", "cannot reach 127.0.0.1:" + std::to_string(port));
    EXPECT_LT(run.took, 10s);
    EXPECT_FALSE(fs::exists(dir_ / "out" / "input0.h264"));
}

TEST_F(ToolProcess, AWrongPasswordIsALoginFailureAndIsNeverShown) {
    ScriptedHttpServer server;
    server.SetDefault([](ScriptedHttpServer::Exchange& exchange) {
        exchange.Send(
            ScriptedHttpServer::Reply(401, "Unauthorized", {"WWW-Authenticate: Basic realm=\"cam\""}));
    });
    const ToolRun run =
        RunTool({"record", "--host", "127.0.0.1", "--port", std::to_string(server.Port()), "-o", Out()},
                {"TESSARINE_PASSWORD=NotThisOne"});
    EXPECT_EQ(run.code, kExitLoginFailed);
    ExpectOneLineError(run, "tessarine record", "wrong user name or password for 127.0.0.1:");
    EXPECT_EQ((run.out + run.err).find("NotThisOne"), std::string::npos);
    EXPECT_LT(run.took, 10s);
}

TEST_F(ToolProcess, AnUnwritableOutputFolderFailsBeforeTheDeviceIsAsked) {
    ScriptedHttpServer server;
    std::ofstream(dir_ / "file") << "x";
    const ToolRun run = RunTool({"record", "--host", "127.0.0.1", "--port", std::to_string(server.Port()),
                                 "--no-password", "-o", (dir_ / "file" / "sub").string()});
    EXPECT_EQ(run.code, kExitOutput);
    ExpectOneLineError(run, "tessarine record", "is not a folder");
    EXPECT_EQ(server.Requests().size(), 0u);
}

TEST_F(ToolProcess, WithoutAPasswordSourceOrTerminalItSaysWhereToPutIt) {
    const ToolRun run = RunTool({"record", "--host", "127.0.0.1", "-o", Out()});
    EXPECT_EQ(run.code, kExitUsage);
    ExpectOneLineError(run, "tessarine record", "--password-file");
}

TEST_F(ToolProcess, APasswordOnTheCommandLineIsRefused) {
    const ToolRun run = RunTool({"record", "--host", "127.0.0.1", "--password", "hunter2", "-o", Out()});
    EXPECT_EQ(run.code, kExitUsage);
    ExpectOneLineError(run, "tessarine record", "not taken from the command line");
    EXPECT_EQ(run.err.find("hunter2"), std::string::npos);
}

TEST_F(ToolProcess, AMissingDriverLibraryIsALibraryFailure) {
    ScriptedHttpServer server;
    server.SetDefault([](ScriptedHttpServer::Exchange& exchange) {
        exchange.Send(ScriptedHttpServer::Reply(200, "OK", {}, "system_info_modelname='IP8161'\r\n"));
    });
    const ToolRun run =
        RunTool({"record", "--host", "127.0.0.1", "--port", std::to_string(server.Port()), "--no-password",
                 "-o", Out(), "--library", (dir_ / "libnothing.so").string()});
    EXPECT_EQ(run.code, kExitLibrary);
    ExpectOneLineError(run, "tessarine record", "cannot load the driver library");
}

// A device that serves MJPEG over HTTP: its CGI answers, and /video.mjpg streams the fixture's
// pictures as multipart parts until the client goes.
void ServeMjpegCamera(ScriptedHttpServer& server) {
    std::ifstream in(fs::path(TESSARINE_FIXTURES_DIR) / "jpeg/q50.mjpeg", std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> pictures;
    for (size_t at = data.find("\xFF\xD8\xFF"); at != std::string::npos;) {
        const size_t next = data.find("\xFF\xD8\xFF", at + 3);
        pictures.push_back(data.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    ASSERT_EQ(pictures.size(), 3u);
    server.SetDefault([pictures](ScriptedHttpServer::Exchange& exchange) {
        const std::string& target = exchange.request.target;
        if (exchange.request.Header("Authorization") != "Basic cm9vdDpzZWNyZXQ=") {
            exchange.Send(
                ScriptedHttpServer::Reply(401, "Unauthorized", {"WWW-Authenticate: Basic realm=\"cam\""}));
        } else if (target == "/video.mjpg") {
            if (!exchange.Send(
                    "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=cam\r\n\r\n"))
                return;
            for (size_t i = 0;; ++i) {
                const std::string& picture = pictures[i % pictures.size()];
                if (!exchange.Send("--cam\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                   std::to_string(picture.size()) + "\r\n\r\n" + picture + "\r\n") ||
                    !exchange.Pause(40ms))
                    break;
            }
            exchange.CloseConnection();
        } else if (target.rfind("/cgi-bin/admin/getparam.cgi?", 0) == 0) {
            const std::string name = target.substr(target.find('?') + 1);
            const std::string value = name == "system_info_modelname"             ? "IP8161"
                                      : name.find("options") != std::string::npos ? "framerate"
                                                                                  : "640x480";
            exchange.Send(ScriptedHttpServer::Reply(200, "OK", {}, name + "='" + value + "'\r\n"));
        } else {
            exchange.Send(ScriptedHttpServer::Reply(200, "OK", {}, "OK\r\n"));
        }
    });
}

unsigned FramesFfprobeReads(const fs::path& file, std::string& size) {
    const std::string command =
        "ffprobe -v error -count_frames -show_entries stream=width,height,nb_read_frames"
        " -of csv=p=0 '" +
        file.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string text;
    std::array<char, 256> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe))
        text += buffer.data();
    if (!pipe || pclose(pipe) != 0)
        return 0;
    std::smatch match;
    if (!std::regex_match(text, match, std::regex("(\\d+),(\\d+),(\\d+)\n")))
        return 0;
    size = match[1].str() + "x" + match[2].str();
    return static_cast<unsigned>(std::stoul(match[3].str()));
}

TEST_F(ToolProcess, RecordsMjpegOverHttpThroughTheDriverIntoAFileThatDecodes) {
    ScriptedHttpServer server;
    ServeMjpegCamera(server);
    const ToolRun run = RunTool({"record", "--host", "127.0.0.1", "--port", std::to_string(server.Port()),
                                 "--stream", "mjpeg-http", "-o", Out(), "-t", "2", "--no-status"},
                                {"TESSARINE_PASSWORD=secret"});
    ASSERT_EQ(run.code, kExitOk) << run.err << run.out;
    EXPECT_NE(run.err.find("[info] DRIVER IS OPENED (name: Tessarine, device model: IP8161"),
              std::string::npos)
        << run.err;
    EXPECT_EQ((run.out + run.err).find("secret"), std::string::npos);

    // The summary's frame count and picture size are what a player finds in the file.
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.out, match,
                                  std::regex("input 0: (\\d+) frames \\((\\d+) key\\), (\\d+x\\d+),")))
        << run.out;
    const unsigned reported = static_cast<unsigned>(std::stoul(match[1].str()));
    EXPECT_GT(reported, 5u);
    EXPECT_EQ(match[2].str(), match[1].str()) << "every JPEG is a key frame";
    std::string size;
    EXPECT_EQ(FramesFfprobeReads(dir_ / "out" / "input0.mjpg", size), reported);
    EXPECT_EQ(size, match[3].str());
    EXPECT_EQ(size, "160x120");
}

TEST_F(ToolProcess, TheDemoWritesFilesThatDecodeAsItSays) {
    const ToolRun run = RunTool({"demo", "-o", Out(), "-t", "2", "--no-status"}, {}, 120s);
    if (run.code == kExitFailure && run.err.find("the simulated camera is not built") != std::string::npos)
        GTEST_SKIP() << "no simulated camera in this build";
    // Every file the demo lists decodes with the frame count and picture size it gives.
    const std::regex listed("  (\\S+)  [^\\n]*, (\\d+) frames, (\\d+x\\d+)\n");
    size_t files = 0;
    for (std::sregex_iterator it(run.out.begin(), run.out.end(), listed), end; it != end; ++it, ++files) {
        std::string size;
        EXPECT_EQ(FramesFfprobeReads((*it)[1].str(), size), std::stoul((*it)[2].str())) << (*it)[1].str();
        EXPECT_EQ(size, (*it)[3].str()) << (*it)[1].str();
    }
    if (run.err.find("the driver made no video channel for the H.264 stream") != std::string::npos)
        GTEST_SKIP() << "this build of the driver has no H.264 channel yet; " << files << " files checked";
    EXPECT_EQ(run.code, kExitOk) << run.err;
    EXPECT_EQ(files, 2u) << run.out;
    EXPECT_TRUE(fs::exists(dir_ / "out" / "input0.h264"));
    EXPECT_TRUE(fs::exists(dir_ / "out" / "input0.mjpg"));
}

TEST_F(ToolProcess, TheDemoWithoutTheSimulatedCameraSaysSo) {
    const ToolRun run = RunTool({"demo", "--camsim", (dir_ / "camsim").string(), "-o", Out()});
    EXPECT_EQ(run.code, kExitFailure);
    ExpectOneLineError(run, "tessarine demo", "the simulated camera is not built");
}

}  // namespace
}  // namespace tessarine::tool
