#pragma once

// What the two device HTTP clients share: one session bound to one device (time-out, host, port,
// user and password for the client's whole life), one request at a time with the credentials of the
// scheme in use, and the reads of the reply body, whole or piece by piece. The clients derived from
// it add only their login policy: when to offer credentials and how to answer a 401 or 407.
//
// The request is used by one worker thread at a time; `CloseRequest` (and the destructor) may be
// called from another thread and make a blocked read fail promptly.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/http_transport.h"
#include "runtime/driver_interface.h"
#include "web/http_authenticator.h"

namespace Web {

class CHttpRequestCore {
  public:
    virtual ~CHttpRequestCore();
    CHttpRequestCore(const CHttpRequestCore&) = delete;
    CHttpRequestCore& operator=(const CHttpRequestCore&) = delete;

    // 0; 1247 when the session is open already; otherwise the platform error, nothing left open.
    uint32_t Open();
    uint32_t GetStatusCode() const { return m_statusCode; }
    uint32_t GetContentLength() const { return m_contentLength; }
    // The most a reply read whole may hold: a parameter reply is a few kilobytes; picture streams
    // are read piece by piece and keep their own limit.
    static constexpr uint32_t kMaxResponseBytes = 1048576;

    // Reads the rest of the body into `buffer` (emptied first) in rounds of at most 10240 bytes; the
    // number of bytes read. The whole reply must arrive within twice the client's time-out of the
    // request's start. A body that does not end well (a time-out, the deadline, a connection closed
    // before the announced length, a close from another thread) reads as 0 bytes with `buffer`
    // empty and ends the request; so does one that passes kMaxResponseBytes, or announces a length
    // past it, which is logged at level 1 as well (when the client has a log).
    uint32_t ReadResponse(std::vector<char>& buffer);
    // The piecewise reads, for bodies that may never end: from the first of them on, the request
    // keeps only the time-out per wait.
    // Bytes of the body readable now, waiting for some when none have arrived; 0 at the end of the
    // body, on failure and without a request.
    uint32_t QueryDataAvailable();
    // Bytes read into `destination`; 0 on failure, at the end of the body, or for a null or empty
    // destination.
    uint32_t Read(void* destination, uint32_t size);
    // Ends the current request; from another thread it makes a blocked read fail promptly.
    void CloseRequest();
    // Platform error of the last failed step, 0 after a success.
    uint32_t GetLastError() const { return m_lastError; }

  protected:
    // Binds the client to the device and opens the session at once; `authScheme` is the scheme
    // offered before any challenge (0 for none). `log`, when given, hears of replies that are too
    // long; it must outlive the client.
    CHttpRequestCore(const velmora::DEVICE_INFO& device, const std::string& agent, uint32_t authScheme,
                     velmora::IDebugMessage* log);

    // Ends the request and the session.
    void Close();

    // Sends one request with `headers` and, when there is a user name and a scheme in use, the
    // credentials of the scheme in use. True when a reply arrived, whatever its
    // status; status code and content length are 0 otherwise. The head must arrive within twice the
    // client's time-out, however slowly it trickles in.
    bool SendOnce(const std::string& method, const std::string& path, bool secure,
                  std::vector<std::string> headers);

    // For a 401 or 407 reply: takes its challenges and gives the preferred scheme among those that
    // can be answered (0 for none) and, in `target`, whom the challenge came from.
    uint32_t TakeOfferedScheme(uint32_t* target);

    bool HasUser() const { return !m_user.empty(); }
    // The last Digest challenge taken said that only the nonce was out of date.
    bool DigestStale() const { return m_authenticator.DigestStale(); }
    // Whether the last request ended because `CloseRequest` ended it.
    bool WasCancelled() const { return m_lastError == velmora::platform::kHttpErrorOperationCancelled; }
    // Whether the last request got as far as a connection to the device.
    bool ReachedServer() const { return m_transport.ReachedServer(); }

    uint32_t AuthScheme() const { return m_authScheme; }
    uint32_t AuthTarget() const { return m_authTarget; }
    // The scheme and target whose credentials go with the requests from now on.
    void UseAuthScheme(uint32_t scheme, uint32_t target) {
        m_authScheme = scheme;
        m_authTarget = target;
    }

  private:
    velmora::IDebugMessage* m_log;
    uint32_t m_authScheme;  // 0: no credentials are offered
    uint32_t m_authTarget = kAuthTargetServer;
    uint32_t m_timeout;
    velmora::platform::HttpTransport m_transport;
    velmora::platform::HttpReplyHead m_reply;
    CHttpAuthenticator m_authenticator;
    std::string m_agent;
    std::string m_user;
    std::string m_password;
    std::string m_host;
    uint16_t m_port;
    std::string m_path;  // of the last request, for the log
    uint32_t m_statusCode = 0;
    uint32_t m_contentLength = 0;
    uint32_t m_lastError = 0;
};

namespace detail {
// Content-Length as the clients keep it (a u32, 0 when absent).
uint32_t ContentLengthOf(const velmora::platform::HttpReplyHead& head);
}  // namespace detail

}  // namespace Web
