// camsim: plays one simulated Vivotek device on 127.0.0.1 until it is told to quit or gets SIGINT or
// SIGTERM. Commands of the control language come on stdin and, with --control-port, over TCP
// (one command per line, one reply line each). See README.md.

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camsim/camera.h"

namespace {

using tessarine::camsim::AuthMode;
using tessarine::camsim::Camera;
using tessarine::camsim::CameraOptions;
using tessarine::camsim::VideoStandard;

// Stop flag shared by the signal handler, the main loop and the control thread. Both loops look at
// it at least about every 200 ms while idle, so setting it from any side ends the whole program.
std::atomic<bool> g_quit{false};

// Only stores the flag: a signal handler may not safely join threads or free resources, so the
// shutdown itself happens at the end of main.
void OnSignal(int) {
    g_quit = true;
}

std::string Usage() {
    std::string profiles;
    for (const auto& profile : tessarine::camsim::ProfileSummaries())
        profiles += (profiles.empty() ? "" : "|") + profile.name;
    return "usage: camsim [--profile " + profiles +
           "] [--standard pal|ntsc]\n"
           "              [--http-port N] [--rtsp-port N] [--user NAME] [--password TEXT]\n"
           "              [--auth basic|digest|none] [--http-auth MODE] [--rtsp-auth MODE]\n"
           "              [--https-port N --cert FILE --key FILE] [--control-port N] [--no-stdin]\n"
           "              [--audio-file WAV]\n"
           "Ports default to 0 (ephemeral); the bound ports are printed on the first line.\n"
           "Logins default to basic over HTTP and digest over RTSP.\n";
}

// Lines of `name`, `arguments` in a column as wide as the widest, then `description`.
template <typename Rows, typename Left, typename Right>
std::string Table(const Rows& rows, Left left, Right right) {
    size_t width = 0;
    for (const auto& row : rows)
        width = std::max(width, left(row).size());
    std::string out;
    for (const auto& row : rows) {
        const std::string text = left(row);
        out += "  " + text + std::string(width - text.size() + 2, ' ') + right(row) + "\n";
    }
    return out;
}

std::string Help() {
    using tessarine::camsim::ControlCommand;
    using tessarine::camsim::ProfileSummary;
    return Usage() + "\nProfiles:\n" +
           Table(
               tessarine::camsim::ProfileSummaries(), [](const ProfileSummary& p) { return p.name; },
               [](const ProfileSummary& p) { return p.description; }) +
           "\nCommands, one a line on stdin or the control port, one reply line each (OK or ERR):\n" +
           Table(
               tessarine::camsim::ControlCommands(),
               [](const ControlCommand& c) {
                   return *c.arguments ? std::string(c.name) + " " + c.arguments : std::string(c.name);
               },
               [](const ControlCommand& c) { return std::string(c.description); });
}

// The whole text must be a decimal number from 0 to 65535: "80x" fails because parsing stops at
// the x, and 65536 is out of range. The port is left untouched on failure.
bool ParsePort(const char* text, uint16_t& port) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!end || *end || v < 0 || v > 65535)
        return false;
    port = static_cast<uint16_t>(v);
    return true;
}

// Matches exact lower-case names. The comma expression assigns the mode and then yields true; an
// unknown name leaves the mode as it was.
bool ParseMode(const std::string& text, AuthMode& mode) {
    if (text == "basic")
        return mode = AuthMode::Basic, true;
    if (text == "digest")
        return mode = AuthMode::Digest, true;
    if (text == "none")
        return mode = AuthMode::None, true;
    return false;
}

bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// Handles one line; false when it asks to quit.
bool Command(Camera& camera, const std::string& line, std::string& reply) {
    std::string text = line;
    // Stripping the carriage return lets clients that end lines with CR LF work: "quit \r" becomes
    // "quit".
    while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty()) {
        // An empty reply tells both callers to send nothing back.
        reply.clear();
        return true;
    }
    if (text == "quit" || text == "exit") {
        reply = "OK bye";
        return false;
    }
    reply = camera.Execute(text);
    return true;
}

// Serves the control language on 127.0.0.1:port, one connection at a time.
void ControlPort(Camera& camera, int listener) {
    while (!g_quit) {
        pollfd p{listener, POLLIN, 0};
        // The time-out bounds how long a quit request waits. An interrupted poll also lands here
        // and goes back to test the flag.
        if (::poll(&p, 1, 200) <= 0)
            continue;
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        std::string pending;
        char buf[1024];
        bool open = true;
        while (open && !g_quit) {
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 200) <= 0)
                continue;
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            // TCP keeps no line boundaries, so bytes collect here until a newline arrives. After
            // "a\nb" the command a runs and b stays pending for the next read.
            pending.append(buf, static_cast<size_t>(n));
            size_t eol;
            while ((eol = pending.find('\n')) != std::string::npos) {
                std::string reply;
                if (!Command(camera, pending.substr(0, eol), reply)) {
                    // Ends the main loop too. The reply to this command is still sent below, since
                    // the flag is tested only in the outer loops.
                    g_quit = true;
                    open = false;
                }
                pending.erase(0, eol + 1);
                if (reply.empty())
                    continue;
                reply += "\n";
                if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0)
                    open = false;
            }
        }
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    CameraOptions options;
    bool readStdin = true;
    bool controlPort = false;
    uint16_t control = 0;
    std::string certFile, keyFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char*& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        bool ok = true;
        if (arg == "--help" || arg == "-h") {
            std::fputs(Help().c_str(), stdout);
            return 0;
        } else if (arg == "--profile") {
            ok = value(v) && (options.profile = v, true);
        } else if (arg == "--standard") {
            ok = value(v) && (std::string(v) == "pal" || std::string(v) == "ntsc");
            if (ok)
                options.standard = std::string(v) == "ntsc" ? VideoStandard::Ntsc : VideoStandard::Pal;
        } else if (arg == "--http-port") {
            ok = value(v) && ParsePort(v, options.httpPort);
        } else if (arg == "--rtsp-port") {
            ok = value(v) && ParsePort(v, options.rtspPort);
        } else if (arg == "--https-port") {
            ok = value(v) && ParsePort(v, options.httpsPort);
            options.https = true;
        } else if (arg == "--cert") {
            ok = value(v) && (certFile = v, true);
        } else if (arg == "--key") {
            ok = value(v) && (keyFile = v, true);
        } else if (arg == "--user") {
            ok = value(v) && (options.user = v, true);
        } else if (arg == "--password") {
            ok = value(v) && (options.password = v, true);
        } else if (arg == "--auth") {
            ok = value(v) && ParseMode(v, options.httpAuth);
            options.rtspAuth = options.httpAuth;
        } else if (arg == "--http-auth") {
            ok = value(v) && ParseMode(v, options.httpAuth);
        } else if (arg == "--rtsp-auth") {
            ok = value(v) && ParseMode(v, options.rtspAuth);
        } else if (arg == "--control-port") {
            ok = value(v) && ParsePort(v, control);
            controlPort = true;
        } else if (arg == "--audio-file") {
            ok = value(v) && (options.audioFile = v, true);
        } else if (arg == "--no-stdin") {
            readStdin = false;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "camsim: bad argument '%s'\n%s", arg.c_str(), Usage().c_str());
            return 2;
        }
    }
    if (options.https) {
        if (certFile.empty() || keyFile.empty() || !ReadFile(certFile, options.certPem) ||
            !ReadFile(keyFile, options.keyPem)) {
            std::fprintf(stderr, "camsim: --https-port needs readable --cert and --key files\n");
            return 2;
        }
    }

    // Picture buffers (hundreds of kB each) come and go with every client; with glibc's moving mmap
    // threshold they end up in the arenas, which keep the freed memory, and the resident size creeps up
    // for half an hour. A fixed threshold gives them back at once.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);

    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    Camera camera(options);
    std::string error;
    if (!camera.Start(&error)) {
        std::fprintf(stderr, "camsim: %s\n", error.c_str());
        return 1;
    }

    int listener = -1;
    if (controlPort) {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(control);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            std::fprintf(stderr, "camsim: cannot listen on the control port 127.0.0.1:%u\n", control);
            return 1;
        }
        control = ntohs(addr.sin_port);
    }

    std::printf("camsim ready profile=%s model=%s http=127.0.0.1:%u rtsp=127.0.0.1:%u",
                options.profile.c_str(), camera.GetDevice().Profile().model.c_str(), camera.HttpPort(),
                camera.RtspPort());
    if (options.https)
        std::printf(" https=127.0.0.1:%u", camera.HttpsPort());
    if (controlPort)
        std::printf(" control=127.0.0.1:%u", control);
    std::printf(" user=%s\n", options.user.c_str());
    std::fflush(stdout);

    std::thread controlThread;
    if (listener >= 0)
        controlThread = std::thread(ControlPort, std::ref(camera), listener);

    std::string pending;
    char buf[1024];
    while (!g_quit) {
        if (!readStdin) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            readStdin = false;  // stdin closed: keep serving until a signal
            continue;
        }
        pending.append(buf, static_cast<size_t>(n));
        size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            std::string reply;
            if (!Command(camera, pending.substr(0, eol), reply))
                g_quit = true;
            pending.erase(0, eol + 1);
            if (!reply.empty()) {
                std::printf("%s\n", reply.c_str());
                std::fflush(stdout);
            }
        }
    }
    if (controlThread.joinable())
        controlThread.join();
    if (listener >= 0)
        ::close(listener);
    camera.Stop();
    return 0;
}
