#pragma once

// The general CGI client of a device: one request at a time, authentication negotiated by the client
// itself (Basic offered on the first request, Digest when the device asks for it), and a fall-back
// from HTTP to HTTPS the first time a device does not answer plain HTTP on its port.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/http_transport.h"
#include "runtime/driver_interface.h"
#include "web/http_authenticator.h"

namespace Web {

inline constexpr const char* kHttpClientAgent = "Velmora::HttpClient";

class CHttpClient {
  public:
    enum : uint32_t { kProtocolUnknown = 0, kProtocolHttp = 1, kProtocolHttps = 2 };

    // Binds the client to the device (its first time-out, host, port, user and password) and opens
    // the session at once.
    CHttpClient(const velmora::DEVICE_INFO& device, const std::string& agent);
    virtual ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // 0; 1247 when the session is open already; otherwise the platform error, nothing left open.
    uint32_t Open();
    // True when a reply arrived, whatever its status; false when the request could not be sent or
    // no reply came.
    bool SendRequest(const std::string& method, const std::string& path);
    uint32_t GetStatusCode() const { return statusCode_; }
    uint32_t GetContentLength() const { return contentLength_; }
    // Reads the rest of the body into `buffer` (emptied first); the number of bytes read.
    uint32_t ReadResponse(std::vector<char>& buffer);
    // Bytes of the body readable now, waiting for some when none have arrived; 0 at the end of the
    // body, on failure and without a request.
    uint32_t QueryDataAvailable();
    // Bytes read into `destination`; 0 on failure, at the end of the body, or for a null or empty
    // destination.
    uint32_t Read(void* destination, uint32_t size);
    // Ends the current request; from another thread it makes a blocked read fail promptly.
    void CloseRequest();

    uint32_t GetProtocolMode() const { return protocolMode_; }
    uint32_t GetAuthScheme() const { return authScheme_; }
    uint32_t GetAuthTarget() const { return authTarget_; }
    // Platform error of the last failed step, 0 after a success.
    uint32_t GetLastError() const { return lastError_; }

  private:
    bool Attempt(const std::string& method, const std::string& path);
    bool SendOnce(const std::string& method, const std::string& path);

    uint32_t timeout_;
    velmora::platform::HttpTransport transport_;
    velmora::platform::HttpReplyHead reply_;
    uint32_t protocolMode_ = kProtocolUnknown;
    uint32_t authScheme_ = kAuthSchemeBasic;
    uint32_t authTarget_ = kAuthTargetServer;
    bool negotiateAuth_ = true;
    CHttpAuthenticator authenticator_;
    std::string agent_;
    std::string user_;
    std::string password_;
    std::string host_;
    uint16_t port_;
    uint32_t statusCode_ = 0;
    uint32_t contentLength_ = 0;
    uint32_t lastError_ = 0;
};

namespace detail {
// Reads the rest of a body in rounds of at most 10240 bytes, up to 256 MiB.
uint32_t ReadWholeBody(velmora::platform::HttpTransport& transport, std::vector<char>& buffer,
                       uint32_t* error);
// Content-Length as the clients keep it (a u32, 0 when absent).
uint32_t ContentLengthOf(const velmora::platform::HttpReplyHead& head);
}  // namespace detail

}  // namespace Web
