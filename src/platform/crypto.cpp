/*
 * Wraps OpenSSL for Base64, hex digests and random hex text, and builds the response of HTTP
 * Digest authentication from them. DigestResponse joins its inputs with colons, hashes them
 * through HexDigest and feeds the hex text of those hashes into a final hash. Functions that
 * return text report failure as an empty string, while Base64Decode returns false and leaves its
 * output empty.
 */
#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <initializer_list>

namespace velmora::platform {

namespace {

std::string Hex(const unsigned char* bytes, size_t count) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        hex.push_back(kHex[bytes[i] >> 4]);
        hex.push_back(kHex[bytes[i] & 0x0F]);
    }
    return hex;
}

// The pieces joined with ':', as every Digest hash input is.
std::string JoinColon(std::initializer_list<std::string_view> parts) {
    std::string joined;
    bool first = true;
    for (std::string_view part : parts) {
        if (!first)
            joined += ':';
        joined.append(part);
        first = false;
    }
    return joined;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
    // writes: 4 bytes need 8 + 1. The resize below removes the NUL.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

bool Base64Decode(std::string_view text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    // Alphabet characters, then at most two "=" at the end; a lone character in the last group
    // cannot encode a byte.
    size_t data = text.find('=');
    if (data == std::string_view::npos)
        data = text.size();
    // Padding may be missing or incomplete: "QQ", "QQ=" and "QQ==" all decode to the single byte
    // 0x41.
    if (text.size() - data > 2 || data % 4 == 1)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (i >= data ? c != '=' : !(std::isalnum(c) || c == '+' || c == '/'))
            return false;
    }
    // Empty text is a valid encoding of no bytes; padding alone is not.
    if (data == 0)
        return text.empty();
    std::string padded(text.substr(0, data));
    while (padded.size() % 4 != 0)
        padded.push_back('=');
    // Counts the padding added here, not what the text carried, because the decoder sees only the
    // rebuilt string. "QQ" gets 2, so 1 of the 3 decoded bytes is kept.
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

std::string HexDigest(std::string_view hashName, std::string_view bytes) {
    // The copy supplies the terminating NUL that a string_view need not have. A name OpenSSL does
    // not know gives null and ends in an empty result.
    const EVP_MD* md = EVP_get_digestbyname(std::string(hashName).c_str());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (md == nullptr || EVP_Digest(bytes.data(), bytes.size(), digest, &size, md, nullptr) != 1)
        return {};
    return Hex(digest, size);
}

// The text has two characters per random byte, so a count of 8 gives 16.
std::string RandomHex(size_t count) {
    std::vector<unsigned char> random(count);
    if (RAND_bytes(random.data(), static_cast<int>(count)) != 1)
        return {};
    return Hex(random.data(), count);
}

std::string DigestResponse(const DigestInput& in) {
    std::string ha1 = HexDigest(in.hashName, JoinColon({in.user, in.realm, in.password}));
    // The session variant hashes the first digest again with both nonces, which ties it to this
    // session.
    if (in.session)
        ha1 = HexDigest(in.hashName, JoinColon({ha1, in.nonce, in.cnonce}));
    // With "auth-int" the hash of the body enters as well, so the response also covers the
    // content.
    const std::string ha2 =
        in.qop == "auth-int"
            ? HexDigest(in.hashName, JoinColon({in.method, in.uri, HexDigest(in.hashName, in.body)}))
            : HexDigest(in.hashName, JoinColon({in.method, in.uri}));
    if (ha1.empty() || ha2.empty())
        return {};
    // Without a qop the older form applies, which leaves out nc and cnonce. Otherwise both go in
    // exactly as given, so they must match the text sent to the server.
    return in.qop.empty() ? HexDigest(in.hashName, JoinColon({ha1, in.nonce, ha2}))
                          : HexDigest(in.hashName, JoinColon({ha1, in.nonce, in.nc, in.cnonce, in.qop, ha2}));
}

}  // namespace velmora::platform
