#include "rtsp/rtsp_authorization.h"

#include "platform/crypto.h"

namespace velmora {

namespace {
constexpr size_t kMaxBasicText = 72;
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
        if (credentials.demandedScheme != kAuthDigest || credentials.realm.empty() ||
            credentials.nonce.empty() || credentials.user.empty() || credentials.password.empty() ||
            uri.empty())
            return {};
        // RFC 2617 response without qop.
        platform::DigestInput digest;
        digest.user = credentials.user;
        digest.realm = credentials.realm;
        digest.password = credentials.password;
        digest.method = method;
        digest.uri = uri;
        digest.nonce = credentials.nonce;
        const std::string response = platform::DigestResponse(digest);
        return "Authorization: Digest username=\"" + credentials.user + "\", realm=\"" + credentials.realm +
               "\", nonce=\"" + credentials.nonce + "\", uri=\"" + uri + "\", response=\"" + response +
               "\"\r\n";
    }
    return {};
}

}  // namespace velmora
