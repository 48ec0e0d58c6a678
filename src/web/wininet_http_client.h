#pragma once

// The client of the long-running reads (a picture stream over HTTP) and of the PTZ commands. Plain
// HTTP only; it answers an authentication challenge the way the platform stack does: the first
// request goes without credentials, a 401 or 407 is answered once with the best scheme offered, and
// that scheme is offered up front on later requests.

#include <cstdint>
#include <string>

#include "web/http_request_core.h"

namespace Web {

inline constexpr const char* kWinINetHttpClientAgent = "Velmora::WinINetHttpClient";

class CWinINetHttpClient : public CHttpRequestCore {
  public:
    CWinINetHttpClient(const velmora::DEVICE_INFO& device, const std::string& agent,
                       velmora::IDebugMessage* log = nullptr);
    ~CWinINetHttpClient() override;

    // Ends the request and the session.
    using CHttpRequestCore::Close;
    // True when a reply arrived, whatever its status.
    bool SendRequest(const std::string& method, const std::string& path);

  private:
    bool SendOnce(const std::string& method, const std::string& path);
};

}  // namespace Web
