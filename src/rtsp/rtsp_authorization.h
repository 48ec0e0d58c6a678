#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

enum : uint32_t {
    kAuthNone = 0,
    kAuthBasic = 1,
    kAuthDigest = 2,
};

// What an authorization line is built from: the credentials of the connection and the last
// challenge of the device.
struct RTSP_CREDENTIALS {
    std::string user;
    std::string password;
    uint32_t demandedScheme = kAuthNone;  // from the last WWW-Authenticate header
    std::string realm;
    std::string nonce;
};

// The whole authorization line of a request, CR LF included, or "" when the scheme is none or
// a piece is missing (no realm or nonce, empty Digest credentials, Basic text too long).
std::string BuildAuthorization(uint32_t scheme, const std::string& method, const std::string& uri,
                               const RTSP_CREDENTIALS& credentials);

// The value of the parameter `name` among the auth-params of a challenge (the text after its
// scheme): a quoted-string unescaped (RFC 7616: commas and \" inside the quotes belong to the
// value), any other value up to the next comma, blanks around it and double quotes removed. The
// first such parameter with a value counts; "" when there is none.
std::string ChallengeParam(std::string_view params, std::string_view name);

// `value` as a quoted-string: in double quotes, with '"' and '\' escaped and control characters,
// which would break the header line, left out.
std::string QuotedString(std::string_view value);

// Base64 of "user:password"; false and "" when that text is longer than 72 characters.
bool MakeBasicCredentials(const std::string& user, const std::string& password, std::string& text);

}  // namespace velmora
