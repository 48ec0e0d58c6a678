// Challenges of 401 and 407 replies and the credentials built from them.

#include "web/http_authenticator.h"

#include <gtest/gtest.h>

#include "web/web_test_util.h"

namespace tessarine::test {
namespace {

using Web::CHttpAuthenticator;

// A comma separates parameters as well as whole challenges, and one header value may carry several
// of both. Four header values therefore yield six challenges here, numbered in the order they
// appear.
TEST(AuthChallenges, AreSplitWithTheirParameters) {
    const auto challenges = Web::ParseAuthChallenges(
        {"Digest realm=\"cam, era\", nonce=\"a\\\"b\", qop=\"auth,auth-int\", Basic realm=camera",
         "Negotiate TlRMTVNTUAABAAAA==", "NTLM", "  ,, Passport1.4 ,Foo bar=\"unterminated"});
    // An assertion that ends the test, since the checks below index up to element 5.
    ASSERT_EQ(challenges.size(), 6u);
    EXPECT_EQ(challenges[0].schemeBit, Web::kAuthSchemeDigest);
    // A comma inside quotes belongs to the value and must not start a new parameter.
    EXPECT_EQ(challenges[0].Param("realm"), "cam, era");
    EXPECT_EQ(challenges[0].Param("nonce"), "a\"b");
    EXPECT_EQ(challenges[0].Param("qop"), "auth,auth-int");
    EXPECT_EQ(challenges[1].schemeBit, Web::kAuthSchemeBasic);
    EXPECT_EQ(challenges[1].Param("realm"), "camera");
    EXPECT_EQ(challenges[2].schemeBit, Web::kAuthSchemeNegotiate);
    // The trailing equals signs are padding of the token; taking them for a name and value pair
    // would lose the token.
    EXPECT_EQ(challenges[2].token68, "TlRMTVNTUAABAAAA==");
    EXPECT_EQ(challenges[3].schemeBit, Web::kAuthSchemeNTLM);
    // The empty list elements before this scheme are skipped and do not count as challenges.
    EXPECT_EQ(challenges[4].schemeBit, Web::kAuthSchemePassport);
    // An unknown scheme stays in the list with no bit set, so it cannot add anything to a mask of
    // offered schemes.
    EXPECT_EQ(challenges[5].schemeBit, 0u);
    // Without a closing quote the value runs to the end of the header.
    EXPECT_EQ(challenges[5].Param("bar"), "unterminated");
}

TEST(AuthChallenges, OnlySchemesThatCanBeAnsweredCountAsOffered) {
    struct Case {
        std::vector<std::string> headers;
        uint32_t offered;
        // The first answerable scheme in header order: with NTLM and Negotiate ahead of it, Basic
        // is still first.
        uint32_t first;
    };
    // A Digest challenge counts only with a nonce, a supported algorithm and, if qop is given, at
    // least one known qop value. One that fails this is left out of the mask, which becomes 0 if
    // nothing else was offered.
    const Case cases[] = {
        {{"Basic realm=\"x\"", "Digest realm=\"x\", nonce=\"n\""},
         Web::kAuthSchemeBasic | Web::kAuthSchemeDigest,
         Web::kAuthSchemeBasic},
        {{"NTLM", "Negotiate", "Basic realm=\"x\""}, Web::kAuthSchemeBasic, Web::kAuthSchemeBasic},
        {{"Digest realm=\"x\""}, 0, 0},  // no nonce
        {{"Digest realm=\"x\", nonce=\"n\", algorithm=SHA-256"},
         Web::kAuthSchemeDigest,
         Web::kAuthSchemeDigest},
        {{"Digest realm=\"x\", nonce=\"n\", algorithm=md5-sess"},
         Web::kAuthSchemeDigest,
         Web::kAuthSchemeDigest},
        {{"Digest realm=\"x\", nonce=\"n\", algorithm=SHA-1"}, 0, 0},
        {{"Digest realm=\"x\", nonce=\"n\", qop=\"auth-int\""},
         Web::kAuthSchemeDigest,
         Web::kAuthSchemeDigest},
        {{"Digest realm=\"x\", nonce=\"n\", qop=\"bogus\""}, 0, 0},
        {{}, 0, 0},
    };
    for (const Case& c : cases) {
        // A new object for each case, because a Digest challenge once taken is kept through later
        // replies.
        CHttpAuthenticator auth;
        // Preset to a value no case expects, so that a call which leaves it unwritten fails even
        // where 0 is expected.
        uint32_t first = 99;
        EXPECT_EQ(auth.TakeChallenges(c.headers, &first), c.offered) << ::testing::PrintToString(c.headers);
        EXPECT_EQ(first, c.first) << ::testing::PrintToString(c.headers);
    }
    // The choice follows strength, not the order of the headers: Digest wins over Basic whenever
    // both bits are set.
    EXPECT_EQ(CHttpAuthenticator::PreferredScheme(Web::kAuthSchemeBasic | Web::kAuthSchemeDigest),
              Web::kAuthSchemeDigest);
    EXPECT_EQ(CHttpAuthenticator::PreferredScheme(Web::kAuthSchemeBasic), Web::kAuthSchemeBasic);
    EXPECT_EQ(CHttpAuthenticator::PreferredScheme(0), 0u);
}

TEST(AuthCredentials, BasicIsTheEncodedPair) {
    CHttpAuthenticator auth;
    // Basic needs no earlier challenge; the text is the Base64 form of "Aladdin:open sesame".
    EXPECT_EQ(auth.Authorization(Web::kAuthSchemeBasic, "Aladdin", "open sesame", "GET", "/"),
              "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // An empty string means that no credentials can be built, here because the scheme is not
    // supported.
    EXPECT_EQ(auth.Authorization(Web::kAuthSchemeNTLM, "a", "b", "GET", "/"), "");
    EXPECT_EQ(auth.Authorization(Web::kAuthSchemeDigest, "a", "b", "GET", "/"), "");  // no challenge yet
}

// Checks the test helper itself against published values, since the following test relies on it to
// judge the answers of the authenticator.
TEST(AuthCredentials, TheCheckerAgreesWithTheRfc7616Example) {
    const std::string common =
        "username=\"Mufasa\", realm=\"http-auth@example.org\", uri=\"/dir/index.html\", "
        "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", nc=00000001, "
        "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", qop=auth, ";
    EXPECT_TRUE(DigestAnswerIsRight(
        "Digest " + common + "algorithm=MD5, response=\"8ca523f5e9506fed4657c9700eebdbec\"", "GET",
        "Circle of Life"));
    EXPECT_TRUE(DigestAnswerIsRight(
        "Digest " + common +
            "algorithm=SHA-256, "
            "response=\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\"",
        "GET", "Circle of Life"));
}

TEST(AuthCredentials, DigestAnswersTheChallengeItTook) {
    struct Case {
        const char* challenge;
        const char* expectAlgorithm;
        // Whether the answer must carry qop; a challenge without it gets the older form of
        // response, which has no nonce count or client nonce.
        bool qop;
    };
    const Case cases[] = {
        {"Digest realm=\"cam\", nonce=\"n1\", qop=\"auth\"", "", true},
        {"Digest realm=\"cam\", nonce=\"n1\"", "", false},
        {"Digest realm=\"cam\", nonce=\"n1\", qop=\"auth\", algorithm=MD5-sess", "MD5-sess", true},
        {"Digest realm=\"cam\", nonce=\"n1\", qop=\"auth-int,auth\", algorithm=SHA-256", "SHA-256", true},
        {"Digest realm=\"cam\", nonce=\"n1\", qop=auth, algorithm=md5", "md5", true},  // motion's spelling
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.challenge);
        CHttpAuthenticator auth;
        ASSERT_EQ(auth.TakeChallenges({c.challenge}), Web::kAuthSchemeDigest);
        // The query string is part of the uri that gets hashed, so it must come back unshortened
        // in the uri parameter.
        const std::string line = auth.Authorization(Web::kAuthSchemeDigest, "admin", "pw", "GET", "/a?b=1");
        const Web::AuthChallenge params = DigestParams(line);
        // The algorithm is echoed in the spelling of the challenge, so "md5" stays in lower case,
        // and it stays out when the challenge named none.
        EXPECT_EQ(params.Param("algorithm"), c.expectAlgorithm);
        EXPECT_EQ(params.HasParam("qop"), c.qop);
        EXPECT_EQ(params.Param("uri"), "/a?b=1");
        EXPECT_TRUE(DigestAnswerIsRight(line, "GET", "pw")) << line;
        if (c.qop) {
            // Plain auth is chosen even when auth-int is listed before it.
            EXPECT_EQ(params.Param("qop"), "auth");
            EXPECT_EQ(params.Param("nc"), "00000001");
            EXPECT_EQ(params.Param("cnonce").size(), 32u);
        }
    }
}

// The count belongs to the nonce: two answers to n1 use 1 and 2, and the first answer to n2 starts
// at 1 again.
TEST(AuthCredentials, NonceCountGrowsUntilANewChallenge) {
    CHttpAuthenticator auth;
    auth.TakeChallenges({"Digest realm=\"cam\", nonce=\"n1\", qop=\"auth\""});
    // The result is dropped, but the call uses up count 1.
    auth.Authorization(Web::kAuthSchemeDigest, "admin", "pw", "GET", "/");
    const std::string second = auth.Authorization(Web::kAuthSchemeDigest, "admin", "pw", "GET", "/");
    EXPECT_EQ(DigestParams(second).Param("nc"), "00000002");
    EXPECT_NE(DigestParams(second).Param("cnonce"), "");
    EXPECT_FALSE(auth.DigestStale());
    // The value of stale is matched without regard to case.
    auth.TakeChallenges({"Digest realm=\"cam\", nonce=\"n2\", qop=\"auth\", stale=TRUE"});
    EXPECT_TRUE(auth.DigestStale());
    const std::string fresh = auth.Authorization(Web::kAuthSchemeDigest, "admin", "pw", "GET", "/");
    EXPECT_EQ(DigestParams(fresh).Param("nonce"), "n2");
    EXPECT_EQ(DigestParams(fresh).Param("nc"), "00000001");
    // A reply offering only Basic leaves the Digest state alone but is not stale.
    auth.TakeChallenges({"Basic realm=\"cam\""});
    // Staleness describes the last reply taken, while the stored challenge outlives a reply that
    // has no Digest in it.
    EXPECT_FALSE(auth.DigestStale());
    EXPECT_TRUE(auth.HasDigestChallenge());
}

TEST(AuthCredentials, QuotedTextCannotBreakTheHeaderLine) {
    CHttpAuthenticator auth;
    auth.TakeChallenges({"Digest realm=\"a\\\"b\", nonce=\"n\", opaque=\"o\", qop=\"auth\""});
    // The user name holds both a quote, which could end the quoted value early, and a line break,
    // which could start another header.
    const std::string line =
        auth.Authorization(Web::kAuthSchemeDigest, "ad\"min\r\nX-Evil: 1", "pw", "GET", "/x");
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    const Web::AuthChallenge params = DigestParams(line);
    // The line break is removed and the quote is escaped, so parsing gives the quote back but
    // joins the text around the break.
    EXPECT_EQ(params.Param("username"), "ad\"minX-Evil: 1");
    // The realm is unescaped when the challenge is read and escaped again in the answer, so it
    // survives the round trip.
    EXPECT_EQ(params.Param("realm"), "a\"b");
    EXPECT_EQ(params.Param("opaque"), "o");
}

TEST(AuthCredentials, UserhashHidesTheUserName) {
    CHttpAuthenticator auth;
    auth.TakeChallenges(
        {"Digest realm=\"cam\", nonce=\"n\", qop=\"auth\", algorithm=SHA-256, userhash=true"});
    const Web::AuthChallenge params =
        DigestParams(auth.Authorization(Web::kAuthSchemeDigest, "admin", "pw", "GET", "/"));
    // The name is replaced by the hash of user and realm joined with a colon, made with the
    // algorithm of the challenge.
    EXPECT_EQ(params.Param("username"), HexDigest("SHA256", "admin:cam"));
    // The flag goes back with the answer, because the server must know that the username is a
    // hash.
    EXPECT_EQ(params.Param("userhash"), "true");
}

}  // namespace
}  // namespace tessarine::test
