#pragma once

// Runs GStreamer's RTSP server (tests/interop/gst_rtsp_serve.py on /usr/bin/python3) as a child
// process for interop tests and follows the event lines it prints.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessarine::test {

class GstRtspServer {
  public:
    struct Options {
        std::string script;  // path of gst_rtsp_serve.py
        std::string address = "127.0.0.1";
        std::string auth = "none";  // none, basic, digest
        std::string user = "admin";
        std::string password = "secret";
        std::string realm;  // the Digest or Basic realm; "" keeps the server's own
        bool multicast = false;
        bool cgi = false;                 // also a camera-like CGI on the same address (CgiPort())
        std::vector<std::string> mounts;  // "PATH=( launch description )"
        // Command put in front of the interpreter, e.g. "nsenter -t PID -n" (split at blanks).
        std::string prefix;
    };

    // Why interop tests cannot run here (no interpreter, no GStreamer RTSP server), or "".
    static std::string Unavailable();

    explicit GstRtspServer(const Options& options);
    ~GstRtspServer();
    GstRtspServer(const GstRtspServer&) = delete;
    GstRtspServer& operator=(const GstRtspServer&) = delete;

    // False when the server did not start listening; Error() says why.
    bool Started() const { return m_port != 0; }
    const std::string& Error() const { return m_error; }
    uint16_t Port() const { return m_port; }
    // The CGI's port with Options::cgi (0 until it listens).
    uint16_t CgiPort();
    std::string Url(const std::string& mount) const;

    // Waits (generously) until a line starting with `prefix` appeared `count` times.
    bool WaitForLine(const std::string& prefix, size_t count = 1,
                     std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::vector<std::string> Lines();
    std::vector<std::string> Lines(const std::string& prefix);

  private:
    void ReadOutput(int fd);

    Options m_options;
    pid_t m_pid = -1;
    uint16_t m_port = 0;
    std::string m_error;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    bool m_ended = false;
};

}  // namespace tessarine::test
