/*
 * Builds device records for the client tests and recomputes with OpenSSL what a client has to send
 * as credentials. HexDigest is the base of the Digest check and also makes the password hashes for
 * the lighttpd user files. DigestAnswerIsRight parses a credentials line through DigestParams,
 * derives the expected response from the parameters found there plus the password, and compares
 * the two.
 */
#pragma once

// Small helpers shared by the HTTP client tests.

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "runtime/driver_interface.h"
#include "web/http_authenticator.h"

namespace tessarine::test {

// The default login equals LighttpdServer::kUser and kPassword. One value sets both the connection
// and the data time-out.
inline velmora::DEVICE_INFO Device(uint16_t port, std::string user = "admin",
                                   std::string password = "s3cret-P@ss", uint32_t timeoutMs = 10000) {
    velmora::DEVICE_INFO device;
    device.connectionTimeout = timeoutMs;
    device.dataTimeout = timeoutMs;
    device.host = "127.0.0.1";
    device.port = port;
    device.user = std::move(user);
    device.password = std::move(password);
    return device;
}

inline std::string HexDigest(const char* name, const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_get_digestbyname(name), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0x2f becomes "2f". Digest hashes its own hex text
        // again, so the lower case matters.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

inline std::string Base64(const std::string& data) {
    // Four characters for each started group of three bytes, plus one for the zero that
    // EVP_EncodeBlock appends. 17 bytes need 4 * 6 + 1 = 25; the resize to the returned 24 cuts
    // the zero off.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The parameters of a "Digest ..." credentials line.
inline Web::AuthChallenge DigestParams(const std::string& authorization) {
    // Credentials have the same form as a challenge, a scheme and its parameters, so the challenge
    // parser reads them. An unreadable line gives an empty record, which fails the scheme check in
    // DigestAnswerIsRight.
    auto parsed = Web::ParseAuthChallenges({authorization});
    return parsed.empty() ? Web::AuthChallenge() : parsed.front();
}

// Whether a Digest credentials line answers with the right response for `password` (RFC 7616,
// MD5 or SHA-256, qop auth or none).
inline bool DigestAnswerIsRight(const std::string& authorization, const std::string& method,
                                const std::string& password) {
    const Web::AuthChallenge d = DigestParams(authorization);
    if (d.scheme != "Digest")
        return false;
    std::string algorithm = d.Param("algorithm");
    // A missing algorithm means MD5.
    const char* hash = (algorithm == "SHA-256" || algorithm == "SHA-256-sess") ? "SHA256" : "MD5";
    std::string ha1 = HexDigest(hash, d.Param("username") + ":" + d.Param("realm") + ":" + password);
    if (algorithm.ends_with("-sess"))
        ha1 = HexDigest(hash, ha1 + ":" + d.Param("nonce") + ":" + d.Param("cnonce"));
    // The uri comes from the credentials themselves, so a match does not show that it equals the
    // request target.
    const std::string ha2 = HexDigest(hash, method + ":" + d.Param("uri"));
    const std::string expected =
        d.HasParam("qop") ? HexDigest(hash, ha1 + ":" + d.Param("nonce") + ":" + d.Param("nc") + ":" +
                                                d.Param("cnonce") + ":" + d.Param("qop") + ":" + ha2)
                          : HexDigest(hash, ha1 + ":" + d.Param("nonce") + ":" + ha2);
    return d.Param("response") == expected;
}

}  // namespace tessarine::test
