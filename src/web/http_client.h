#pragma once

// The general CGI client of a device: one request at a time, authentication negotiated by the client
// itself (Basic offered on the first request, Digest when the device asks for it), and a fall-back
// from HTTP to HTTPS the first time a device does not answer plain HTTP on its port.

#include <cstdint>
#include <string>

#include "web/http_request_core.h"

namespace Web {

inline constexpr const char* kHttpClientAgent = "Velmora::HttpClient";

class CHttpClient : public CHttpRequestCore {
  public:
    enum : uint32_t { kProtocolUnknown = 0, kProtocolHttp = 1, kProtocolHttps = 2 };

    // Binds the client to the device (its first time-out, host, port, user and password) and opens
    // the session at once.
    CHttpClient(const velmora::DEVICE_INFO& device, const std::string& agent,
                velmora::IDebugMessage* log = nullptr);
    ~CHttpClient() override;

    // True when a reply arrived, whatever its status; false when the request could not be sent or
    // no reply came.
    bool SendRequest(const std::string& method, const std::string& path);

    uint32_t GetProtocolMode() const { return m_protocolMode; }
    uint32_t GetAuthScheme() const { return AuthScheme(); }
    uint32_t GetAuthTarget() const { return AuthTarget(); }

  private:
    bool Attempt(const std::string& method, const std::string& path);
    bool SendOnce(const std::string& method, const std::string& path);

    uint32_t m_protocolMode = kProtocolUnknown;
    bool m_negotiateAuth = true;
};

}  // namespace Web
