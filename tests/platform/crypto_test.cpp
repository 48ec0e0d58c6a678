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
    DigestInput rfc7616;
    rfc7616.user = "Mufasa";
    rfc7616.realm = "http-auth@example.org";
    rfc7616.password = "Circle of Life";
    rfc7616.method = "GET";
    rfc7616.uri = "/dir/index.html";
    rfc7616.nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
    rfc7616.qop = "auth";
    rfc7616.nc = "00000001";
    rfc7616.cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
    EXPECT_EQ(DigestResponse(rfc7616), "8ca523f5e9506fed4657c9700eebdbec");
    rfc7616.hashName = "SHA256";
    EXPECT_EQ(DigestResponse(rfc7616), "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");

    DigestInput rfc2617;
    rfc2617.user = "Mufasa";
    rfc2617.realm = "testrealm@host.com";
    rfc2617.password = "Circle Of Life";
    rfc2617.method = "GET";
    rfc2617.uri = "/dir/index.html";
    rfc2617.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    rfc2617.qop = "auth";
    rfc2617.nc = "00000001";
    rfc2617.cnonce = "0a4f113b";
    EXPECT_EQ(DigestResponse(rfc2617), "6629fae49393a05397450978507c4ef1");

    DigestInput bare;
    bare.user = "admin";
    bare.realm = "cam";
    bare.password = "secret";
    bare.method = "DESCRIBE";
    bare.uri = "rtsp://127.0.0.1:554/live.sdp";
    bare.nonce = "abc123";
    EXPECT_EQ(DigestResponse(bare), "d5daf1f2a3f442826cba4f736fc8aa64");
    bare.hashName = "no-such-digest";
    EXPECT_EQ(DigestResponse(bare), "");
}

}  // namespace
}  // namespace velmora::platform
