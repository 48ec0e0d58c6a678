// The audio channel's request sender against a scripted server.

#include "web/http_sender.h"

#include <gtest/gtest.h>

#include "support/scripted_http_server.h"
#include "web/web_test_util.h"

namespace tessarine::test {
namespace {

using Exchange = ScriptedHttpServer::Exchange;

// The challenge names no algorithm, so DigestAnswerIsRight checks the answers with MD5. Its qop
// makes the sender count the uses of the nonce in nc.
const char* kDigest = "WWW-Authenticate: Digest realm=\"camera\", nonce=\"s3nd\", qop=\"auth\"";

// Method, headers, body and flags keep the defaults of HTTP_REQUEST; the Digest test relies on the
// default method being GET.
Web::HTTP_REQUEST Request(const std::string& path) {
    Web::HTTP_REQUEST request;
    request.path = path;
    return request;
}

TEST(HttpSender, OffersBasicFirstAndSendsTheRequestRecord) {
    ScriptedHttpServer server;
    server.ThenReply(ScriptedHttpServer::Reply(200, "OK", {}, "ok"));
    Web::CHttpSender sender(Device(server.Port()));
    EXPECT_FALSE(sender.IsSecure());
    Web::HTTP_REQUEST request = Request("/cgi-bin/admin/setparam.cgi?audioin_c0_codectype=g711");
    request.headers = {"X-Talk: 1", "Cache-Control: max-age=0"};

    ASSERT_TRUE(sender.Send(request));
    EXPECT_EQ(sender.GetStatusCode(), 200u);
    EXPECT_EQ(sender.GetContentLength(), 2u);
    // The vector starts with one character to show what the last argument of Read does: false
    // appends, so "x" becomes "xo", and true drops the old content, so "k" stands alone. Asking
    // for 10 bytes gives 1 because one byte of the two-byte body is left.
    std::vector<char> body = {'x'};
    EXPECT_EQ(sender.Read(body, 1, false), 1u);
    EXPECT_EQ(std::string(body.begin(), body.end()), "xo");
    EXPECT_EQ(sender.Read(body, 10, true), 1u);
    EXPECT_EQ(std::string(body.begin(), body.end()), "k");
    EXPECT_EQ(sender.Read(body, 10, false), 0u);  // end of body

    const auto requests = server.Requests();
    // One request was enough for the 200, so the Basic credentials went out without waiting for a
    // challenge.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/cgi-bin/admin/setparam.cgi?audioin_c0_codectype=g711");
    EXPECT_EQ(requests[0].Header("User-Agent"), "Velmora::HttpSender");
    EXPECT_EQ(requests[0].Header("Authorization"), "Basic " + Base64("admin:s3cret-P@ss"));
    EXPECT_EQ(requests[0].Header("Connection"), "close");  // flag 4
    EXPECT_EQ(requests[0].Header("X-Talk"), "1");
    EXPECT_EQ(requests[0].Header("Cache-Control"), "max-age=0");  // replaced, not added
    EXPECT_EQ(requests[0].Header("Pragma"), "no-cache");
}

TEST(HttpSender, DigestChallengeLeadsToExactlyOneResendAndDigestStays) {
    ScriptedHttpServer server;
    // The first Send uses up both 401 replies: one for the opening try, one for the resend with a
    // Digest answer. The 200 is left for the second Send.
    server.ThenReply(ScriptedHttpServer::Reply(401, "Unauthorized", {kDigest}));
    server.ThenReply(ScriptedHttpServer::Reply(401, "Unauthorized", {kDigest}));
    server.ThenReply(ScriptedHttpServer::Reply(200, "OK"));
    Web::CHttpSender sender(Device(server.Port()));

    ASSERT_TRUE(sender.Send(Request("/a.cgi")));
    EXPECT_EQ(sender.GetStatusCode(), 401u);  // the resend was refused as well: no third try
    EXPECT_EQ(sender.GetAuthScheme(), Web::kAuthSchemeDigest);
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_TRUE(DigestAnswerIsRight(server.Requests()[1].Header("Authorization"), "GET", "s3cret-P@ss"));

    ASSERT_TRUE(sender.Send(Request("/b.cgi")));
    EXPECT_EQ(sender.GetStatusCode(), 200u);
    const auto requests = server.Requests();
    // Three requests and not four: the second Send answers with Digest at once. It reuses the
    // nonce "s3nd", first answered with nc 00000001, so the count must now be 00000002.
    ASSERT_EQ(requests.size(), 3u);
    const std::string third = requests[2].Header("Authorization");
    EXPECT_TRUE(DigestAnswerIsRight(third, "GET", "s3cret-P@ss"));
    EXPECT_EQ(DigestParams(third).Param("nc"), "00000002");
}

TEST(HttpSender, ReplyTimeOutIsRetriedOverTheOtherProtocol) {
    // No reply within the time-out is worth a retry: the request goes again over HTTPS (a TLS
    // hello reaches the server), both fail and the protocol stays.
    ScriptedHttpServer server;
    // The handler holds the connection without a reply until the server stops, so the sender's own
    // time-out of 1000 ms has to end the wait.
    server.SetDefault([](Exchange& e) { e.WaitForStop(); });
    Web::CHttpSender sender(Device(server.Port(), "admin", "pw", 1000));
    EXPECT_FALSE(sender.Send(Request("/a.cgi")));
    ASSERT_TRUE(server.WaitForRequests(2));
    const auto requests = server.Requests();
    EXPECT_TRUE(requests[0].http);
    EXPECT_FALSE(requests[1].http);
    ASSERT_FALSE(requests[1].raw.empty());
    // 0x16 is the record type of a TLS handshake and so the first byte of a client hello.
    EXPECT_EQ(requests[1].raw[0], '\x16');
    EXPECT_FALSE(sender.IsSecure());

    // A dead device: the refusal is retried as well, and the failure is reported.
    Web::CHttpSender dead(Device(ScriptedHttpServer::UnusedPort()));
    EXPECT_FALSE(dead.Send(Request("/a.cgi")));
    EXPECT_EQ(dead.GetLastError(), velmora::platform::kHttpErrorCannotConnect);
    EXPECT_EQ(dead.GetStatusCode(), 0u);
}

TEST(HttpSender, InvalidRepliesAreNotRetried) {
    // The first reply is no HTTP status line, the second is a close without a byte. Both are
    // reported as an invalid response, which, unlike a time-out or a refused connection, ends the
    // Send after one connection.
    for (const std::string& reply : {std::string("\x15\x03\x01\x00\x02\x02\x46"), std::string()}) {
        ScriptedHttpServer server;
        server.Then([&](Exchange& e) {
            e.Send(reply);
            e.CloseConnection();
        });
        Web::CHttpSender sender(Device(server.Port(), "admin", "pw", 2000));
        EXPECT_FALSE(sender.Send(Request("/a.cgi")));
        EXPECT_EQ(sender.GetLastError(), velmora::platform::kHttpErrorInvalidServerResponse);
        EXPECT_EQ(server.ConnectionCount(), 1u);
    }
}

TEST(HttpSender, InvalidRecordsFailWithoutTraffic) {
    ScriptedHttpServer server;
    Web::CHttpSender sender(Device(server.Port()));
    Web::HTTP_REQUEST noPath;
    EXPECT_FALSE(sender.Send(noPath));
    Web::HTTP_REQUEST noMethod = Request("/a.cgi");
    noMethod.method.clear();
    EXPECT_FALSE(sender.Send(noMethod));
    Web::HTTP_REQUEST badHeader = Request("/a.cgi");
    // Sent as it stands, the line break would turn this one entry into two header lines.
    badHeader.headers = {"X-A: 1\r\nX-Injected: 2"};
    EXPECT_FALSE(sender.Send(badHeader));
    // No connection at all shows that the three records are turned down before the sender
    // connects.
    EXPECT_EQ(server.ConnectionCount(), 0u);
}

TEST(HttpSender, NoReplyFlagReturnsOnceTheRequestIsOut) {
    ScriptedHttpServer server;
    server.SetDefault([](Exchange& e) { e.WaitForStop(); });
    // The server does not answer, so a Send that waited for the reply would stall for the full
    // minute and then fail.
    Web::CHttpSender sender(Device(server.Port(), "admin", "pw", 60000));
    Web::HTTP_REQUEST request = Request("/cgi-bin/admin/upload.cgi");
    request.method = "POST";
    request.body = {'a', 'b', 'c'};
    request.flags |= Web::kRequestNoReply;
    ASSERT_TRUE(sender.Send(request));
    EXPECT_EQ(sender.GetStatusCode(), 0u);
    // Send may return before the server has taken in the request, so the test waits before it
    // looks at the record.
    ASSERT_TRUE(server.WaitForRequests(1));
    EXPECT_EQ(server.Requests()[0].method, "POST");
    EXPECT_EQ(server.Requests()[0].body, "abc");
    sender.Cancel();
}

TEST(HttpSender, ReadAllStopsAtTheContentLength) {
    ScriptedHttpServer server;
    const std::string body(20000, 'z');
    server.ThenReply(ScriptedHttpServer::Reply(200, "OK", {}, body));
    Web::CHttpSender sender(Device(server.Port()));
    ASSERT_TRUE(sender.Send(Request("/a.cgi")));
    std::vector<char> read;
    EXPECT_EQ(sender.ReadAll(read), 20000u);
    EXPECT_EQ(std::string(read.begin(), read.end()), body);
}

}  // namespace
}  // namespace tessarine::test
