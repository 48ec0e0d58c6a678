#include "device_probe.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace tessarine::tool {

namespace {

constexpr size_t kMaxBody = 4096;
constexpr size_t kMaxModel = 64;

constexpr size_t kMaxStatusLine = 120;
// How long a port that gave the probe an error is given to answer an RTSP OPTIONS.
constexpr uint32_t kRtspLookMs = 2000;

// What arrived of the replies to one GET (an authentication round gives two).
struct ReplySoFar {
    std::string_view name;        // the parameter asked for
    bool challengeFirst = false;  // a first 401 is the challenge to answer with the credentials
    unsigned responses = 0;
    std::string statusLine;  // of the last response
    long status = 0;
    bool headersEnded = false;
    std::string body;  // its first kMaxBody bytes
    size_t bodyBytes = 0;
    bool enough = false;  // the transfer was stopped on purpose: the rest is not needed
};

// True once `body` holds the whole value of `name` (its line or field has ended).
bool ParamReplyComplete(std::string_view body, std::string_view name) {
    // A hit inside a longer name does not count: for the name model, x_model='A' fails the line
    // start test and the search goes on. A value whose end has not arrived gives false, as
    // model='IP71 may still grow.
    for (size_t at = body.find(name); at != std::string_view::npos; at = body.find(name, at + 1)) {
        const bool lineStart = at == 0 || body[at - 1] == '\n' || body[at - 1] == '&';
        const size_t equals = at + name.size();
        if (lineStart && equals < body.size() && body[equals] == '=')
            return body.find_first_of("&\r\n", equals + 1) != std::string_view::npos;
    }
    return false;
}

// Stops at the end of the header lines when the status alone says all: anything but 200 (whose
// body names the model) and the challenge that curl answers with the credentials. A device that
// then sends an endless or slow body is not waited for.
size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
    // curl hands over one header line per call, status lines included, and takes a return value
    // other than the byte count as an order to abort.
    auto* reply = static_cast<ReplySoFar*>(user);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        // A status line starts a new response, so what the previous one left is cleared. After a
        // challenge the reply then describes the answer to the credentials, while responses counts
        // on across both.
        ++reply->responses;
        reply->statusLine.clear();
        for (char c : line.substr(0, kMaxStatusLine))
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
                reply->statusLine += c;
        const size_t space = line.find(' ');
        reply->status =
            space == std::string_view::npos ? 0 : std::atol(reply->statusLine.c_str() + space + 1);
        reply->headersEnded = false;
        reply->body.clear();
        reply->bodyBytes = 0;
    } else if (line.empty() && reply->status >= 200) {
        reply->headersEnded = true;
        // With a user name given, the first 401 has responses at 1 and is let through so that curl
        // can log in. A second 401 has responses at 2, means the credentials were refused, and
        // stops the transfer as a 404 does.
        const bool challenge = reply->status == 401 && reply->challengeFirst && reply->responses == 1;
        if (reply->status != 200 && !challenge) {
            reply->enough = true;
            return 0;
        }
    }
    return bytes;
}

// Stops once the value asked for has arrived, or kMaxBody bytes of the body.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    auto* reply = static_cast<ReplySoFar*>(user);
    const size_t bytes = size * count;
    reply->bodyBytes += bytes;
    // Appending comes before the test, so a value split over two calls is found once its second
    // part is in.
    if (reply->body.size() < kMaxBody)
        reply->body.append(data, std::min(bytes, kMaxBody - reply->body.size()));
    if (reply->status == 200 &&
        (reply->body.size() >= kMaxBody || ParamReplyComplete(reply->body, reply->name))) {
        reply->enough = true;
        return 0;
    }
    return bytes;
}

std::string Address(const std::string& host, uint16_t port) {
    return host + ":" + std::to_string(port);
}

// Held as a function-local static in ProbeDevice, so curl is set up on the first call and cleaned
// up at program exit.
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};

}  // namespace

// Walks the name once, with label counting the characters since the last dot. A dotted IPv4
// address passes as labels of digits, while ':', '/' and '@' are refused, which keeps ports, paths
// and user names out of the host part of the URL.
bool IsValidHostName(std::string_view host) {
    if (host.empty() || host.size() > 253)
        return false;
    size_t label = 0;
    for (size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        if (c == '.') {
            if (label == 0)
                return false;
            label = 0;
            continue;
        }
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && !(c == '-' && label > 0))
            return false;
        if (++label > 63)
            return false;
    }
    return label > 0 && host.back() != '-';
}

std::string ParamReplyValue(std::string_view body, std::string_view name, size_t maxLength) {
    size_t at = 0;
    while ((at = body.find(name, at)) != std::string_view::npos) {
        const bool lineStart = at == 0 || body[at - 1] == '\n' || body[at - 1] == '&';
        const size_t equals = at + name.size();
        if (!lineStart || equals >= body.size() || body[equals] != '=') {
            at = equals;
            continue;
        }
        const size_t end = body.find_first_of("&\r\n", equals + 1);
        std::string_view value = body.substr(
            equals + 1, end == std::string_view::npos ? std::string_view::npos : end - equals - 1);
        std::string out;
        for (char c : value) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (c == '\'' || u < 0x20 || u == 0x7F)
                continue;
            if (out.size() < maxLength)
                out += c;
        }
        return out;
    }
    return {};
}

namespace {

// One GET over plain HTTP or HTTPS. `fallBack` is set when the port took the connection but the
// exchange failed in a way a TLS server gives to a plain client.
ProbeResult ProbeOnce(const std::string& host, uint16_t port, const std::string& user,
                      const std::string& password, uint32_t timeoutMs, bool secure, std::string_view target,
                      bool& fallBack, size_t maxValue = kMaxModel) {
    ProbeResult result;
    result.secure = secure;
    fallBack = false;
    CURL* curl = curl_easy_init();
    CURLU* url = curl_url();
    if (!curl || !url) {
        curl_url_cleanup(url);
        curl_easy_cleanup(curl);
        result.message = "cannot probe " + Address(host, port) + ": out of memory";
        return result;
    }
    const std::string portText = std::to_string(port);
    const std::string path(target.substr(0, target.find('?')));
    const std::string query(target.substr(target.find('?') + 1));
    if (curl_url_set(url, CURLUPART_SCHEME, secure ? "https" : "http", 0) != CURLUE_OK ||
        curl_url_set(url, CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url, CURLUPART_PORT, portText.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url, CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url, CURLUPART_QUERY, query.c_str(), 0) != CURLUE_OK) {
        curl_url_cleanup(url);
        curl_easy_cleanup(curl);
        result.outcome = ProbeOutcome::BadAddress;
        result.message = "'" + host + "' is not a host name or IPv4 address";
        return result;
    }

    const std::string name(target.substr(target.find('?') + 1));
    ReplySoFar reply;
    reply.name = name;
    reply.challengeFirst = !user.empty();
    char curlError[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_CURLU, url);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "tessarine");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
    if (secure) {
        // Cameras ship self-signed certificates; the driver accepts them the same way.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (!user.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    }

    CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_WRITE_ERROR && reply.enough)
        code = CURLE_OK;
    long status = 0;
    long osErrno = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
    curl_easy_cleanup(curl);
    curl_url_cleanup(url);

    const std::string address = Address(host, port);
    result.status = status;
    if (code == CURLE_OPERATION_TIMEDOUT && reply.status >= 200) {
        // The device answered; what it said decides, not the time-out.
        result.status = status = reply.status;
        const bool challenge = status == 401 && reply.challengeFirst && reply.responses == 1;
        const bool modelIn = status == 200 && reply.headersEnded && ParamReplyComplete(reply.body, name);
        if (modelIn || ((status == 401 || status == 403) && !challenge)) {
            code = CURLE_OK;
        } else {
            result.outcome = ProbeOutcome::Incomplete;
            result.message =
                address + " answered \"" + reply.statusLine + "\" but " +
                (reply.headersEnded ? "its body" : "its header lines") + " did not end within " +
                std::to_string(timeoutMs) + " ms" +
                // curl keeps a challenge's body to itself: no count to give.
                (challenge            ? ", so the login was not tried"
                 : reply.headersEnded ? " (" + std::to_string(reply.bodyBytes) + " bytes of it received)"
                                      : "") +
                " (--no-probe skips this check)";
            return result;
        }
    }
    switch (code) {
        case CURLE_OK:
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
            result.outcome = ProbeOutcome::BadAddress;
            result.message = "cannot resolve the host name '" + host + "'";
            return result;
        case CURLE_COULDNT_CONNECT:
            result.outcome = ProbeOutcome::Unreachable;
            result.message = "cannot reach " + address + ": " +
                             (osErrno ? std::strerror(static_cast<int>(osErrno)) : "connection failed");
            return result;
        case CURLE_OPERATION_TIMEDOUT:
            result.outcome = ProbeOutcome::Unreachable;
            result.message =
                "cannot reach " + address + ": no answer within " + std::to_string(timeoutMs) + " ms";
            return result;
        default:
            result.outcome = ProbeOutcome::Unreachable;
            result.message = address +
                             (secure ? " does not answer HTTP or HTTPS: " : " does not answer HTTP: ") +
                             (curlError[0] ? std::string(curlError) : std::string(curl_easy_strerror(code)));
            fallBack = !secure;
            return result;
    }
    if (status == 401) {
        result.outcome = ProbeOutcome::LoginFailed;
        result.message = "wrong user name or password for " + address;
        return result;
    }
    if (status == 403) {
        result.outcome = ProbeOutcome::LoginFailed;
        result.message =
            address + " refused user '" + user + "' (403 Forbidden: the driver needs an administrator)";
        return result;
    }
    result.outcome = ProbeOutcome::Reachable;
    if (status == 200)
        result.value = ParamReplyValue(reply.body, name, maxValue);
    return result;
}

// A TCP connection to host:port within the time left before `deadline`: the socket, or -1 with
// `refused` set when the connection was refused.
using Deadline = std::chrono::steady_clock::time_point;

int MsLeft(Deadline deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

int ConnectTcp(const std::string& host, uint16_t port, Deadline deadline, bool& refused) {
    refused = false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return -1;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            error = ETIMEDOUT;
            if (poll(&wait, 1, MsLeft(deadline)) == 1) {
                socklen_t size = sizeof error;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                    error = errno;
            }
        }
    }
    freeaddrinfo(found);
    if (error != 0) {
        refused = error == ECONNREFUSED;
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool ConnectionRefused(const std::string& host, uint16_t port, uint32_t timeoutMs) {
    bool refused = false;
    const int fd = ConnectTcp(
        host, port, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs), refused);
    if (fd >= 0)
        close(fd);
    return refused;
}

std::string RtspStatusLine(const std::string& host, uint16_t port, uint32_t timeoutMs) {
    const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool refused = false;
    const int fd = ConnectTcp(host, port, deadline, refused);
    if (fd < 0)
        return {};
    const std::string request =
        "OPTIONS rtsp://" + Address(host, port) + "/ RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: tessarine\r\n\r\n";
    std::string reply;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[256];
        while (reply.find('\n') == std::string::npos && reply.size() < kMaxStatusLine) {
            pollfd wait{fd, POLLIN, 0};
            if (poll(&wait, 1, MsLeft(deadline)) != 1)
                break;
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            reply.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    if (reply.rfind("RTSP/", 0) != 0)
        return {};
    std::string line;
    for (char c : reply.substr(0, std::min(reply.find_first_of("\r\n"), kMaxStatusLine)))
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            line += c;
    return line;
}

namespace {

// The RTSP server's answer to --port as the probe's failure, or false when no RTSP server is there.
bool NamesRtspPort(const std::string& host, uint16_t port, uint32_t timeoutMs, ProbeResult& result) {
    const std::string line = RtspStatusLine(host, port, std::min(timeoutMs, kRtspLookMs));
    if (line.empty())
        return false;
    result = ProbeResult{};
    result.outcome = ProbeOutcome::Unreachable;
    result.message = Address(host, port) + " does not answer HTTP: it is an RTSP port (it answers \"" + line +
                     "\"); --port takes the device's HTTP port (usually 80), --rtsp-port its RTSP port";
    return true;
}

uint16_t PortNumber(std::string_view text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    const unsigned long value = std::strtoul(std::string(text).c_str(), nullptr, 10);
    return value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

}  // namespace

std::string ProbeSchemeName(const ProbeResult& result) {
    return result.secure ? "HTTPS (its certificate not checked)" : "HTTP";
}

ProbeResult ProbeDevice(const std::string& host, uint16_t port, const std::string& user,
                        const std::string& password, uint32_t timeoutMs) {
    static CurlGlobal global;
    if (!IsValidHostName(host)) {
        ProbeResult result;
        result.outcome = ProbeOutcome::BadAddress;
        result.message = "'" + host + "' is not a host name or IPv4 address";
        return result;
    }
    bool fallBack = false;
    ProbeResult result = ProbeOnce(host, port, user, password, timeoutMs, false, kProbePath, fallBack);
    // An RTSP server answers a GET with an RTSP status line (no HTTP) or an error page.
    const bool errorStatus = result.outcome == ProbeOutcome::Reachable && result.status >= 400;
    if ((fallBack || errorStatus) && NamesRtspPort(host, port, timeoutMs, result))
        return result;
    result.model = result.value;
    if (fallBack) {
        const ProbeResult plain = result;
        result = ProbeOnce(host, port, user, password, timeoutMs, true, kProbePath, fallBack);
        // A port that speaks neither is reported as the plain attempt saw it, with the HTTPS reason.
        if (result.outcome == ProbeOutcome::Unreachable && result.status == 0)
            result.message =
                plain.message + "; over HTTPS: " + result.message.substr(result.message.find(": ") + 2);
        result.model = result.value;
    }
    if (result.outcome == ProbeOutcome::Reachable && result.status == 200 && result.model.empty()) {
        const ProbeResult older =
            ProbeOnce(host, port, user, password, timeoutMs, result.secure, kOlderProbePath, fallBack);
        if (older.outcome == ProbeOutcome::Reachable)
            result.model = older.value;
    }
    return result;
}

std::optional<std::string> AskParameter(const std::string& host, uint16_t port, const std::string& user,
                                        const std::string& password, uint32_t timeoutMs, bool secure,
                                        const std::string& name, size_t maxLength) {
    if (!IsValidHostName(host))
        return std::nullopt;
    bool fallBack = false;
    const ProbeResult result = ProbeOnce(host, port, user, password, timeoutMs, secure,
                                         "/cgi-bin/admin/getparam.cgi?" + name, fallBack, maxLength);
    if (result.outcome != ProbeOutcome::Reachable || result.status != 200)
        return std::nullopt;
    return result.value;
}

std::optional<uint16_t> AskRtspPort(const std::string& host, uint16_t port, const std::string& user,
                                    const std::string& password, uint32_t timeoutMs, bool secure) {
    for (const char* name : {"network_rtsp_port", "network.rtspport"}) {
        const std::optional<std::string> value =
            AskParameter(host, port, user, password, timeoutMs, secure, name);
        if (!value)
            continue;  // a device that does not know this name may know the older one
        if (const uint16_t number = PortNumber(*value))
            return number;
    }
    return std::nullopt;
}

}  // namespace tessarine::tool
