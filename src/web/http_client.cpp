#include "web/http_client.h"

#include <algorithm>

namespace Web {

using velmora::platform::HttpReplyHead;
using velmora::platform::HttpTransport;
using velmora::platform::HttpTransportRequest;

namespace detail {

uint32_t ReadWholeBody(HttpTransport& transport, std::vector<char>& buffer, uint32_t* error) {
    constexpr uint32_t kRound = 10240;
    constexpr uint32_t kLimit = 0x10000000;
    buffer.clear();
    uint32_t available = transport.QueryDataAvailable(error);
    uint32_t total = 0;
    while (available > 0 && total < kLimit) {
        const uint32_t want = std::min({available, kRound, kLimit - total});
        buffer.resize(total + want);
        const uint32_t got = transport.Read(buffer.data() + total, want, error);
        total += got;
        buffer.resize(total);
        if (got == 0 || !transport.HasRequest())
            break;
        available = transport.QueryDataAvailable(error);
    }
    return total;
}

uint32_t ContentLengthOf(const HttpReplyHead& head) {
    if (!head.hasContentLength)
        return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(head.contentLength, UINT32_MAX));
}

}  // namespace detail

CHttpClient::CHttpClient(const velmora::DEVICE_INFO& device, const std::string& agent)
    : timeout_(device.connectionTimeout),
      agent_(agent),
      user_(device.user),
      password_(device.password),
      host_(device.host),
      port_(device.port) {
    Open();
}

CHttpClient::~CHttpClient() {
    transport_.CloseRequest();
    transport_.Close();
}

uint32_t CHttpClient::Open() {
    if (transport_.IsOpen())
        return velmora::platform::kErrorAlreadyInitialized;
    lastError_ = transport_.Open(agent_, timeout_);
    return lastError_;
}

bool CHttpClient::SendRequest(const std::string& method, const std::string& path) {
    if (protocolMode_ == kProtocolHttp || protocolMode_ == kProtocolHttps)
        return Attempt(method, path);
    protocolMode_ = kProtocolHttp;
    if (Attempt(method, path))
        return true;
    // The port took the connection but gave no HTTP reply: it may speak HTTPS. A request ended on
    // purpose (CloseRequest from another thread) is not tried again.
    if (transport_.ReachedServer() && lastError_ != velmora::platform::kHttpErrorOperationCancelled) {
        protocolMode_ = kProtocolHttps;
        if (Attempt(method, path))
            return true;
    }
    protocolMode_ = kProtocolUnknown;
    return false;
}

bool CHttpClient::Attempt(const std::string& method, const std::string& path) {
    if (!negotiateAuth_)
        return SendOnce(method, path);
    constexpr int kMaxSchemeChanges = 5;
    int changes = 0;
    uint32_t changeStatus = 0;
    bool staleRetried = false;
    for (;;) {
        if (!SendOnce(method, path))
            return false;
        if (statusCode_ != 401 && statusCode_ != 407)
            return true;
        if (statusCode_ == changeStatus)
            return true;
        const uint32_t target = statusCode_ == 407 ? kAuthTargetProxy : kAuthTargetServer;
        const uint32_t offered = authenticator_.TakeChallenges(reply_.Values(ChallengeHeaderName(target)));
        const uint32_t scheme = CHttpAuthenticator::PreferredScheme(offered);
        if (scheme == 0)
            return true;
        if (scheme == authScheme_ && target == authTarget_) {
            // Same scheme again: only a nonce that ran out is worth one more try.
            if (scheme != kAuthSchemeDigest || !authenticator_.DigestStale() || staleRetried || user_.empty())
                return true;
            staleRetried = true;
            continue;
        }
        if (changes == kMaxSchemeChanges)
            return true;
        authScheme_ = scheme;
        authTarget_ = target;
        changeStatus = statusCode_;
        ++changes;
    }
}

bool CHttpClient::SendOnce(const std::string& method, const std::string& path) {
    statusCode_ = 0;
    contentLength_ = 0;
    const bool secure = protocolMode_ == kProtocolHttps;
    HttpTransportRequest request;
    request.method = method;
    request.host = host_;
    request.port = port_;
    request.secure = secure;
    request.target = path;
    request.ignoreCertificateErrors = secure;  // devices carry self-signed certificates
    request.headers = {"Pragma: no-cache", "Cache-Control: no-cache"};
    if (!user_.empty()) {
        const std::string credentials = authenticator_.Authorization(authScheme_, user_, password_, method,
                                                                     HttpTransport::RequestTarget(path));
        if (!credentials.empty())
            request.headers.push_back(std::string(AuthorizationHeaderName(authTarget_)) + ": " + credentials);
    }
    lastError_ = transport_.Send(request, &reply_);
    if (lastError_ != 0)
        return false;
    statusCode_ = reply_.statusCode;
    contentLength_ = detail::ContentLengthOf(reply_);
    return true;
}

uint32_t CHttpClient::ReadResponse(std::vector<char>& buffer) {
    return detail::ReadWholeBody(transport_, buffer, &lastError_);
}

uint32_t CHttpClient::QueryDataAvailable() {
    return transport_.QueryDataAvailable(&lastError_);
}

uint32_t CHttpClient::Read(void* destination, uint32_t size) {
    if (destination == nullptr || size == 0)
        return 0;
    return transport_.Read(destination, size, &lastError_);
}

void CHttpClient::CloseRequest() {
    transport_.CloseRequest();
}

}  // namespace Web
