#pragma once

// A scripted HTTP server for tests: a real TCP server on 127.0.0.1 (port chosen by the system) that
// answers each request with the next step of its script and records every request exactly as it
// arrived, with the connection it came on. A step gets the request and may send any bytes, pause,
// stay silent until the server stops, or close the connection, so a test can pin exact replies and
// exact sequences, including broken ones. Requests on one connection are answered in turn
// (keep-alive); every connection has a thread of its own.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tessarine::test {

struct HttpRequestRecord {
    size_t connection = 0;  // 0 for the first connection accepted, 1 for the next, ...
    bool http = true;       // false: the connection opened with bytes that are no HTTP request
    std::string raw;        // head and body exactly as received (for a non-HTTP opening: its first bytes)
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // First value of header `name` (without regard to case); empty when absent.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
};

class ScriptedHttpServer {
  public:
    class Exchange {
      public:
        const HttpRequestRecord& request;

        // False when the peer is gone or the server stops.
        bool Send(std::string_view bytes);
        // False when the server stopped meanwhile.
        bool Pause(std::chrono::milliseconds duration);
        // Stays silent until the server stops.
        void WaitForStop();
        // True when the peer closed its end within `timeout` (reading and dropping what it sends).
        bool WaitForPeerClose(std::chrono::milliseconds timeout);
        // Closes the connection after this step.
        void CloseConnection() { m_close = true; }

      private:
        friend class ScriptedHttpServer;
        Exchange(ScriptedHttpServer& server, int fd, const HttpRequestRecord& record)
            : request(record), m_server(server), m_fd(fd) {}
        ScriptedHttpServer& m_server;
        int m_fd;
        bool m_close = false;
    };
    using Step = std::function<void(Exchange&)>;

    ScriptedHttpServer();
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    uint16_t Port() const { return m_port; }

    // Appends a step to the script.
    void Then(Step step);
    // Appends a step that sends exactly `bytes`.
    void ThenReply(std::string bytes);
    // The step used once the script is used up; by default a "500 Script ended" reply.
    void SetDefault(Step step);

    // A complete reply with the given header lines, a Content-Length line and the body.
    static std::string Reply(int status, std::string_view reason,
                             const std::vector<std::string>& headers = {}, std::string_view body = {});
    // A port of 127.0.0.1 on which nothing listens (for a dead device).
    static uint16_t UnusedPort();
    // A loopback TCP port nothing listens on, below the kernel's ephemeral range, so that no test
    // running beside this one is given it for a server of its own.
    static uint16_t ClosedPort();

    std::vector<HttpRequestRecord> Requests() const;
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    size_t ConnectionCount() const;

    // Stops accepting, releases every step that waits, closes every connection and joins the threads.
    void Stop();

  private:
    void AcceptLoop();
    void Serve(int fd, size_t index);
    bool ReadRequest(int fd, std::string& pending, HttpRequestRecord& record);
    bool Stopping() const;

    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::deque<Step> m_script;
    Step m_default;
    std::vector<HttpRequestRecord> m_requests;
    std::set<int> m_connections;
    std::vector<std::thread> m_connectionThreads;
    size_t m_connectionCount = 0;
};

}  // namespace tessarine::test
