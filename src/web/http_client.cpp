#include "web/http_client.h"

namespace Web {

CHttpClient::CHttpClient(const velmora::DEVICE_INFO& device, const std::string& agent,
                         velmora::IDebugMessage* log)
    : CHttpRequestCore(device, agent, kAuthSchemeBasic, log) {}

CHttpClient::~CHttpClient() = default;

bool CHttpClient::SendRequest(const std::string& method, const std::string& path) {
    if (m_protocolMode == kProtocolHttp || m_protocolMode == kProtocolHttps)
        return Attempt(method, path);
    m_protocolMode = kProtocolHttp;
    if (Attempt(method, path))
        return true;
    // The port took the connection but gave no HTTP reply: it may speak HTTPS. A request ended on
    // purpose (CloseRequest from another thread) is not tried again.
    if (ReachedServer() && !WasCancelled()) {
        m_protocolMode = kProtocolHttps;
        if (Attempt(method, path))
            return true;
    }
    m_protocolMode = kProtocolUnknown;
    return false;
}

bool CHttpClient::Attempt(const std::string& method, const std::string& path) {
    if (!m_negotiateAuth)
        return SendOnce(method, path);
    constexpr int kMaxSchemeChanges = 5;
    int changes = 0;
    uint32_t changeStatus = 0;
    bool staleRetried = false;
    for (;;) {
        if (!SendOnce(method, path))
            return false;
        const uint32_t status = GetStatusCode();
        if (status != 401 && status != 407)
            return true;
        if (status == changeStatus)
            return true;
        uint32_t target = kAuthTargetServer;
        const uint32_t scheme = TakeOfferedScheme(&target);
        if (scheme == 0)
            return true;
        if (scheme == AuthScheme() && target == AuthTarget()) {
            // Same scheme again: only a nonce that ran out is worth one more try.
            if (scheme != kAuthSchemeDigest || !DigestStale() || staleRetried || !HasUser())
                return true;
            staleRetried = true;
            continue;
        }
        if (changes == kMaxSchemeChanges)
            return true;
        UseAuthScheme(scheme, target);
        changeStatus = status;
        ++changes;
    }
}

bool CHttpClient::SendOnce(const std::string& method, const std::string& path) {
    return CHttpRequestCore::SendOnce(method, path, m_protocolMode == kProtocolHttps,
                                      {"Pragma: no-cache", "Cache-Control: no-cache"});
}

}  // namespace Web
