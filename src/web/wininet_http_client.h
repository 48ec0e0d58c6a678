#pragma once

// The client of the long-running reads (a picture stream over HTTP) and of the PTZ commands. Plain
// HTTP only; it answers an authentication challenge the way the platform stack does: the first
// request goes without credentials, a 401 or 407 is answered once with the best scheme offered, and
// that scheme is offered up front on later requests.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/http_transport.h"
#include "runtime/driver_interface.h"
#include "web/http_authenticator.h"

namespace Web {

inline constexpr const char* kWinINetHttpClientAgent = "Velmora::WinINetHttpClient";

class CWinINetHttpClient {
  public:
    CWinINetHttpClient(const velmora::DEVICE_INFO& device, const std::string& agent);
    virtual ~CWinINetHttpClient();
    CWinINetHttpClient(const CWinINetHttpClient&) = delete;
    CWinINetHttpClient& operator=(const CWinINetHttpClient&) = delete;

    // 0; 1247 when the session is open already; otherwise the platform error, nothing left open.
    uint32_t Open();
    // Ends the request and the session.
    void Close();
    // True when a reply arrived, whatever its status.
    bool SendRequest(const std::string& method, const std::string& path);
    uint32_t GetStatusCode() const { return statusCode_; }
    uint32_t GetContentLength() const { return contentLength_; }
    uint32_t ReadResponse(std::vector<char>& buffer);
    uint32_t QueryDataAvailable();
    uint32_t Read(void* destination, uint32_t size);
    void CloseRequest();

    uint32_t GetLastError() const { return lastError_; }

  private:
    bool SendOnce(const std::string& method, const std::string& path);

    uint32_t timeout_;
    velmora::platform::HttpTransport transport_;
    velmora::platform::HttpReplyHead reply_;
    CHttpAuthenticator authenticator_;
    uint32_t authScheme_ = 0;  // scheme that answered last; 0 before any challenge
    uint32_t authTarget_ = kAuthTargetServer;
    std::string agent_;
    std::string user_;
    std::string password_;
    std::string host_;
    uint16_t port_;
    uint32_t statusCode_ = 0;
    uint32_t contentLength_ = 0;
    uint32_t lastError_ = 0;
};

}  // namespace Web
