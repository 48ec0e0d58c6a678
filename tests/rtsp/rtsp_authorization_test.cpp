/*
 * Checks the Authorization header lines and the reading of Digest challenges as plain string work,
 * with no connection. Digest() supplies a complete login; tests take away or change one piece of
 * it, and an empty result means that no line can be made. ChallengeParam strips quotes and escapes
 * from what the device sent, and QuotedString puts them back for the answer, so a realm with
 * special characters survives the round trip.
 */
#include "rtsp/rtsp_authorization.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

RTSP_CREDENTIALS Digest(std::string user = "admin", std::string password = "secret") {
    RTSP_CREDENTIALS c;
    c.user = std::move(user);
    c.password = std::move(password);
    // The scheme asked for by the device must match the one requested from BuildAuthorization,
    // otherwise there is no line.
    c.demandedScheme = kAuthDigest;
    c.realm = "cam";
    c.nonce = "abc123";
    return c;
}

TEST(RtspAuthorization, DigestResponseIsTheRfc2617FormWithoutQop) {
    // The response is an MD5 over user, realm, password, nonce, method and URL, so changing one of
    // these constants calls for a new expected value.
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
    // Every field is filled in; only the demanded scheme differs.
    RTSP_CREDENTIALS basicDemanded = Digest();
    basicDemanded.demandedScheme = kAuthBasic;
    EXPECT_EQ(BuildAuthorization(kAuthDigest, "DESCRIBE", "rtsp://h/", basicDemanded), "");
}

TEST(RtspAuthorization, BasicLineCarriesBase64OfUserColonPassword) {
    // No demandedScheme is set: unlike Digest, Basic can be sent before the device has asked for
    // it.
    RTSP_CREDENTIALS c;
    c.user = "admin";
    c.password = "secret";
    EXPECT_EQ(BuildAuthorization(kAuthBasic, "DESCRIBE", "rtsp://h/", c),
              "Authorization: Basic YWRtaW46c2VjcmV0\r\n");
    // Sent with an empty user name too.
    c.user.clear();
    // Encodes ":secret"; the colon stays when the user name is empty.
    EXPECT_EQ(BuildAuthorization(kAuthBasic, "DESCRIBE", "rtsp://h/", c),
              "Authorization: Basic OnNlY3JldA==\r\n");
}

TEST(RtspAuthorization, BasicTextLongerThan72CharactersIsRefused) {
    std::string text;
    // The limit counts the joined text: 1 for the user, 1 for the colon and 70 for the password
    // make 72.
    EXPECT_TRUE(MakeBasicCredentials("u", std::string(70, 'p'), text));  // 72 characters
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(MakeBasicCredentials("u", std::string(71, 'p'), text));  // 73 characters
    // The text still held the earlier success, so a refusal must clear it rather than leave it
    // alone.
    EXPECT_EQ(text, "");
    RTSP_CREDENTIALS c;
    c.user = "u";
    c.password = std::string(71, 'p');
    EXPECT_EQ(BuildAuthorization(kAuthBasic, "DESCRIBE", "rtsp://h/", c), "");
}

// The parameters of a Digest challenge (the text after "Digest"): quoted-strings as RFC 7616
// reads them, everything else as devices have always been read.
TEST(RtspAuthorization, ChallengeParametersAreReadAsQuotedStrings) {
    struct Case {
        const char* params;
        const char* realm;
        const char* nonce;
    } cases[] = {
        {R"( realm="cam", nonce="abc")", "cam", "abc"},
        {" realm=cam, nonce=abc", "cam", "abc"},
        {R"( realm = "cam" , nonce = abc )", "cam", "abc"},
        {R"(stale=false,realm="cam",nonce="abc",algorithm=MD5)", "cam", "abc"},
        {R"( realm="Lobby Cam, Floor 2", nonce="n1")", "Lobby Cam, Floor 2", "n1"},
        {R"( realm="Say \"hi\"", nonce="n")", R"(Say "hi")", "n"},
        {R"( realm="Lobby \"Cam\", Floor 2", nonce="a,b")", R"(Lobby "Cam", Floor 2)", "a,b"},
        {R"( realm="back\\slash", nonce="n")", R"(back\slash)", "n"},
        // A name inside another parameter's quotes is no parameter.
        {R"( nonce="x, realm=evil", realm="cam")", "cam", "x, realm=evil"},
        {R"( qop="auth,auth-int", realm="cam", nonce="n")", "cam", "n"},
        // An empty value does not end the search; a quote that never closes is read as before.
        {R"( realm=, realm="cam", nonce="")", "cam", ""},
        {R"( nonce="abc", realm="unterminated)", "unterminated", "abc"},
        {R"( realm="cam" x, nonce="abc")", "cam", "abc"},
        {" nonce", "", ""},
        {"", "", ""},
    };
    // Both names are looked up in each row, whatever their order; a parameter that is absent or
    // has no '=' gives an empty string.
    for (const Case& c : cases) {
        EXPECT_EQ(ChallengeParam(c.params, "realm"), c.realm) << c.params;
        EXPECT_EQ(ChallengeParam(c.params, "nonce"), c.nonce) << c.params;
    }
}

TEST(RtspAuthorization, DigestLineQuotesTheRealmWithItsEscapes) {
    RTSP_CREDENTIALS c = Digest();
    c.realm = R"(Lobby "Cam", Floor 2)";
    // The response is over the realm's value, the line carries it as a quoted-string.
    EXPECT_EQ(BuildAuthorization(kAuthDigest, "DESCRIBE", "rtsp://127.0.0.1:554/live.sdp", c),
              R"(Authorization: Digest username="admin", realm="Lobby \"Cam\", Floor 2", nonce="abc123", )"
              R"(uri="rtsp://127.0.0.1:554/live.sdp", response="2116debc43c8c5142c1e0d5a361191d9")"
              "\r\n");
    // Backslash and quote are escaped, while CR and LF are dropped, because a line break would end
    // the header line early.
    EXPECT_EQ(QuotedString("a\\b\"c\r\nd"), R"("a\\b\"cd")");
}

TEST(RtspAuthorization, OtherSchemesGiveNoLine) {
    // The login is complete, so the scheme alone is the reason for the empty result.
    EXPECT_EQ(BuildAuthorization(kAuthNone, "DESCRIBE", "rtsp://h/", Digest()), "");
    EXPECT_EQ(BuildAuthorization(7, "DESCRIBE", "rtsp://h/", Digest()), "");
}

}  // namespace
}  // namespace velmora
