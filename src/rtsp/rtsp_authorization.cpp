#include "rtsp/rtsp_authorization.h"

#include <openssl/evp.h>

#include <cctype>

namespace velmora {

namespace {
constexpr size_t kMaxBasicText = 72;
}

std::string MD5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1)
        return {};
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0F]);
    }
    return hex;
}

std::string Base64Encode(const std::string& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

bool Base64Decode(const std::string& text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    // Alphabet characters, then at most two "=" at the end; a lone character in the last group
    // cannot encode a byte.
    size_t data = text.find('=');
    if (data == std::string::npos)
        data = text.size();
    if (text.size() - data > 2 || data % 4 == 1)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (i >= data ? c != '=' : !(std::isalnum(c) || c == '+' || c == '/'))
            return false;
    }
    if (data == 0)
        return text.empty();
    std::string padded = text.substr(0, data);
    while (padded.size() % 4 != 0)
        padded.push_back('=');
    const size_t padding = padded.size() - data;
    std::vector<uint8_t> out(padded.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                                  static_cast<int>(padded.size()));
    if (n < 0 || static_cast<size_t>(n) < padding)
        return false;
    // EVP_DecodeBlock counts the padding as zero bytes.
    out.resize(static_cast<size_t>(n) - padding);
    bytes = std::move(out);
    return true;
}

bool MakeBasicCredentials(const std::string& user, const std::string& password, std::string& text) {
    const std::string joined = user + ":" + password;
    if (joined.size() > kMaxBasicText) {
        text.clear();
        return false;
    }
    text = Base64Encode(joined);
    return true;
}

std::string BuildAuthorization(uint32_t scheme, const std::string& method, const std::string& uri,
                               const RTSP_CREDENTIALS& c) {
    if (scheme == kAuthBasic) {
        std::string text;
        if (!MakeBasicCredentials(c.user, c.password, text))
            return {};
        return "Authorization: Basic " + text + "\r\n";
    }
    if (scheme == kAuthDigest) {
        if (c.demandedScheme != kAuthDigest || c.realm.empty() || c.nonce.empty() || c.user.empty() ||
            c.password.empty() || uri.empty())
            return {};
        // RFC 2617 response without qop.
        const std::string ha1 = MD5Hex(c.user + ":" + c.realm + ":" + c.password);
        const std::string ha2 = MD5Hex(method + ":" + uri);
        const std::string response = MD5Hex(ha1 + ":" + c.nonce + ":" + ha2);
        return "Authorization: Digest username=\"" + c.user + "\", realm=\"" + c.realm + "\", nonce=\"" +
               c.nonce + "\", uri=\"" + uri + "\", response=\"" + response + "\"\r\n";
    }
    return {};
}

}  // namespace velmora
