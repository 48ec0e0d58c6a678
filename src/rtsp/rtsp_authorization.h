#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// Base64 of "user:password"; false and "" when that text is longer than 72 characters.
bool MakeBasicCredentials(const std::string& user, const std::string& password, std::string& text);

}  // namespace velmora
