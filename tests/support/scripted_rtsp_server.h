#pragma once

// A real RTSP server on 127.0.0.1 for tests: it accepts connections, records every request text
// exactly as received, and answers each request from a script of responders, one per method.
// The test can also push raw bytes (interleaved frames, stray text) into the open connection,
// close it, or let a request go unanswered.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessarine::test {

class ScriptedRtspServer {
  public:
    struct Request {
        std::string text;    // the whole request as received, up to and including the empty line
        std::string method;  // first token of the request line
        std::string url;     // second token
        uint32_t cseq = 0;   // value of the CSeq header, 0 when missing
        int connection = 0;  // 1 for the first accepted connection, 2 for the next ...
        // Value of the first header of that name (compared without regard to case), "" if none.
        std::string Header(const std::string& name) const;
        // The header lines in order of arrival, without the request line and the empty line.
        std::vector<std::string> Lines() const;
    };

    struct Reply {
        std::string text;                    // sent as it is
        bool answer = true;                  // false: leave the request unanswered
        bool closeAfter = false;             // close the connection after sending
        std::chrono::milliseconds delay{0};  // wait before answering
    };
    using Responder = std::function<Reply(const Request&)>;

    ScriptedRtspServer();
    ~ScriptedRtspServer();
    ScriptedRtspServer(const ScriptedRtspServer&) = delete;
    // Ends the serving thread: no responder runs after it returns. The destructor does it too.
    void Stop();
    ScriptedRtspServer& operator=(const ScriptedRtspServer&) = delete;

    uint16_t Port() const { return m_port; }
    std::string BaseUrl(const std::string& path = "") const;

    // The responder for a method; requests of methods without one get a plain 200 with their CSeq.
    void On(const std::string& method, Responder responder);

    // Writes raw bytes to the current connection; false when there is none.
    bool Push(const std::string& bytes);
    bool Push(const std::vector<uint8_t>& bytes);
    // Writes only while `connection` (a Request::connection) is still the current one, so that a
    // stream of one session never leaks into the connection of the next.
    bool PushOn(int connection, const std::string& bytes);
    void CloseConnection();

    std::vector<Request> Requests();
    std::vector<Request> Requests(const std::string& method);
    // Waits (generously) until `count` requests of the method (any method when empty) arrived.
    bool WaitFor(const std::string& method, size_t count,
                 std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits until the client closed the connection (after its last request).
    bool WaitForDisconnect(std::chrono::milliseconds limit = std::chrono::seconds(20));
    int Connections() const { return m_connections.load(); }

    // Reply builders. The CSeq of the request is echoed; extra header lines end with CR LF.
    static Reply Ok(const Request& request, const std::string& headers = "", const std::string& body = "");
    static Reply Status(const Request& request, int code, const std::string& reason,
                        const std::string& headers = "");
    static Reply Silence();

  private:
    void Serve();
    void HandleInput(int fd, std::string& pending);
    void Answer(int fd, const Request& request);

    int m_listen = -1;
    uint16_t m_port = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, Responder> m_responders;
    std::vector<Request> m_requests;
    int m_client = -1;  // the current connection
    bool m_disconnected = false;
    std::mutex m_writeMutex;
};

// An SDP body with one video section (H.264, payload type 96) and an audio section (PCMU).
std::string SimpleSdp(const std::string& videoControl = "trackID=1",
                      const std::string& audioControl = "trackID=2");

}  // namespace tessarine::test
