#include "support/scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tessarine::test {

namespace {

// Converts ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

// An absent header and one with an empty value both give an empty string; HasHeader tells them
// apart.
std::string HttpRequestRecord::Header(std::string_view name) const {
    const std::string wanted = Lower(name);
    for (const auto& [key, value] : headers)
        if (Lower(key) == wanted)
            return value;
    return {};
}

bool HttpRequestRecord::HasHeader(std::string_view name) const {
    const std::string wanted = Lower(name);
    for (const auto& header : headers)
        if (Lower(header.first) == wanted)
            return true;
    return false;
}

bool ScriptedHttpServer::Exchange::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (m_server.Stopping())
            return false;
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool ScriptedHttpServer::Exchange::Pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_server.m_mutex);
    // wait_for returns the predicate's value, true when stopping, so the negation yields true
    // after a full, undisturbed pause.
    return !m_server.m_changed.wait_for(lock, duration, [&] { return m_server.m_stopping; });
}

void ScriptedHttpServer::Exchange::WaitForStop() {
    std::unique_lock lock(m_server.m_mutex);
    m_server.m_changed.wait(lock, [&] { return m_server.m_stopping; });
}

bool ScriptedHttpServer::Exchange::WaitForPeerClose(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char scratch[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_server.Stopping())
            return false;
        pollfd p{m_fd, POLLIN, 0};
        // Waits in slices of at most 100 ms so that the loop rechecks the deadline and the stop
        // flag even when the peer sends nothing.
        const int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
        if (r < 0 && errno != EINTR)
            return false;
        if (r <= 0)
            continue;
        const ssize_t n = ::recv(m_fd, scratch, sizeof scratch, 0);
        // A connection error such as a reset counts as closed too. Data received here is discarded
        // and will not reach ReadRequest as a later request.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return true;
    }
}

ScriptedHttpServer::ScriptedHttpServer() {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        throw std::runtime_error("scripted HTTP server: socket failed");
    const int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in `address` is still 0, which lets the system choose one; getsockname then writes
    // the chosen port back.
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 16) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listenFd);
        throw std::runtime_error("scripted HTTP server: bind failed");
    }
    m_port = ntohs(address.sin_port);
    // Has to be set before the accept thread starts, since a connection may need the default step
    // at once.
    m_default = [](Exchange& e) { e.Send(Reply(500, "Script ended")); };
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    Stop();
}

void ScriptedHttpServer::Then(Step step) {
    std::lock_guard lock(m_mutex);
    m_script.push_back(std::move(step));
}

void ScriptedHttpServer::ThenReply(std::string bytes) {
    Then([bytes = std::move(bytes)](Exchange& e) { e.Send(bytes); });
}

void ScriptedHttpServer::SetDefault(Step step) {
    std::lock_guard lock(m_mutex);
    m_default = std::move(step);
}

std::string ScriptedHttpServer::Reply(int status, std::string_view reason,
                                      const std::vector<std::string>& headers, std::string_view body) {
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const std::string& line : headers)
        reply += line + "\r\n";
    // Content-Length is added to every reply, so `headers` should not contain it; the entries
    // there come without line ends. A body of "hi" gives "Content-Length: 2".
    reply += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    reply += body;
    return reply;
}

uint16_t ScriptedHttpServer::UnusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    // Binding without listening is enough to be given a port number. The socket is closed again
    // before returning, so the port is not reserved; 0 means that no port was obtained.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

uint16_t ScriptedHttpServer::ClosedPort() {
    // Start at a place of the range that depends on the process, so that tests running side by
    // side try different ports first; a port something is bound to is passed over.
    constexpr uint16_t kFirst = 20000, kCount = 12000;
    const uint16_t start = static_cast<uint16_t>(::getpid() % kCount);
    for (uint16_t i = 0; i < kCount; ++i) {
        const uint16_t port = static_cast<uint16_t>(kFirst + (start + i) % kCount);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (free)
            return port;
    }
    return UnusedPort();
}

std::vector<HttpRequestRecord> ScriptedHttpServer::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool ScriptedHttpServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

size_t ScriptedHttpServer::ConnectionCount() const {
    std::lock_guard lock(m_mutex);
    return m_connectionCount;
}

bool ScriptedHttpServer::Stopping() const {
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

void ScriptedHttpServer::Stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        // Makes a repeated call harmless, such as the destructor's after an explicit Stop.
        if (m_listenFd < 0)
            return;
        m_stopping = true;
        ::shutdown(m_listenFd, SHUT_RDWR);
        // Shutdown wakes threads blocked in recv or send but leaves each descriptor open, because
        // Serve closes its own.
        for (int fd : m_connections)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_changed.notify_all();
    // The accept thread is the one that adds to m_connectionThreads, so once it has ended the list
    // is final.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    {
        std::lock_guard lock(m_mutex);
        threads.swap(m_connectionThreads);
    }
    // Joined without holding m_mutex, which Serve needs in order to finish.
    for (std::thread& t : threads)
        t.join();
    ::close(m_listenFd);
    m_listenFd = -1;
}

void ScriptedHttpServer::AcceptLoop() {
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // Checking m_stopping and registering the socket under one lock leaves no gap: either Stop
        // finds the socket in m_connections, or this loop sees the flag and closes it.
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        const size_t index = m_connectionCount++;
        m_connections.insert(fd);
        m_connectionThreads.emplace_back([this, fd, index] { Serve(fd, index); });
    }
}

// `pending` belongs to the connection and carries bytes received beyond one request over to the
// next call. False means that the connection ended or the request could not be parsed, and Serve
// then closes it.
bool ScriptedHttpServer::ReadRequest(int fd, std::string& pending, HttpRequestRecord& record) {
    char chunk[4096];
    auto fill = [&]() -> bool {
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            pending.append(chunk, static_cast<size_t>(n));
            return true;
        }
    };
    if (pending.empty() && !fill())
        return false;
    // A request line starts with an upper-case method; anything else (a TLS hello) is recorded as is.
    if (pending[0] < 'A' || pending[0] > 'Z') {
        record.http = false;
        record.raw = pending;
        pending.clear();
        return true;
    }
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        // Gives up once more than 1 MiB (1 << 20 bytes) has arrived without the blank line that
        // ends the head.
        if (pending.size() > (1u << 20) || !fill())
            return false;
    }
    // Keeps the last header's line end, so the search for "\r\n" in the loop below succeeds for
    // every line.
    const std::string head = pending.substr(0, end + 2);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t s1 = requestLine.find(' ');
    // The target is whatever lies between the first and last space, even if it contains spaces
    // itself. A line with fewer than two spaces is rejected.
    const size_t s2 = requestLine.rfind(' ');
    if (s1 == std::string::npos || s2 == s1)
        return false;
    record.method = requestLine.substr(0, s1);
    record.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
    record.version = requestLine.substr(s2 + 1);
    size_t contentLength = 0;
    for (size_t pos = lineEnd + 2; pos < head.size();) {
        const size_t next = head.find("\r\n", pos);
        const std::string_view line(head.data() + pos, next - pos);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            record.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                        std::string(Trim(line.substr(colon + 1))));
            if (Lower(Trim(line.substr(0, colon))) == "content-length")
                contentLength = std::strtoul(std::string(Trim(line.substr(colon + 1))).c_str(), nullptr, 10);
        }
        pos = next + 2;
    }
    // The 4 is the blank-line sequence "\r\n\r\n". With "POST /x HTTP/1.1", "Content-Length: 3"
    // and the body "abc", end is 35 and total is 42.
    const size_t total = end + 4 + contentLength;
    while (pending.size() < total)
        if (!fill())
            return false;
    record.raw = pending.substr(0, total);
    record.body = pending.substr(end + 4, contentLength);
    pending.erase(0, total);
    return true;
}

void ScriptedHttpServer::Serve(int fd, size_t index) {
    std::string pending;
    for (;;) {
        HttpRequestRecord record;
        record.connection = index;
        if (!ReadRequest(fd, pending, record))
            break;
        Step step;
        {
            std::lock_guard lock(m_mutex);
            // Recorded before the step runs, so WaitForRequests can return while the reply is
            // still unsent.
            m_requests.push_back(record);
            if (!record.http || m_stopping) {
                // An empty step closes the connection without a reply and leaves the script
                // untouched.
                step = nullptr;
            } else if (!m_script.empty()) {
                step = std::move(m_script.front());
                m_script.pop_front();
            } else {
                // Copied rather than moved, because the default serves any number of requests
                // while a scripted step is used once.
                step = m_default;
            }
        }
        m_changed.notify_all();
        if (!step)
            break;
        Exchange exchange(*this, fd, record);
        step(exchange);
        if (exchange.m_close)
            break;
    }
    std::lock_guard lock(m_mutex);
    // Removing and closing under the same lock keeps Stop from shutting down a descriptor number
    // that has already been reused.
    m_connections.erase(fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

}  // namespace tessarine::test
