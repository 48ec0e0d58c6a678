#include "web/http_request_core.h"

#include <algorithm>

namespace Web {

using velmora::platform::HttpReplyHead;
using velmora::platform::HttpTransport;
using velmora::platform::HttpTransportRequest;

namespace detail {

uint32_t ContentLengthOf(const HttpReplyHead& head) {
    if (!head.hasContentLength)
        return 0;
    // Clamped rather than just cast: a length of 4294967396 would wrap to 100 and slip under the
    // limit that ReadResponse checks.
    return static_cast<uint32_t>(std::min<uint64_t>(head.contentLength, UINT32_MAX));
}

}  // namespace detail

CHttpRequestCore::CHttpRequestCore(const velmora::DEVICE_INFO& device, const std::string& agent,
                                   uint32_t authScheme, velmora::IDebugMessage* log)
    : m_log(log),
      m_authScheme(authScheme),
      m_timeout(device.connectionTimeout),
      m_agent(agent),
      m_user(device.user),
      m_password(device.password),
      m_host(device.host),
      m_port(device.port) {
    // A failed open does not throw; it shows only in m_lastError.
    Open();
}

CHttpRequestCore::~CHttpRequestCore() {
    Close();
}

uint32_t CHttpRequestCore::Open() {
    if (m_transport.IsOpen())
        return velmora::platform::kErrorAlreadyInitialized;
    m_lastError = m_transport.Open(m_agent, m_timeout);
    return m_lastError;
}

void CHttpRequestCore::Close() {
    m_transport.CloseRequest();
    m_transport.Close();
}

bool CHttpRequestCore::SendOnce(const std::string& method, const std::string& path, bool secure,
                                std::vector<std::string> headers) {
    m_statusCode = 0;
    m_contentLength = 0;
    m_path = path;
    HttpTransportRequest request;
    request.method = method;
    request.host = m_host;
    request.port = m_port;
    // Devices carry self-signed certificates.
    request.secure = request.ignoreCertificateErrors = secure;
    request.target = path;
    request.headers = std::move(headers);
    // Until a caller reads the body as a stream, the reply is one that ends.
    request.replyDeadlineMs = velmora::platform::ReplyDeadlineFor(m_timeout);
    if (!m_user.empty() && m_authScheme != 0) {
        const std::string credentials = m_authenticator.Authorization(
            m_authScheme, m_user, m_password, method, HttpTransport::RequestTarget(path));
        if (!credentials.empty())
            request.headers.push_back(std::string(AuthorizationHeaderName(m_authTarget)) + ": " +
                                      credentials);
    }
    m_lastError = m_transport.Send(request, &m_reply);
    if (m_lastError != 0)
        return false;
    m_statusCode = m_reply.statusCode;
    m_contentLength = detail::ContentLengthOf(m_reply);
    return true;
}

uint32_t CHttpRequestCore::TakeOfferedScheme(uint32_t* target) {
    *target = m_statusCode == 407 ? kAuthTargetProxy : kAuthTargetServer;
    // Taking the challenges also stores the Digest nonce that the next SendOnce answers with.
    return CHttpAuthenticator::PreferredScheme(
        m_authenticator.TakeChallenges(m_reply.Values(ChallengeHeaderName(*target))));
}

uint32_t CHttpRequestCore::ReadResponse(std::vector<char>& buffer) {
    constexpr uint32_t kRound = 10240;
    // One byte past the limit tells a body that passes it from one that fills it.
    constexpr uint32_t kLimit = kMaxResponseBytes + 1;
    buffer.clear();
    uint32_t total = 0;
    bool complete = false;
    // A length announced past the limit is not read at all; a length within it is the room needed.
    if (m_contentLength > kMaxResponseBytes) {
        total = kLimit;
    } else {
        buffer.reserve(m_contentLength);
        while (total < kLimit) {
            const uint32_t available = m_transport.QueryDataAvailable(&m_lastError);
            if (available == 0) {
                // The end of the body, or a failure: a time-out, a connection closed before the
                // announced length, a request closed by another thread.
                complete = m_lastError == 0;
                break;
            }
            const uint32_t want = std::min({available, kRound, kLimit - total});
            buffer.resize(total + want);
            const uint32_t got = m_transport.Read(buffer.data() + total, want, &m_lastError);
            total += got;
            buffer.resize(total);
            if (got == 0)
                break;
            if (!m_transport.HasRequest()) {
                m_lastError = velmora::platform::kHttpErrorOperationCancelled;
                break;
            }
        }
    }
    if (complete && total <= kMaxResponseBytes)
        return total;
    m_transport.CloseRequest();
    buffer.clear();
    buffer.shrink_to_fit();
    if (total <= kMaxResponseBytes)
        return 0;  // a cut reply is no reply
    // Endless or far too long: no parameter reply is, so the request fails before it costs memory.
    if (m_log)
        m_log->DebugMessage(velmora::kLogFailure,
                            "%s: Reply to %s from device %s:%u is longer than %u bytes, request failed",
                            "Web::CHttpRequestCore::ReadResponse", m_path.c_str(), m_host.c_str(),
                            static_cast<unsigned>(m_port), kMaxResponseBytes);
    return 0;
}

uint32_t CHttpRequestCore::QueryDataAvailable() {
    m_transport.LiftReplyDeadline();
    return m_transport.QueryDataAvailable(&m_lastError);
}

uint32_t CHttpRequestCore::Read(void* destination, uint32_t size) {
    if (destination == nullptr || size == 0)
        return 0;
    m_transport.LiftReplyDeadline();
    return m_transport.Read(destination, size, &m_lastError);
}

void CHttpRequestCore::CloseRequest() {
    m_transport.CloseRequest();
}

}  // namespace Web
