#pragma once

// Credentials for the HTTP clients: reads the challenges of a 401 or 407 reply and builds the Basic
// or Digest (RFC 7616: MD5, SHA-256, SHA-512-256, their -sess forms, qop auth or auth-int) answers.
// The schemes carry the bit numbers of the platform HTTP stack. Negotiate, NTLM and Passport are
// recognised in a challenge but cannot be answered here, so they never count as offered.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Web {

inline constexpr uint32_t kAuthSchemeBasic = 1;
inline constexpr uint32_t kAuthSchemeNTLM = 2;
inline constexpr uint32_t kAuthSchemePassport = 4;
inline constexpr uint32_t kAuthSchemeDigest = 8;
inline constexpr uint32_t kAuthSchemeNegotiate = 16;

inline constexpr uint32_t kAuthTargetServer = 0;
inline constexpr uint32_t kAuthTargetProxy = 1;

struct AuthChallenge {
    std::string scheme;      // as the server wrote it
    uint32_t schemeBit = 0;  // 0 for a scheme other than the five above
    std::string token68;     // the bare token some schemes carry instead of parameters
    std::vector<std::pair<std::string, std::string>> params;  // names in lower case, values unquoted

    // Value of parameter `name` (lower case); empty when absent.
    std::string Param(std::string_view name) const;
    bool HasParam(std::string_view name) const;
};

// Splits the values of WWW-Authenticate or Proxy-Authenticate header lines into their challenges,
// in order. Malformed pieces are skipped.
std::vector<AuthChallenge> ParseAuthChallenges(const std::vector<std::string>& headerValues);

// Header that carries credentials for `target`, and the one that carries its challenges.
const char* AuthorizationHeaderName(uint32_t target);
const char* ChallengeHeaderName(uint32_t target);

class CHttpAuthenticator {
  public:
    // Takes the challenges of a 401 or 407 reply and keeps the first usable Digest challenge.
    // Returns the schemes among them that can be answered; `first` gets the first of those in the
    // order the server gave them (0 when none).
    uint32_t TakeChallenges(const std::vector<std::string>& headerValues, uint32_t* first = nullptr);

    // The scheme to use out of `offered`, in the order Negotiate, NTLM, Passport, Digest, Basic.
    static uint32_t PreferredScheme(uint32_t offered);

    // Value of the credentials header for `scheme`, or empty when it cannot be built (Digest before
    // any challenge, a scheme that cannot be answered). `uri` is the request target as sent.
    std::string Authorization(uint32_t scheme, std::string_view user, std::string_view password,
                              std::string_view method, std::string_view uri, std::string_view body = {});

    // The last Digest challenge taken said that only the nonce was out of date.
    bool DigestStale() const { return m_digestStale; }
    bool HasDigestChallenge() const { return !m_digest.nonce.empty(); }

  private:
    struct DigestChallenge {
        std::string realm, nonce, opaque, algorithm, qop;
        std::string hashName;  // EVP digest name
        bool session = false;
        bool userhash = false;
        uint32_t nonceCount = 0;
    };
    static bool ReadDigest(const AuthChallenge& challenge, DigestChallenge* out);

    DigestChallenge m_digest;
    bool m_digestStale = false;
};

}  // namespace Web
