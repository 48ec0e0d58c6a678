/*
 * Runs a Python RTSP server as a child process and turns its standard output into lines a test can
 * wait for. The constructor builds the command, forks, and starts a reader thread that collects
 * the lines under m_mutex; it then blocks until a "serving " line arrives and takes the port from
 * it. WaitForLine and Lines search that same list. Shutdown has to end the child before joining
 * the reader, because the reader stops only when the pipe does.
 */
#include "support/gst_rtsp_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace tessarine::test {

namespace {
constexpr const char* kPython = "/usr/bin/python3";
}

std::string GstRtspServer::Unavailable() {
    if (access(kPython, X_OK) != 0)
        return "no /usr/bin/python3";
    const int status = std::system(
        "/usr/bin/python3 -c \"import gi; gi.require_version('GstRtspServer', '1.0'); "
        "from gi.repository import GstRtspServer\" >/dev/null 2>&1");
    if (status != 0)
        return "GStreamer's RTSP server (python3-gi, gir1.2-gst-rtsp-server-1.0) is not installed";
    return "";
}

GstRtspServer::GstRtspServer(const Options& options) : m_options(options) {
    std::vector<std::string> args;
    std::istringstream prefix(options.prefix);
    for (std::string word; prefix >> word;)
        args.push_back(word);
    args.insert(args.end(), {kPython, options.script, "--address", options.address, "--port", "0", "--auth",
                             options.auth, "--user", options.user, "--password", options.password});
    if (!options.realm.empty())
        args.insert(args.end(), {"--realm", options.realm});
    if (options.multicast)
        args.push_back("--mcast");
    if (options.cgi)
        args.push_back("--cgi");
    args.insert(args.end(), options.mounts.begin(), options.mounts.end());

    int out[2];
    // O_CLOEXEC keeps both pipe ends from passing through exec. The copy that dup2 makes on
    // standard output does not carry the flag, so it alone survives in the child.
    if (pipe2(out, O_CLOEXEC) != 0) {
        m_error = "pipe failed";
        return;
    }
    std::fflush(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp failed. _exit leaves out the exit handlers and stream flushing
        // inherited from the parent.
        _exit(127);
    }
    // With the parent's write end still open, read() would never report the end of output and the
    // destructor's join would hang.
    close(out[1]);
    if (m_pid < 0) {
        close(out[0]);
        m_error = "fork failed";
        return;
    }
    m_reader = std::thread([this, fd = out[0]] { ReadOutput(fd); });
    // A child that exits early also ends this wait, through m_ended. m_port then stays 0, which is
    // what Started() tests.
    if (!WaitForLine("serving ", 1, std::chrono::seconds(30))) {
        m_error = "the GStreamer RTSP server did not start";
        return;
    }
    const std::string line = Lines("serving ")[0];
    // Takes the digits after the last colon: a line ending in ":8554" gives 8554.
    m_port = static_cast<uint16_t>(std::strtoul(line.substr(line.rfind(':') + 1).c_str(), nullptr, 10));
}

GstRtspServer::~GstRtspServer() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    if (m_reader.joinable())
        m_reader.join();
}

uint16_t GstRtspServer::CgiPort() {
    if (!m_options.cgi || !WaitForLine("cgi http://"))
        return 0;
    const std::string line = Lines("cgi http://")[0];
    return static_cast<uint16_t>(std::strtoul(line.substr(line.rfind(':') + 1).c_str(), nullptr, 10));
}

std::string GstRtspServer::Url(const std::string& mount) const {
    return "rtsp://" + m_options.address + ":" + std::to_string(m_port) + mount;
}

void GstRtspServer::ReadOutput(int fd) {
    std::string pending;
    char buffer[1024];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
        // One read can hold several lines or part of one: "ab\ncd" stores "ab" and keeps "cd" in
        // pending for the next read.
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
            m_changed.notify_all();
        }
    }
    close(fd);
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
}

bool GstRtspServer::WaitForLine(const std::string& prefix, size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    auto seen = [&] {
        size_t n = 0;
        for (const std::string& line : m_lines)
            if (line.rfind(prefix, 0) == 0)
                ++n;
        return n;
    };
    // `count` covers all lines since the start, so waiting for a second event needs 2, not 1. The
    // recount below decides the result, so lines printed before the output ended still count.
    m_changed.wait_for(lock, limit, [&] { return seen() >= count || m_ended; });
    return seen() >= count;
}

std::vector<std::string> GstRtspServer::Lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<std::string> GstRtspServer::Lines(const std::string& prefix) {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> selected;
    for (const std::string& line : m_lines)
        if (line.rfind(prefix, 0) == 0)
            selected.push_back(line);
    return selected;
}

}  // namespace tessarine::test
