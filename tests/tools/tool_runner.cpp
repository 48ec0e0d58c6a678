#include "tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

#include <gtest/gtest.h>

namespace tessarine::tool::test {

namespace fs = std::filesystem;
using tessarine::test::ScriptedHttpServer;
using namespace std::chrono_literals;

ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env,
                std::chrono::milliseconds limit, const OutputWatcher& watcher) {
    return RunProgram(TESSARINE_TOOL_PATH, args, env, limit, watcher);
}

ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, std::chrono::milliseconds limit,
                   const OutputWatcher& watcher) {
    int out[2], err[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    std::vector<std::string> argv = {program};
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
                if (watcher)
                    watcher(pid, run);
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

void ServeVivotekCgi(ScriptedHttpServer& server, bool mjpeg) {
    std::ifstream in(fs::path(TESSARINE_FIXTURES_DIR) / "jpeg/q50.mjpeg", std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> pictures;
    // A picture runs from its start marker to the next one, the last to the end of the file; at +
    // 3 steps over the marker just found.
    for (size_t at = data.find("\xFF\xD8\xFF"); at != std::string::npos;) {
        const size_t next = data.find("\xFF\xD8\xFF", at + 3);
        pictures.push_back(data.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    server.SetDefault([pictures, mjpeg](ScriptedHttpServer::Exchange& exchange) {
        const std::string& target = exchange.request.target;
        if (exchange.request.Header("Authorization") != "Basic cm9vdDpzZWNyZXQ=") {
            exchange.Send(
                ScriptedHttpServer::Reply(401, "Unauthorized", {"WWW-Authenticate: Basic realm=\"cam\""}));
        } else if (mjpeg && !pictures.empty() && target == "/video.mjpg") {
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
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=width,height,nb_read_frames"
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
    // The whole output must match, so an error message mixed in by 2>&1 yields 0. A line
    // "640,480,25" sets the size to 640x480 and returns 25.
    if (!std::regex_match(text, match, std::regex("(\\d+),(\\d+),(\\d+)\n")))
        return 0;
    size = match[1].str() + "x" + match[2].str();
    return static_cast<unsigned>(std::stoul(match[3].str()));
}

TestFolder::TestFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() /
            ("tessarine-tool-" + std::to_string(getpid()) + "-" +
             (test ? std::string(test->test_suite_name()) + "." + test->name() : "x"));
    // Process ids are reused, so a folder of this name may be left from an earlier run.
    fs::remove_all(path_);
    fs::create_directories(path_);
}

TestFolder::~TestFolder() {
    std::error_code ignored;
    // The error_code overload reports a failure without throwing, since an exception leaving a
    // destructor ends the program.
    fs::remove_all(path_, ignored);
}

}  // namespace tessarine::tool::test
