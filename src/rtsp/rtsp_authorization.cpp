/*
 * Reads the parameters of a device's authentication challenge and writes the Authorization line
 * that answers it. ParseAuthenticate takes realm and nonce out with ChallengeParam, and
 * BuildRequest hands them back, together with the login, to BuildAuthorization in
 * RTSP_CREDENTIALS. Values are unescaped on the way in and escaped again by QuotedString on the
 * way out. No function keeps state between calls.
 */
#include "rtsp/rtsp_authorization.h"

#include <algorithm>

#include "platform/crypto.h"
#include "platform/text_utils.h"

namespace velmora {

namespace {

// Counts the colon as well; 72 bytes become 96 Base64 characters.
constexpr size_t kMaxBasicText = 72;
constexpr std::string_view kItemEnds = ",\r\n";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A value that is no complete quoted-string, as devices write it: up to the next comma, blanks
// around it and every double quote removed.
std::string PlainValue(std::string_view raw) {
    return Utils::RemoveChars(Utils::Trim(raw), "\"");
}

}  // namespace

// Walks the list item by item and reads unwanted values too, so that a comma or a name inside a
// quoted value is not taken for a parameter of its own.
std::string ChallengeParam(std::string_view params, std::string_view name) {
    size_t pos = 0;
    const size_t n = params.size();
    while (pos < n) {
        const size_t itemEnd = std::min(params.find_first_of(kItemEnds, pos), n);
        const size_t equals = params.find('=', pos);
        // The next '=' belongs to a later item: in "stale, realm=" the item ends at 5 and the '='
        // is at 12.
        if (equals == std::string_view::npos || equals > itemEnd) {
            pos = itemEnd + 1;  // no value: not a parameter
            continue;
        }
        const bool wanted = Utils::Trim(params.substr(pos, equals - pos)) == name;
        size_t at = equals + 1;
        while (at < n && IsBlank(params[at]))
            ++at;
        std::string value;
        bool quoted = false;
        if (at < n && params[at] == '"') {
            // quoted-string (RFC 7230 section 3.2.6): a backslash takes the next character as it is.
            size_t q = at + 1;
            std::string text;
            while (q < n && params[q] != '"') {
                if (params[q] == '\\' && q + 1 < n)
                    ++q;
                text += params[q++];
            }
            // Without a closing quote q reaches n, and the value is read below as a plain one that
            // ends at itemEnd.
            if (q < n) {
                quoted = true;
                value = std::move(text);
                pos = std::min(params.find_first_of(kItemEnds, q + 1), n) + 1;
            }
        }
        if (!quoted) {
            value = PlainValue(params.substr(equals + 1, itemEnd - (equals + 1)));
            pos = itemEnd + 1;
        }
        if (wanted && !value.empty())
            return value;
    }
    return {};
}

std::string QuotedString(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        // Unsigned, because a byte from 0x80 up can be negative as char and would then be dropped
        // like a control character.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            continue;
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

bool MakeBasicCredentials(const std::string& user, const std::string& password, std::string& text) {
    const std::string joined = user + ":" + password;
    if (joined.size() > kMaxBasicText) {
        text.clear();
        return false;
    }
    text = platform::Base64Encode(joined);
    return true;
}

std::string BuildAuthorization(uint32_t scheme, const std::string& method, const std::string& uri,
                               const RTSP_CREDENTIALS& credentials) {
    if (scheme == kAuthBasic) {
        std::string text;
        if (!MakeBasicCredentials(credentials.user, credentials.password, text))
            return {};
        return "Authorization: Basic " + text + "\r\n";
    }
    if (scheme == kAuthDigest) {
        // A Basic challenge can leave a realm too, so the scheme is checked along with the pieces.
        if (credentials.demandedScheme != kAuthDigest || credentials.realm.empty() ||
            credentials.nonce.empty() || credentials.user.empty() || credentials.password.empty() ||
            uri.empty())
            return {};
        // RFC 2617 response without qop.
        platform::DigestInput digest;
        // The hash takes the raw strings, while the line below carries them quoted. The uri must
        // be the text of the request line; BuildRequest passes the same url to both.
        digest.user = credentials.user;
        digest.realm = credentials.realm;
        digest.password = credentials.password;
        digest.method = method;
        digest.uri = uri;
        digest.nonce = credentials.nonce;
        const std::string response = platform::DigestResponse(digest);
        return "Authorization: Digest username=" + QuotedString(credentials.user) +
               ", realm=" + QuotedString(credentials.realm) + ", nonce=" + QuotedString(credentials.nonce) +
               ", uri=" + QuotedString(uri) + ", response=\"" + response + "\"\r\n";
    }
    return {};
}

}  // namespace velmora
