#include "web/wininet_http_client.h"

namespace Web {

// No scheme before the first challenge: the first request goes without credentials.
CWinINetHttpClient::CWinINetHttpClient(const velmora::DEVICE_INFO& device, const std::string& agent,
                                       velmora::IDebugMessage* log)
    : CHttpRequestCore(device, agent, 0, log) {}

CWinINetHttpClient::~CWinINetHttpClient() = default;

bool CWinINetHttpClient::SendRequest(const std::string& method, const std::string& path) {
    if (!SendOnce(method, path))
        return false;
    const uint32_t status = GetStatusCode();
    if ((status != 401 && status != 407) || !HasUser())
        return true;
    uint32_t target = kAuthTargetServer;
    const uint32_t scheme = TakeOfferedScheme(&target);
    if (scheme == 0)
        return true;
    // Credentials that were sent already and refused are not sent again, unless only the nonce was
    // out of date.
    const bool refused = scheme == AuthScheme() && target == AuthTarget();
    if (refused && !(scheme == kAuthSchemeDigest && DigestStale()))
        return true;
    UseAuthScheme(scheme, target);
    return SendOnce(method, path);
}

bool CWinINetHttpClient::SendOnce(const std::string& method, const std::string& path) {
    return CHttpRequestCore::SendOnce(method, path, false, {"Accept: */*"});
}

}  // namespace Web
