/*
 * Runs a loopback TCP server on one background thread that cuts the client's byte stream into RTSP
 * requests, records them and answers through callbacks. Serve polls the sockets and passes
 * received bytes to HandleInput, which hands each complete request to Answer. Test threads share
 * state with that thread under two locks: m_mutex guards the responders, the request list and the
 * current descriptor, while m_writeMutex keeps messages from mixing and the descriptor from being
 * closed in the middle of a push. Where both are needed, m_writeMutex is taken first; the reverse
 * order could deadlock.
 */
#include "support/scripted_rtsp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace tessarine::test {

namespace {

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    // A blank string has to leave here, because substr throws when it is given npos as its start.
    if (b == std::string::npos)
        return "";
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // send may take just a part of the data, hence the loop. Without MSG_NOSIGNAL, writing to
        // a client that has gone would raise SIGPIPE and end the test process instead of returning
        // false.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::vector<std::string> ScriptedRtspServer::Request::Lines() const {
    std::vector<std::string> lines;
    size_t pos = text.find("\r\n");
    while (pos != std::string::npos) {
        const size_t next = text.find("\r\n", pos + 2);
        // Two CR LF in a row are the empty line after the headers. For "A\r\nB: 1\r\n\r\n", pos 1
        // and next 7 give "B: 1"; then pos 7 and next 9 end the loop.
        if (next == std::string::npos || next == pos + 2)
            break;
        lines.push_back(text.substr(pos + 2, next - pos - 2));
        pos = next;
    }
    return lines;
}

std::string ScriptedRtspServer::Request::Header(const std::string& name) const {
    for (const std::string& line : Lines()) {
        const size_t colon = line.find(':');
        // Splitting at the first colon keeps later ones in the value, as in a header that carries
        // a URL.
        if (colon != std::string::npos && strcasecmp(Trim(line.substr(0, colon)).c_str(), name.c_str()) == 0)
            return Trim(line.substr(colon + 1));
    }
    return "";
}

ScriptedRtspServer::ScriptedRtspServer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The port stays 0, so the kernel picks a free one, which getsockname reads back below.
    // Servers running side by side therefore do not collide.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 4) != 0)
        std::abort();
    socklen_t size = sizeof address;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        std::abort();
    // The thread starts last because Serve uses the listening socket and the wake pipe at once.
    m_thread = std::thread([this] { Serve(); });
}

// The flag alone could go unnoticed until poll times out after a second; the byte in the pipe
// wakes it at once. A second call finds nothing to join. A responder must not call this, since the
// thread would then join itself.
void ScriptedRtspServer::Stop() {
    m_stop = true;
    const char byte = 0;
    (void)!::write(m_wake[1], &byte, 1);
    if (m_thread.joinable())
        m_thread.join();
}

ScriptedRtspServer::~ScriptedRtspServer() {
    Stop();
    {
        std::lock_guard lock(m_mutex);
        if (m_client >= 0)
            ::close(m_client);
        m_client = -1;
    }
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

std::string ScriptedRtspServer::BaseUrl(const std::string& path) const {
    return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/" + path;
}

void ScriptedRtspServer::On(const std::string& method, Responder responder) {
    std::lock_guard lock(m_mutex);
    // Replaces an earlier responder for the method. Answer looks it up per request, so the change
    // counts from the next lookup on.
    m_responders[method] = std::move(responder);
}

bool ScriptedRtspServer::Push(const std::string& bytes) {
    std::lock_guard write(m_writeMutex);
    int fd = -1;
    {
        // m_mutex is held just to copy the descriptor, so a slow send does not block tests reading
        // the request list.
        std::lock_guard lock(m_mutex);
        fd = m_client;
    }
    return fd >= 0 && SendAll(fd, bytes.data(), bytes.size());
}

bool ScriptedRtspServer::PushOn(int connection, const std::string& bytes) {
    std::lock_guard write(m_writeMutex);  // a new connection is accepted under this lock too
    int fd = -1;
    {
        std::lock_guard lock(m_mutex);
        // Serve changes the count and the descriptor together under both locks, so a match means
        // that m_client is this connection, or -1 once it has ended.
        if (m_connections.load() == connection)
            fd = m_client;
    }
    return fd >= 0 && SendAll(fd, bytes.data(), bytes.size());
}

bool ScriptedRtspServer::Push(const std::vector<uint8_t>& bytes) {
    return Push(std::string(bytes.begin(), bytes.end()));
}

void ScriptedRtspServer::CloseConnection() {
    std::lock_guard write(m_writeMutex);
    std::lock_guard lock(m_mutex);
    // Shutting down instead of closing keeps the descriptor number reserved; Serve then reads the
    // end of the stream, closes it and resets m_client.
    if (m_client >= 0)
        ::shutdown(m_client, SHUT_RDWR);
}

std::vector<ScriptedRtspServer::Request> ScriptedRtspServer::Requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<ScriptedRtspServer::Request> ScriptedRtspServer::Requests(const std::string& method) {
    std::lock_guard lock(m_mutex);
    std::vector<Request> selected;
    for (const Request& r : m_requests)
        if (r.method == method)
            selected.push_back(r);
    return selected;
}

bool ScriptedRtspServer::WaitFor(const std::string& method, size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    // Counts from the server's start across connections, so waiting for a second request of a
    // method takes a count of 2. Requests that arrived before the call count too.
    return m_changed.wait_for(lock, limit, [&] {
        size_t n = 0;
        for (const Request& r : m_requests)
            if (method.empty() || r.method == method)
                ++n;
        return n >= count;
    });
}

bool ScriptedRtspServer::WaitForDisconnect(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    // Accepting a new client clears the flag, so after a reconnect this waits for the end of the
    // new connection.
    return m_changed.wait_for(lock, limit, [&] { return m_disconnected; });
}

ScriptedRtspServer::Reply ScriptedRtspServer::Ok(const Request& request, const std::string& headers,
                                                 const std::string& body) {
    Reply reply;
    reply.text = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(request.cseq) + "\r\n" + headers;
    if (!body.empty())
        reply.text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    reply.text += "\r\n" + body;
    return reply;
}

ScriptedRtspServer::Reply ScriptedRtspServer::Status(const Request& request, int code,
                                                     const std::string& reason, const std::string& headers) {
    Reply reply;
    reply.text = "RTSP/1.0 " + std::to_string(code) + " " + reason +
                 "\r\nCSeq: " + std::to_string(request.cseq) + "\r\n" + headers + "\r\n";
    return reply;
}

ScriptedRtspServer::Reply ScriptedRtspServer::Silence() {
    Reply reply;
    // Answer returns on this flag before it looks at delay or closeAfter, so neither has an effect
    // on a silent reply.
    reply.answer = false;
    return reply;
}

void ScriptedRtspServer::Serve() {
    // Holds bytes that do not yet form a whole request from one read to the next.
    std::string pending;
    while (!m_stop) {
        int client = -1;
        {
            std::lock_guard lock(m_mutex);
            client = m_client;
        }
        // The client comes last so that a count of 2 leaves it out while there is no connection.
        pollfd fds[3] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}, {client, POLLIN, 0}};
        if (::poll(fds, client >= 0 ? 3 : 2, 1000) <= 0)
            continue;
        if (fds[1].revents)
            break;
        if (fds[0].revents & POLLIN) {
            const int accepted = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0) {
                std::lock_guard write(m_writeMutex);
                std::lock_guard lock(m_mutex);
                if (m_client >= 0)
                    ::close(m_client);
                m_client = accepted;
                m_disconnected = false;
                // Half a request from the previous client must not become the start of the new
                // client's first one.
                pending.clear();
                ++m_connections;
            }
            // The local client was copied before the accept and may just have been closed, so the
            // loop starts over with a fresh copy.
            continue;
        }
        if (client >= 0 && fds[2].revents) {
            char buffer[4096];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                std::lock_guard write(m_writeMutex);
                std::lock_guard lock(m_mutex);
                if (m_client == client) {
                    ::close(m_client);
                    m_client = -1;
                }
                m_disconnected = true;
                m_changed.notify_all();
                continue;
            }
            pending.append(buffer, static_cast<size_t>(n));
            HandleInput(client, pending);
        }
    }
}

void ScriptedRtspServer::HandleInput(int fd, std::string& pending) {
    for (;;) {
        // Interleaved frames from the client are skipped.
        while (!pending.empty() && pending[0] == '$') {
            if (pending.size() < 4)
                return;
            // The length is big-endian: bytes 01 02 give 258, and 262 bytes are erased with the
            // header. The casts keep bytes above 7F from turning negative.
            const size_t size = static_cast<uint8_t>(pending[2]) << 8 | static_cast<uint8_t>(pending[3]);
            if (pending.size() < 4 + size)
                return;
            pending.erase(0, 4 + size);
        }
        const size_t end = pending.find("\r\n\r\n");
        if (end == std::string::npos)
            return;
        Request request;
        request.text = pending.substr(0, end + 4);
        const std::string length = request.Header("Content-Length");
        const size_t body = length.empty() ? 0 : std::strtoul(length.c_str(), nullptr, 10);
        // Nothing has been erased yet, so the next read parses the same request again with more
        // bytes. The body is later dropped and does not appear in request.text.
        if (pending.size() < end + 4 + body)
            return;
        pending.erase(0, end + 4 + body);

        std::istringstream line(request.text.substr(0, request.text.find("\r\n")));
        line >> request.method >> request.url;
        request.cseq = static_cast<uint32_t>(std::strtoul(request.Header("CSeq").c_str(), nullptr, 10));
        request.connection = m_connections.load();
        {
            std::lock_guard lock(m_mutex);
            // Recorded before it is answered, so a test that has received the reply also finds the
            // request.
            m_requests.push_back(request);
            m_changed.notify_all();
        }
        Answer(fd, request);
    }
}

void ScriptedRtspServer::Answer(int fd, const Request& request) {
    Responder responder;
    {
        // The responder is copied out and runs without a lock held, so it may itself call On,
        // Requests or Push. It runs on the serving thread, and no further input is read until it
        // returns.
        std::lock_guard lock(m_mutex);
        auto it = m_responders.find(request.method);
        if (it != m_responders.end())
            responder = it->second;
    }
    const Reply reply = responder ? responder(request) : Ok(request);
    if (!reply.answer)
        return;
    // Sleeping before taking m_writeMutex lets pushes go out during the delay.
    if (reply.delay.count() > 0)
        std::this_thread::sleep_for(reply.delay);
    std::lock_guard write(m_writeMutex);
    SendAll(fd, reply.text.data(), reply.text.size());
    if (reply.closeAfter)
        ::shutdown(fd, SHUT_RDWR);
}

// In SDP an attribute belongs to the media line above it, so each control value has to stay within
// its own section.
std::string SimpleSdp(const std::string& videoControl, const std::string& audioControl) {
    return "v=0\r\n"
           "o=- 1 1 IN IP4 127.0.0.1\r\n"
           "s=Session\r\n"
           "t=0 0\r\n"
           "m=video 0 RTP/AVP 96\r\n"
           "a=rtpmap:96 H264/90000\r\n"
           "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAH5WoFAFuQA==,aM48gA==\r\n"
           "a=control:" +
           videoControl +
           "\r\n"
           "m=audio 0 RTP/AVP 0\r\n"
           "a=rtpmap:0 PCMU/8000\r\n"
           "a=control:" +
           audioControl + "\r\n";
}

}  // namespace tessarine::test
