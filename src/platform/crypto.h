#pragma once

// Hashes and encodings of the logins, on libcrypto: Base64 of the Basic credentials and of SDP
// parameter sets, the hex digests and the Digest response of the HTTP and RTSP logins.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

// Base64 with the standard alphabet and "=" padding, no line breaks (RFC 4648).
std::string Base64Encode(std::string_view bytes);
// Decodes Base64; missing "=" padding is tolerated. False (and `bytes` empty) for anything that is
// not Base64.
bool Base64Decode(std::string_view text, std::vector<uint8_t>& bytes);

// Digest of `bytes` with the libcrypto digest `hashName` ("MD5", "SHA256", "SHA512-256") as
// lower-case hexadecimal digits; empty when the digest is not available.
std::string HexDigest(std::string_view hashName, std::string_view bytes);
// `count` random bytes as lower-case hexadecimal digits; empty when no randomness is available.
std::string RandomHex(size_t count);

// What a Digest response (RFC 7616, RFC 2617) is computed from. Without `qop` the response is the
// RFC 2069 form H(HA1:nonce:HA2); `nc` and `cnonce` count only with `qop`, `body` only with
// "auth-int", `cnonce` also with `session` (the -sess algorithms).
struct DigestInput {
    std::string_view hashName = "MD5";
    bool session = false;
    std::string_view user;
    std::string_view realm;
    std::string_view password;
    std::string_view method;
    std::string_view uri;
    std::string_view nonce;
    std::string_view qop;
    std::string_view nc;
    std::string_view cnonce;
    std::string_view body;
};

// The response value in hexadecimal digits; empty when the digest is not available.
std::string DigestResponse(const DigestInput& input);

}  // namespace velmora::platform
