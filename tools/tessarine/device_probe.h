#pragma once

// A look at the device before the driver opens it, so that a wrong address, a closed port or a wrong
// password gives a clear message: the driver itself only logs such failures. One GET of a
// harmless CGI path with the credentials, Basic or Digest as the device asks, limited to the
// device time-out. It connects as the driver does: plain HTTP first and, when something on the
// port answered but not in HTTP, HTTPS on the same port, accepting the camera's self-signed
// certificate.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine::tool {

inline constexpr const char* kProbePath = "/cgi-bin/admin/getparam.cgi?system_info_modelname";
// Asked next when the device answered without that name: the older models (VS2403, IP7135,
// IP7131) name their model so.
inline constexpr const char* kOlderProbePath = "/cgi-bin/admin/getparam.cgi?system.modelname";

enum class ProbeOutcome {
    Reachable,    // the device answered (any status but 401 and 403)
    BadAddress,   // not a host name or IPv4 address, or it does not resolve
    Unreachable,  // no connection, no answer in time, or not HTTP
    LoginFailed,  // 401 or 403
    Incomplete,   // it answered with a status, but the rest of the reply did not come in time
};

struct ProbeResult {
    ProbeOutcome outcome = ProbeOutcome::Unreachable;
    std::string message;  // one line for the user; empty when reachable
    long status = 0;      // HTTP status, 0 when there was no reply (no status line)
    std::string model;    // the model name the device reported, when it did
    std::string value;    // the value of the parameter asked for, as ParamReplyValue reads it
    bool secure = false;  // the answer came over HTTPS
};

// "HTTP" or "HTTPS (its certificate not checked)": how the device answered.
std::string ProbeSchemeName(const ProbeResult& result);

// A host name (letters, digits, '-' and '.') or a dotted IPv4 address.
bool IsValidHostName(std::string_view host);

// The value of `name` in a getparam reply ("name='value'" lines), without its quotes; empty when the
// reply does not hold it. Control characters are dropped and the value is cut to `maxLength`
// characters.
std::string ParamReplyValue(std::string_view body, std::string_view name, size_t maxLength = 64);

// A port that answers the probe with an error status, or with something that is not HTTP, is also
// asked an RTSP OPTIONS: an RTSP server there (--port given the RTSP port) fails the probe with a
// message that says so.
ProbeResult ProbeDevice(const std::string& host, uint16_t port, const std::string& user,
                        const std::string& password, uint32_t timeoutMs);

// The value of one parameter (getparam.cgi?NAME), asked as the probe asks, cut to `maxLength`
// characters; nullopt when the device did not answer 200, empty when its reply lacks the name.
std::optional<std::string> AskParameter(const std::string& host, uint16_t port, const std::string& user,
                                        const std::string& password, uint32_t timeoutMs, bool secure,
                                        const std::string& name, size_t maxLength = 64);

// The RTSP port the device names in network_rtsp_port (network.rtspport on the older models),
// asked over HTTP or HTTPS as the probe answered; nullopt when neither holds a port number.
std::optional<uint16_t> AskRtspPort(const std::string& host, uint16_t port, const std::string& user,
                                    const std::string& password, uint32_t timeoutMs, bool secure);

// The status line an RTSP server on the port gives an OPTIONS request, within `timeoutMs`; empty
// when the port is closed or answers anything else.
std::string RtspStatusLine(const std::string& host, uint16_t port, uint32_t timeoutMs);

// True when a TCP connection to the port is refused (nothing listens there); false when it is
// taken, or when no answer comes within `timeoutMs` (a filter may drop it, or the host be busy).
bool ConnectionRefused(const std::string& host, uint16_t port, uint32_t timeoutMs);

}  // namespace tessarine::tool
