#pragma once

// The request sender of the audio channel: sends a request record, retries once over the other
// protocol when the first one fails in a way worth retrying, answers one 401 with the scheme the
// device names, and keeps the protocol and the scheme that worked for later requests.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/http_transport.h"
#include "runtime/driver_interface.h"
#include "web/http_authenticator.h"

namespace Web {

inline constexpr const char* kHttpSenderAgent = "Velmora::HttpSender";

// Request flags.
inline constexpr uint32_t kRequestNoQueryEscaping = 1;
inline constexpr uint32_t kRequestIgnoreCertificateErrors = 2;
inline constexpr uint32_t kRequestNoKeepAlive = 4;
inline constexpr uint32_t kRequestNoReply = 8;

// Auth selectors of a request.
inline constexpr uint32_t kAuthSelectBasic = 1;
inline constexpr uint32_t kAuthSelectNTLM = 2;
inline constexpr uint32_t kAuthSelectPassport = 3;
inline constexpr uint32_t kAuthSelectDigest = 4;
inline constexpr uint32_t kAuthSelectNegotiate = 5;

struct HTTP_REQUEST {
    std::string method = "GET";
    std::string path;     // with query
    uint32_t secure = 0;  // 1 HTTPS; replaced by the protocol the sender remembers
    uint32_t authSelector = kAuthSelectBasic;
    std::vector<char> body;
    uint32_t totalLength = 0;          // announced length when larger than the body
    std::vector<std::string> headers;  // one header line each
    uint32_t flags = kRequestNoQueryEscaping | kRequestIgnoreCertificateErrors | kRequestNoKeepAlive;
};

class CBaseHttpSender {
  public:
    explicit CBaseHttpSender(const velmora::DEVICE_INFO& device) : m_device(device) {}
    virtual ~CBaseHttpSender() = default;
    virtual bool Send(const HTTP_REQUEST& request) = 0;
    virtual void Cancel() = 0;
    virtual uint32_t QueryDataAvailable() = 0;
    virtual uint32_t ReadAll(std::vector<char>& buffer) = 0;
    virtual uint32_t Read(std::vector<char>& buffer, uint32_t maxSize, bool clearFirst) = 0;

  protected:
    velmora::DEVICE_INFO m_device;
};

class CHttpSender : public CBaseHttpSender {
  public:
    explicit CHttpSender(const velmora::DEVICE_INFO& device);
    ~CHttpSender() override;

    // True when a reply arrived (any status; with kRequestNoReply or a body still to come, when the
    // request went out).
    bool Send(const HTTP_REQUEST& request) override;
    // Stops a Send under way (from any thread) and closes the request.
    void Cancel() override;
    uint32_t QueryDataAvailable() override;
    // The rest of the body (emptied buffer first) in pieces of at most 8192 bytes, up to the
    // Content-Length, or 1 MiB when it is 0.
    uint32_t ReadAll(std::vector<char>& buffer) override;
    // Appends at most maxSize bytes of the body; the number appended.
    uint32_t Read(std::vector<char>& buffer, uint32_t maxSize, bool clearFirst) override;
    // The whole body of a reply that ends (a CGI reply) into the emptied buffer. False, with the
    // buffer empty and the request closed, when the body does not end well within the deadline of
    // the request (twice the device time-out), is cut short of its Content-Length, or passes
    // 1 MiB.
    bool ReadReply(std::vector<char>& buffer);

    uint32_t GetStatusCode() const { return m_statusCode; }
    uint32_t GetContentLength() const { return m_contentLength; }
    uint32_t GetLastError() const { return m_lastError; }
    uint32_t GetAuthScheme() const { return m_authScheme; }
    bool IsSecure() const { return m_secure; }

  private:
    enum SendResult { kFailed = -1, kRetry = 0, kDone = 1 };
    bool SendOver(HTTP_REQUEST request);
    SendResult SendOnce(const HTTP_REQUEST& request);

    velmora::platform::HttpTransport m_transport;
    velmora::platform::HttpReplyHead m_reply;
    CHttpAuthenticator m_authenticator;
    uint32_t m_statusCode = 0;
    uint32_t m_contentLength = 0;
    uint32_t m_lastError = 0;
    uint32_t m_authScheme = 0;
    bool m_secure;
    bool m_staleRetried = false;
    std::atomic<bool> m_cancelled{false};
};

}  // namespace Web
