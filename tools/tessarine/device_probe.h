#pragma once

// A look at the device before the driver opens it, so that a wrong address, a closed port or a wrong
// password gives a clear message: the driver itself only logs such failures. One GET of a
// harmless CGI path with the credentials, Basic or Digest as the device asks, limited to the
// device time-out. It connects as the driver does: plain HTTP first and, when something on the
// port answered but not in HTTP, HTTPS on the same port, accepting the camera's self-signed
// certificate.

#include <cstdint>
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
    bool secure = false;  // the answer came over HTTPS
};

// "HTTP" or "HTTPS (its certificate not checked)": how the device answered.
std::string ProbeSchemeName(const ProbeResult& result);

// A host name (letters, digits, '-' and '.') or a dotted IPv4 address.
bool IsValidHostName(std::string_view host);

// The value of `name` in a getparam reply ("name='value'" lines), without its quotes; empty when the
// reply does not hold it. Control characters are dropped and the value is cut to 64 characters.
std::string ParamReplyValue(std::string_view body, std::string_view name);

ProbeResult ProbeDevice(const std::string& host, uint16_t port, const std::string& user,
                        const std::string& password, uint32_t timeoutMs);

}  // namespace tessarine::tool
