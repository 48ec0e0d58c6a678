/*
 * Parses the authentication challenges of an HTTP server or proxy and builds the matching
 * credentials header. TakeChallenges splits the header values into challenges, reports which
 * schemes can be answered here, and keeps the first usable Digest challenge in m_digest.
 * Authorization then answers from that stored state, so a Digest answer needs an earlier
 * TakeChallenges that found one, whereas Basic needs none. Each Digest answer advances the nonce
 * count held with the challenge, so the same object has to serve all requests that share a nonce.
 */
#include "web/http_authenticator.h"

#include <cstdio>
#include <cstring>

#include "platform/crypto.h"
#include "platform/text_utils.h"

namespace Web {

namespace {

bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // strchr also finds the terminating NUL of its list, so '\0' must be ruled out first.
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsToken68Char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("-._~+/", c) != nullptr);
}

using velmora::Utils::EqualsNoCase;
using velmora::Utils::ToLower;

// Compares without regard to case; 0 marks a scheme that is unknown here, whose challenge is still
// kept in the list.
uint32_t SchemeBit(std::string_view scheme) {
    if (EqualsNoCase(scheme, "Basic"))
        return kAuthSchemeBasic;
    if (EqualsNoCase(scheme, "Digest"))
        return kAuthSchemeDigest;
    if (EqualsNoCase(scheme, "NTLM"))
        return kAuthSchemeNTLM;
    if (EqualsNoCase(scheme, "Negotiate"))
        return kAuthSchemeNegotiate;
    if (EqualsNoCase(scheme, "Passport1.4"))
        return kAuthSchemePassport;
    return 0;
}

// Reads the challenges of one header value into `out`.
void ParseChallengeValue(std::string_view s, std::vector<AuthChallenge>& out) {
    size_t pos = 0;
    const size_t n = s.size();
    auto skipBlanks = [&] {
        while (pos < n && (s[pos] == ' ' || s[pos] == '\t'))
            ++pos;
    };
    // Parameters go to the challenge named last. A comma separates both parameters and challenges,
    // so only the '=' after a token tells them apart: in "Basic realm=a, Digest nonce=b", Digest
    // has none and opens a new challenge.
    AuthChallenge* current = nullptr;
    while (pos < n) {
        while (pos < n && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == ','))
            ++pos;
        if (pos >= n)
            break;
        const size_t start = pos;
        while (pos < n && IsTokenChar(s[pos]))
            ++pos;
        if (pos == start) {
            // Stepping over the character guarantees progress; without it the loop would never end
            // on a stray '='.
            ++pos;  // not a token: skip it
            continue;
        }
        const std::string_view token = s.substr(start, pos - start);
        skipBlanks();
        if (pos < n && s[pos] == '=') {
            ++pos;
            skipBlanks();
            std::string value;
            if (pos < n && s[pos] == '"') {
                ++pos;
                while (pos < n && s[pos] != '"') {
                    // A backslash makes the next character literal, so an escaped quote does not
                    // end the value. A missing closing quote ends it at the end of the header.
                    if (s[pos] == '\\' && pos + 1 < n)
                        ++pos;
                    value += s[pos++];
                }
                if (pos < n)
                    ++pos;  // closing quote
            } else {
                const size_t valueStart = pos;
                while (pos < n && IsTokenChar(s[pos]))
                    ++pos;
                value.assign(s.substr(valueStart, pos - valueStart));
            }
            // A parameter before any scheme has no owner and is dropped.
            if (current != nullptr)
                current->params.emplace_back(ToLower(token), std::move(value));
            continue;
        }
        out.emplace_back();
        // Growing the vector can move its elements, so the pointer is taken anew after each
        // insertion.
        current = &out.back();
        current->scheme.assign(token);
        current->schemeBit = SchemeBit(token);
        // A token68 stands alone: letters and the like, then '=' padding, then the end or a comma.
        size_t p = pos;
        while (p < n && IsToken68Char(s[p]))
            ++p;
        if (p > pos) {
            while (p < n && s[p] == '=')
                ++p;
            size_t q = p;
            while (q < n && (s[q] == ' ' || s[q] == '\t'))
                ++q;
            // Otherwise pos stays put and the run is read again as a parameter name: in "Digest
            // realm=x" the scan passes "realm=" but meets "x" instead of a comma or the end.
            if (q >= n || s[q] == ',') {
                current->token68.assign(s.substr(pos, p - pos));
                pos = q;
            }
        }
    }
}

std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            continue;  // would break the header line
        // Quotes and backslashes are escaped so that a name such as a"b cannot end the quoted
        // string early.
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

// Parsing stores names in lower case, so `name` must be lower case. The first of several equal
// names wins, and an absent one looks the same as an empty one.
std::string AuthChallenge::Param(std::string_view name) const {
    for (const auto& [key, value] : params)
        if (key == name)
            return value;
    return {};
}

// Tells an absent parameter from an empty one, which ReadDigest needs for qop.
bool AuthChallenge::HasParam(std::string_view name) const {
    for (const auto& param : params)
        if (param.first == name)
            return true;
    return false;
}

std::vector<AuthChallenge> ParseAuthChallenges(const std::vector<std::string>& headerValues) {
    std::vector<AuthChallenge> challenges;
    for (const std::string& value : headerValues)
        ParseChallengeValue(value, challenges);
    return challenges;
}

const char* AuthorizationHeaderName(uint32_t target) {
    return target == kAuthTargetProxy ? "Proxy-Authorization" : "Authorization";
}

const char* ChallengeHeaderName(uint32_t target) {
    return target == kAuthTargetProxy ? "Proxy-Authenticate" : "WWW-Authenticate";
}

// Fills `out` only on success, so a challenge that cannot be answered leaves the caller's data
// alone. A nonce is required.
bool CHttpAuthenticator::ReadDigest(const AuthChallenge& challenge, DigestChallenge* out) {
    DigestChallenge d;
    d.realm = challenge.Param("realm");
    d.nonce = challenge.Param("nonce");
    d.opaque = challenge.Param("opaque");
    d.algorithm = challenge.Param("algorithm");
    if (d.nonce.empty())
        return false;
    std::string algorithm = ToLower(d.algorithm);
    // Cuts the five characters of "-sess", so "MD5-sess" selects MD5 with the session flag.
    // d.algorithm keeps the server's spelling for the answer.
    if (algorithm.ends_with("-sess")) {
        d.session = true;
        algorithm.resize(algorithm.size() - 5);
    }
    // A challenge without an algorithm means MD5.
    if (algorithm.empty() || algorithm == "md5") {
        d.hashName = "MD5";
    } else if (algorithm == "sha-256") {
        d.hashName = "SHA256";
    } else if (algorithm == "sha-512-256") {
        d.hashName = "SHA512-256";
    } else {
        return false;
    }
    if (challenge.HasParam("qop")) {
        bool auth = false, authInt = false;
        std::string list = challenge.Param("qop");
        size_t start = 0;
        // For "auth,auth-int" the items start at 0 and 5. The last one sets comma to the size, 13,
        // so start becomes 14 and the loop ends.
        while (start <= list.size()) {
            size_t comma = list.find(',', start);
            if (comma == std::string::npos)
                comma = list.size();
            std::string item = list.substr(start, comma - start);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
                item.erase(item.begin());
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
                item.pop_back();
            if (EqualsNoCase(item, "auth"))
                auth = true;
            if (EqualsNoCase(item, "auth-int"))
                authInt = true;
            start = comma + 1;
        }
        // Plain "auth" wins when both are offered. A qop that lists neither rejects the challenge,
        // while a missing qop is accepted.
        if (auth) {
            d.qop = "auth";
        } else if (authInt) {
            d.qop = "auth-int";
        } else {
            return false;
        }
    }
    d.userhash = EqualsNoCase(challenge.Param("userhash"), "true");
    *out = std::move(d);
    return true;
}

uint32_t CHttpAuthenticator::TakeChallenges(const std::vector<std::string>& headerValues, uint32_t* first) {
    uint32_t offered = 0;
    uint32_t firstScheme = 0;
    bool digestTaken = false;
    for (const AuthChallenge& challenge : ParseAuthChallenges(headerValues)) {
        uint32_t bit = 0;
        if (challenge.schemeBit == kAuthSchemeBasic) {
            bit = kAuthSchemeBasic;
        } else if (challenge.schemeBit == kAuthSchemeDigest) {
            DigestChallenge d;
            if (ReadDigest(challenge, &d)) {
                bit = kAuthSchemeDigest;
                // Later Digest challenges still count as offered but do not replace the first, so
                // the server's order decides which one is answered.
                if (!digestTaken) {
                    digestTaken = true;
                    m_digestStale = EqualsNoCase(challenge.Param("stale"), "true");
                    // The same nonce again goes on counting: a count used before would be a replay.
                    if (d.nonce == m_digest.nonce && d.realm == m_digest.realm)
                        d.nonceCount = m_digest.nonceCount;
                    m_digest = std::move(d);
                }
            }
        }
        // Only Basic and a readable Digest set a bit, so `first` skips schemes that Authorization
        // cannot answer.
        if (bit != 0 && firstScheme == 0)
            firstScheme = bit;
        offered |= bit;
    }
    // Clears the flag of an earlier reply, so that stale describes only the latest headers.
    if (!digestTaken)
        m_digestStale = false;
    if (first != nullptr)
        *first = firstScheme;
    return offered;
}

// The list order is the preference: with Basic and Digest both offered, Digest is returned. 0
// means none of the known schemes.
uint32_t CHttpAuthenticator::PreferredScheme(uint32_t offered) {
    for (uint32_t scheme :
         {kAuthSchemeNegotiate, kAuthSchemeNTLM, kAuthSchemePassport, kAuthSchemeDigest, kAuthSchemeBasic})
        if (offered & scheme)
            return scheme;
    return 0;
}

std::string CHttpAuthenticator::Authorization(uint32_t scheme, std::string_view user,
                                              std::string_view password, std::string_view method,
                                              std::string_view uri, std::string_view body) {
    if (scheme == kAuthSchemeBasic) {
        std::string pair;
        pair.reserve(user.size() + 1 + password.size());
        // User "a" and password "b" give "a:b", sent as "Basic YTpi". A colon in the user name
        // would shift the split, since the first one separates the two.
        pair.append(user).append(":").append(password);
        return "Basic " + velmora::platform::Base64Encode(pair);
    }
    if (scheme != kAuthSchemeDigest || m_digest.nonce.empty())
        return {};

    DigestChallenge& d = m_digest;
    const std::string cnonce = velmora::platform::RandomHex(16);
    // Failing before the increment means no nonce count is used up.
    if (cnonce.empty())
        return {};
    char nc[9];
    // Incremented before use, so a fresh count of 0 sends "00000001" and the tenth answer sends
    // "0000000a". The buffer holds eight digits and the terminator.
    std::snprintf(nc, sizeof nc, "%08x", ++d.nonceCount);

    velmora::platform::DigestInput input;
    input.hashName = d.hashName;
    input.session = d.session;
    input.user = user;
    input.realm = d.realm;
    input.password = password;
    input.method = method;
    input.uri = uri;
    input.nonce = d.nonce;
    input.qop = d.qop;
    input.nc = nc;
    input.cnonce = cnonce;
    input.body = body;
    const std::string response = velmora::platform::DigestResponse(input);
    if (response.empty())
        return {};

    // With userhash the header carries the hash of "user:realm" in place of the name, while the
    // response above is still computed from the plain name.
    const std::string userName =
        d.userhash ? velmora::platform::HexDigest(d.hashName, std::string(user) + ":" + d.realm)
                   : std::string(user);
    std::string header = "Digest username=" + Quote(userName) + ", realm=" + Quote(d.realm) +
                         ", nonce=" + Quote(d.nonce) + ", uri=" + Quote(uri);
    // Sent back only if the server named one, and in its own spelling.
    if (!d.algorithm.empty())
        header += ", algorithm=" + d.algorithm;
    header += ", response=\"" + response + "\"";
    if (!d.opaque.empty())
        header += ", opaque=" + Quote(d.opaque);
    // The count and cnonce go out only together with a qop, and qop and nc are written without
    // quotes.
    if (!d.qop.empty())
        header += ", qop=" + d.qop + ", nc=" + nc + ", cnonce=\"" + cnonce + "\"";
    if (d.userhash)
        header += ", userhash=true";
    return header;
}

}  // namespace Web
