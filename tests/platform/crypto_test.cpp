/*
 * Checks the hex digest, Base64 and HTTP Digest helpers against fixed inputs with known results.
 * The functions are called directly and share no state, so the tests can run in any order. Failure
 * is part of what is checked: an unknown hash name gives an empty string, and malformed Base64
 * gives false.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

TEST(Crypto, HexDigestMatchesPublishedVectors) {
    EXPECT_EQ(HexDigest("MD5", ""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(HexDigest("MD5", "abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(HexDigest("SHA256", "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(HexDigest("no-such-digest", "abc"), "");
}

TEST(Crypto, Base64RoundTripsAndRejectsGarbage) {
    struct {
        const char* text;
        bool ok;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"", true, {}},
        {"Zg==", true, {'f'}},
        {"Zm8=", true, {'f', 'o'}},
        {"Zm9v", true, {'f', 'o', 'o'}},
        {"Zg", true, {'f'}},  // padding left out
        {"Z!==", false, {}},
        {"Z", false, {}},
    };
    for (const auto& c : cases) {
        // The output starts with three stale bytes, so a decoder that appended to them instead of
        // replacing them would fail. After a rejected text the content is not checked.
        std::vector<uint8_t> bytes{1, 2, 3};
        EXPECT_EQ(Base64Decode(c.text, bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
    EXPECT_EQ(Base64Encode("foo"), "Zm9v");
    EXPECT_EQ(Base64Encode("fo"), "Zm8=");
}

// The worked examples of RFC 7616 section 3.9.1 and RFC 2617 section 3.5, and the RFC 2069 form
// that RTSP devices answer.
TEST(Crypto, DigestResponseMatchesTheWorkedExamples) {
    const char* const kRfc7616Nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
    const char* const kRfc7616Cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
    const char* const kRtspUri = "rtsp://127.0.0.1:554/live.sdp";
    // The first two rows differ only in the hash. The RFC 2617 row spells its password with "Of"
    // where the RFC 7616 rows have "of", and the digest depends on that letter. Rows with an empty
    // qop take the older form, which hashes only the nonce between the two inner digests, without
    // count or client nonce.
    struct {
        DigestInput input;  // hash, session, user, realm, password, method, uri, nonce, qop, nc, cnonce, body
        const char* response;
    } cases[] = {
        {{"MD5", false, "Mufasa", "http-auth@example.org", "Circle of Life", "GET", "/dir/index.html",
          kRfc7616Nonce, "auth", "00000001", kRfc7616Cnonce, ""},
         "8ca523f5e9506fed4657c9700eebdbec"},
        {{"SHA256", false, "Mufasa", "http-auth@example.org", "Circle of Life", "GET", "/dir/index.html",
          kRfc7616Nonce, "auth", "00000001", kRfc7616Cnonce, ""},
         "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
        {{"MD5", false, "Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
          "dcd98b7102dd2f0e8b11d0f600bfb0c093", "auth", "00000001", "0a4f113b", ""},
         "6629fae49393a05397450978507c4ef1"},
        {{"MD5", false, "admin", "cam", "secret", "DESCRIBE", kRtspUri, "abc123", "", "", "", ""},
         "d5daf1f2a3f442826cba4f736fc8aa64"},
        {{"no-such-digest", false, "admin", "cam", "secret", "DESCRIBE", kRtspUri, "abc123", "", "", "", ""},
         ""},
    };
    // The realm is printed too, because several rows share the hash name MD5.
    for (const auto& c : cases)
        EXPECT_EQ(DigestResponse(c.input), c.response) << c.input.hashName << " " << c.input.realm;
}

}  // namespace
}  // namespace velmora::platform
