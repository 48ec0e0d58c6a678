#include "web/wininet_http_client.h"

#include "web/http_client.h"

namespace Web {

using velmora::platform::HttpTransport;
using velmora::platform::HttpTransportRequest;

CWinINetHttpClient::CWinINetHttpClient(const velmora::DEVICE_INFO& device, const std::string& agent)
    : timeout_(device.connectionTimeout),
      agent_(agent),
      user_(device.user),
      password_(device.password),
      host_(device.host),
      port_(device.port) {
    Open();
}

CWinINetHttpClient::~CWinINetHttpClient() {
    Close();
}

uint32_t CWinINetHttpClient::Open() {
    if (transport_.IsOpen())
        return velmora::platform::kErrorAlreadyInitialized;
    lastError_ = transport_.Open(agent_, timeout_);
    return lastError_;
}

void CWinINetHttpClient::Close() {
    transport_.CloseRequest();
    transport_.Close();
}

bool CWinINetHttpClient::SendRequest(const std::string& method, const std::string& path) {
    if (!SendOnce(method, path))
        return false;
    if ((statusCode_ != 401 && statusCode_ != 407) || user_.empty())
        return true;
    const uint32_t target = statusCode_ == 407 ? kAuthTargetProxy : kAuthTargetServer;
    const uint32_t scheme = CHttpAuthenticator::PreferredScheme(
        authenticator_.TakeChallenges(reply_.Values(ChallengeHeaderName(target))));
    if (scheme == 0)
        return true;
    // Credentials that were sent already and refused are not sent again, unless only the nonce was
    // out of date.
    const bool refused = scheme == authScheme_ && target == authTarget_;
    if (refused && !(scheme == kAuthSchemeDigest && authenticator_.DigestStale()))
        return true;
    authScheme_ = scheme;
    authTarget_ = target;
    return SendOnce(method, path);
}

bool CWinINetHttpClient::SendOnce(const std::string& method, const std::string& path) {
    statusCode_ = 0;
    contentLength_ = 0;
    HttpTransportRequest request;
    request.method = method;
    request.host = host_;
    request.port = port_;
    request.target = path;
    request.headers = {"Accept: */*"};
    if (!user_.empty() && authScheme_ != 0) {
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

uint32_t CWinINetHttpClient::ReadResponse(std::vector<char>& buffer) {
    return detail::ReadWholeBody(transport_, buffer, &lastError_);
}

uint32_t CWinINetHttpClient::QueryDataAvailable() {
    return transport_.QueryDataAvailable(&lastError_);
}

uint32_t CWinINetHttpClient::Read(void* destination, uint32_t size) {
    if (destination == nullptr || size == 0)
        return 0;
    return transport_.Read(destination, size, &lastError_);
}

void CWinINetHttpClient::CloseRequest() {
    transport_.CloseRequest();
}

}  // namespace Web
