#include "rtsp/rtsp_authorization.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

RTSP_CREDENTIALS Digest(std::string user = "admin", std::string password = "secret") {
    RTSP_CREDENTIALS c;
    c.user = std::move(user);
    c.password = std::move(password);
    c.demandedScheme = kAuthDigest;
    c.realm = "cam";
    c.nonce = "abc123";
    return c;
}

TEST(RtspAuthorization, DigestResponseIsTheRfc2617FormWithoutQop) {
    EXPECT_EQ(BuildAuthorization(kAuthDigest, "DESCRIBE", "rtsp://127.0.0.1:554/live.sdp", Digest()),
              "Authorization: Digest username=\"admin\", realm=\"cam\", nonce=\"abc123\", "
              "uri=\"rtsp://127.0.0.1:554/live.sdp\", response=\"d5daf1f2a3f442826cba4f736fc8aa64\"\r\n");
}

TEST(RtspAuthorization, DigestNeedsEveryPiece) {
    EXPECT_EQ(BuildAuthorization(kAuthDigest, "DESCRIBE", "rtsp://h/", Digest("admin", "")), "");
    EXPECT_EQ(BuildAuthorization(kAuthDigest, "DESCRIBE", "rtsp://h/", Digest("", "secret")), "");
    EXPECT_EQ(BuildAuthorization(kAuthDigest, "DESCRIBE", "", Digest()), "");
    RTSP_CREDENTIALS noRealm = Digest();
    noRealm.realm.clear();
    EXPECT_EQ(BuildAuthorization(kAuthDigest, "DESCRIBE", "rtsp://h/", noRealm), "");
    RTSP_CREDENTIALS basicDemanded = Digest();
    basicDemanded.demandedScheme = kAuthBasic;
    EXPECT_EQ(BuildAuthorization(kAuthDigest, "DESCRIBE", "rtsp://h/", basicDemanded), "");
}

TEST(RtspAuthorization, BasicLineCarriesBase64OfUserColonPassword) {
    RTSP_CREDENTIALS c;
    c.user = "admin";
    c.password = "secret";
    EXPECT_EQ(BuildAuthorization(kAuthBasic, "DESCRIBE", "rtsp://h/", c),
              "Authorization: Basic YWRtaW46c2VjcmV0\r\n");
    // Sent with an empty user name too.
    c.user.clear();
    EXPECT_EQ(BuildAuthorization(kAuthBasic, "DESCRIBE", "rtsp://h/", c),
              "Authorization: Basic OnNlY3JldA==\r\n");
}

TEST(RtspAuthorization, BasicTextLongerThan72CharactersIsRefused) {
    std::string text;
    EXPECT_TRUE(MakeBasicCredentials("u", std::string(70, 'p'), text));  // 72 characters
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(MakeBasicCredentials("u", std::string(71, 'p'), text));  // 73 characters
    EXPECT_EQ(text, "");
    RTSP_CREDENTIALS c;
    c.user = "u";
    c.password = std::string(71, 'p');
    EXPECT_EQ(BuildAuthorization(kAuthBasic, "DESCRIBE", "rtsp://h/", c), "");
}

TEST(RtspAuthorization, OtherSchemesGiveNoLine) {
    EXPECT_EQ(BuildAuthorization(kAuthNone, "DESCRIBE", "rtsp://h/", Digest()), "");
    EXPECT_EQ(BuildAuthorization(7, "DESCRIBE", "rtsp://h/", Digest()), "");
}

}  // namespace
}  // namespace velmora
