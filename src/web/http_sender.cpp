#include "web/http_sender.h"

#include <algorithm>

#include "web/http_request_core.h"

namespace Web {

using velmora::platform::HttpTransport;
using velmora::platform::HttpTransportRequest;

namespace {

// Selectors are consecutive numbers while schemes are bits, so Digest goes from 4 to 8. An unknown
// selector gives 0, which means no credentials.
uint32_t SchemeOfSelector(uint32_t selector) {
    switch (selector) {
        case kAuthSelectBasic:
            return kAuthSchemeBasic;
        case kAuthSelectNTLM:
            return kAuthSchemeNTLM;
        case kAuthSelectPassport:
            return kAuthSchemePassport;
        case kAuthSelectDigest:
            return kAuthSchemeDigest;
        case kAuthSelectNegotiate:
            return kAuthSchemeNegotiate;
        default:
            return 0;
    }
}

// Normalises a header name for comparison: "Cache-Control : x" gives "cache-control". A line
// without a colon counts as a name in full.
std::string HeaderName(const std::string& line) {
    std::string name = line.substr(0, line.find(':'));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.pop_back();
    for (char& c : name)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return name;
}

}  // namespace

// Only port 443 starts with HTTPS; a device on another port, such as 8443, is tried over HTTP
// first and can reach HTTPS through the retry in SendOver.
CHttpSender::CHttpSender(const velmora::DEVICE_INFO& device)
    : CBaseHttpSender(device), m_secure(device.port == 443) {
    m_lastError = m_transport.Open(kHttpSenderAgent, m_device.connectionTimeout);
}

CHttpSender::~CHttpSender() {
    m_transport.CloseRequest();
    m_transport.Close();
}

bool CHttpSender::Send(const HTTP_REQUEST& request) {
    HTTP_REQUEST copy = request;
    m_cancelled = false;
    m_staleRetried = false;
    // The caller's own choice of protocol is overwritten here.
    copy.secure = m_secure ? 1 : 0;
    return SendOver(std::move(copy));
}

bool CHttpSender::SendOver(HTTP_REQUEST request) {
    SendResult result = SendOnce(request);
    // The other protocol is tried once at most: a second kRetry falls through to the failure
    // below.
    if (result == kRetry && !m_cancelled) {
        request.secure = request.secure == 1 ? 0 : 1;
        result = SendOnce(request);
    }
    if (result != kDone)
        return false;
    m_secure = request.secure == 1;
    return true;
}

CHttpSender::SendResult CHttpSender::SendOnce(const HTTP_REQUEST& request) {
    m_statusCode = 0;
    m_contentLength = 0;
    m_lastError = 0;
    if (request.method.empty() || request.path.empty()) {
        m_transport.CloseRequest();
        return kFailed;
    }
    const bool secure = request.secure == 1;
    HttpTransportRequest wire;
    wire.method = request.method;
    wire.host = m_device.host;
    wire.port = m_device.port;
    wire.secure = secure;
    wire.target = request.path;
    wire.escapeQuery = (request.flags & kRequestNoQueryEscaping) == 0;
    wire.ignoreCertificateErrors = secure && (request.flags & kRequestIgnoreCertificateErrors) != 0;
    wire.keepAlive = (request.flags & kRequestNoKeepAlive) == 0;
    wire.body = std::string_view(request.body.data(), request.body.size());
    wire.announcedLength = request.totalLength;
    wire.waitForReply = (request.flags & kRequestNoReply) == 0 && request.totalLength <= request.body.size();
    // Every reply the sender waits for is a CGI reply, which ends.
    if (wire.waitForReply)
        wire.replyDeadlineMs = velmora::platform::ReplyDeadlineFor(m_device.connectionTimeout);

    // Pragma and Cache-Control stand for the bypass-proxy-cache flag; the request's own lines replace
    // lines of the same name.
    std::vector<std::string> lines = {"Pragma: no-cache", "Cache-Control: no-cache"};
    const uint32_t scheme = m_authScheme != 0 ? m_authScheme : SchemeOfSelector(request.authSelector);
    if (!m_device.user.empty() && scheme != 0) {
        const std::string target = HttpTransport::RequestTarget(request.path, true, wire.escapeQuery);
        const std::string body(request.body.begin(), request.body.end());
        const std::string credentials = m_authenticator.Authorization(
            scheme, m_device.user, m_device.password, request.method, target, body);
        if (!credentials.empty())
            lines.push_back(std::string("Authorization: ") + credentials);
    }
    for (const std::string& line : request.headers) {
        if (line.find_first_of("\r\n") != std::string::npos) {
            m_transport.CloseRequest();
            return kFailed;
        }
        const std::string name = HeaderName(line);
        std::erase_if(lines, [&](const std::string& l) { return HeaderName(l) == name; });
        lines.push_back(line);
    }
    wire.headers = std::move(lines);

    m_lastError = m_transport.Send(wire, &m_reply);
    if (m_lastError != 0) {
        if (!m_transport.ReachedServer())
            return m_lastError == velmora::platform::kHttpErrorTimeout ? kFailed : kRetry;
        return m_lastError == velmora::platform::kHttpErrorInvalidServerResponse ? kFailed : kRetry;
    }
    if (!wire.waitForReply)
        return kDone;

    m_statusCode = m_reply.statusCode;
    if (m_statusCode != 204)
        m_contentLength = detail::ContentLengthOf(m_reply);
    if (m_statusCode != 401)
        return kDone;

    uint32_t first = 0;
    const bool known = m_authScheme != 0;
    const uint32_t offered = m_authenticator.TakeChallenges(m_reply.Values("WWW-Authenticate"), &first);
    if (known) {
        // Refused credentials stay refused; a nonce that ran out gets one fresh try.
        if (m_authScheme != kAuthSchemeDigest || (offered & kAuthSchemeDigest) == 0 ||
            !m_authenticator.DigestStale() || m_device.user.empty() || m_staleRetried)
            return kDone;
        m_staleRetried = true;
        m_transport.CloseRequest();
        return SendOnce(request);
    }
    m_authScheme = first;
    m_transport.CloseRequest();
    if (first == 0)
        return kDone;
    return SendOver(request) ? kDone : kFailed;
}

uint32_t CHttpSender::QueryDataAvailable() {
    uint32_t error = 0;
    const uint32_t available = m_transport.QueryDataAvailable(&error);
    // A successful query leaves an earlier error in place.
    if (error != 0)
        m_lastError = error;
    return available;
}

uint32_t CHttpSender::Read(std::vector<char>& buffer, uint32_t maxSize, bool clearFirst) {
    if (clearFirst)
        buffer.clear();
    if (maxSize == 0 || !m_transport.HasRequest())
        return 0;
    const size_t before = buffer.size();
    // Grows the buffer to the most that may arrive, then cuts it back to what did; bytes already
    // there are kept.
    buffer.resize(before + maxSize);
    uint32_t error = 0;
    const uint32_t got = m_transport.Read(buffer.data() + before, maxSize, &error);
    buffer.resize(before + got);
    if (got == 0 && error != 0)
        m_lastError = error;
    return got;
}

uint32_t CHttpSender::ReadAll(std::vector<char>& buffer) {
    constexpr uint32_t kPiece = 8192;
    buffer.clear();
    const uint32_t limit = m_contentLength != 0 ? m_contentLength : (1u << 20);
    uint32_t total = 0;
    while (total < limit) {
        const uint32_t available = QueryDataAvailable();
        if (available == 0)
            break;
        // For a length of 20000 with enough data waiting, the pieces are 8192, 8192 and 3616.
        const uint32_t got = Read(buffer, std::min({available, kPiece, limit - total}), false);
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

bool CHttpSender::ReadReply(std::vector<char>& buffer) {
    constexpr uint32_t kPiece = 10240;
    constexpr uint32_t kLimit = CHttpRequestCore::kMaxResponseBytes;
    buffer.clear();
    bool complete = false;
    // A length announced past the limit is not read at all.
    if (m_contentLength <= kLimit) {
        buffer.reserve(m_contentLength);
        while (buffer.size() <= kLimit) {
            uint32_t error = 0;
            const uint32_t available = m_transport.QueryDataAvailable(&error);
            if (available == 0) {
                // The end of the body, or a time-out, the deadline, a connection closed before the
                // announced length, a cancel.
                complete = error == 0 && m_transport.HasRequest();
                if (error != 0)
                    m_lastError = error;
                break;
            }
            const uint32_t room = kLimit + 1 - static_cast<uint32_t>(buffer.size());
            if (Read(buffer, std::min({available, kPiece, room}), false) == 0)
                break;
        }
    }
    if (complete && buffer.size() <= kLimit)
        return true;
    m_transport.CloseRequest();
    buffer.clear();
    buffer.shrink_to_fit();
    return false;
}

void CHttpSender::Cancel() {
    // Set before closing: the close makes a running send fail, and SendOver must then find the
    // flag or it would retry.
    m_cancelled = true;
    m_transport.CloseRequest();
}

}  // namespace Web
