#pragma once

// Runs a third-party command line tool (curl, ffprobe, ffmpeg, openssl) for the interop tests and
// collects its output. Every command runs under `timeout`, so a hung peer fails the test instead of
// stalling it.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace tessarine::camsim::test {

struct ToolResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr
};

inline ToolResult RunTool(const std::string& command, unsigned timeoutSeconds = 60) {
    ToolResult result;
    const std::string line = "timeout -k 5 " + std::to_string(timeoutSeconds) + " " + command + " 2>&1";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0)
        result.output.append(buf.data(), n);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Single-quotes a text for the shell.
inline std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace tessarine::camsim::test
