#pragma once

// The HTTP stack under the driver's HTTP clients (libcurl). One transport is one session with one
// current request: it connects, sends a request, waits for the head of the reply and then hands out
// the body piece by piece as it arrives, so an endless body (a multipart picture stream) can be read
// for as long as the caller wants. Authentication is the callers' business: the transport sends the
// header lines it is given and reports the reply's challenge headers.
//
// Time-outs apply per step (connect, then every wait for the next bytes of the reply). A request whose
// reply is meant to end may add an overall deadline for the whole reply; an endless body never gets
// one. One thread at a time drives a transport; CloseRequest may come from any thread and makes a
// blocked wait return at once.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

// Error numbers of the platform HTTP stack that callers name.
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorAlreadyInitialized = 1247;
inline constexpr uint32_t kHttpErrorOutOfHandles = 12001;
inline constexpr uint32_t kHttpErrorTimeout = 12002;
inline constexpr uint32_t kHttpErrorInternal = 12004;
inline constexpr uint32_t kHttpErrorInvalidUrl = 12005;
inline constexpr uint32_t kHttpErrorNameNotResolved = 12007;
inline constexpr uint32_t kHttpErrorOperationCancelled = 12017;
inline constexpr uint32_t kHttpErrorIncorrectHandleState = 12019;
inline constexpr uint32_t kHttpErrorCannotConnect = 12029;
inline constexpr uint32_t kHttpErrorConnectionError = 12030;
inline constexpr uint32_t kHttpErrorInvalidServerResponse = 12152;
inline constexpr uint32_t kHttpErrorSecureFailure = 12175;

struct HttpTransportRequest {
    std::string_view method = "GET";
    std::string_view host;
    uint16_t port = 80;
    bool secure = false;
    std::string_view target;  // path with query, as the caller built it
    // Percent-encode bytes that may not stand in a request target. Controls and blanks are always
    // encoded in the path and the query, since they would break the request line.
    bool escapePath = true;
    bool escapeQuery = true;
    bool ignoreCertificateErrors = false;  // accept self-signed and mismatching device certificates
    bool keepAlive = true;
    std::vector<std::string> headers;  // extra header lines "Name: value"
    std::string_view body;
    uint64_t announcedLength = 0;  // Content-Length to announce when larger than the body
    bool waitForReply = true;      // false: return once the request is on the wire
    // The whole reply, head and body, must have arrived this long after Send began, or the request
    // fails with kHttpErrorTimeout. 0: none, for bodies that never end.
    uint32_t replyDeadlineMs = 0;
};

// The overall deadline of a finite reply for a device time-out: twice the time-out (0 stays 0).
constexpr uint32_t ReplyDeadlineFor(uint32_t timeoutMs) {
    return timeoutMs > UINT32_MAX / 2 ? UINT32_MAX : timeoutMs * 2;
}

struct HttpReplyHead {
    uint32_t statusCode = 0;
    bool hasContentLength = false;
    uint64_t contentLength = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received

    // Values of every header called `name` (compared without regard to case), in order.
    std::vector<std::string> Values(std::string_view name) const;
};

class HttpTransport {
  public:
    HttpTransport();
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // Opens the session. 0; kErrorAlreadyInitialized when it is open; otherwise an error number,
    // with nothing left open. A time-out of 0 means no limit.
    uint32_t Open(const std::string& agent, uint32_t timeoutMs);
    bool IsOpen() const;
    // Ends the request and the session. Not while another thread drives the transport.
    void Close();

    // Ends the current request, sends a new one and waits for the head of its reply. 0 on success
    // with `head` filled; otherwise an error number and no current request.
    uint32_t Send(const HttpTransportRequest& request, HttpReplyHead* head);
    // After a failed Send: whether the connection to the server had been made.
    bool ReachedServer() const;

    bool HasRequest() const;
    // Drops the deadline of the current request: its body is read as a stream from now on, with the
    // time-out per wait only.
    void LiftReplyDeadline();
    // Bytes of the body that can be read; waits for more when none are buffered. 0 at the end of the
    // body, on failure (`error` set when given) or without a request.
    uint32_t QueryDataAvailable(uint32_t* error = nullptr);
    // Reads up to `size` bytes of the body, waiting for some when none are buffered. 0 at the end,
    // on failure or without a request.
    uint32_t Read(void* destination, uint32_t size, uint32_t* error = nullptr);
    // Ends the current request. From the driving thread it ends it at once; from another thread it
    // makes the blocked call fail promptly and the driving thread ends the request.
    void CloseRequest();

    // The request target as it goes on the wire for `target` ("/" first, bytes escaped as above).
    static std::string RequestTarget(std::string_view target, bool escapePath = true,
                                     bool escapeQuery = true);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace velmora::platform
