// The HTTP clients against a scripted server: exact requests, exact sequences, broken servers.

#include "web/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "support/fake_driver.h"
#include "support/scripted_http_server.h"
#include "web/utils.h"
#include "web/web_test_util.h"
#include "web/wininet_http_client.h"

namespace tessarine::test {
namespace {

using Exchange = ScriptedHttpServer::Exchange;

const std::string kPath = "/cgi-bin/admin/getparam.cgi?videoin_c0_s0_codectype";
const std::string kDigestChallenge =
    "WWW-Authenticate: Digest realm=\"camera\", nonce=\"n0nce-1\", qop=\"auth\", opaque=\"0paque\"";

// The default body is 32 bytes: 23 for the name, 7 for ='h264' and 2 for the line end. Tests that
// expect a length of 32 depend on this text.
std::string Ok(std::string_view body = "videoin_c0_s0_codectype='h264'\r\n") {
    return ScriptedHttpServer::Reply(200, "OK", {"Content-Type: text/plain"}, body);
}

// Each entry is a complete header line, so one reply can offer several schemes, in a chosen order.
std::string Unauthorized(const std::vector<std::string>& challenges) {
    return ScriptedHttpServer::Reply(401, "Unauthorized", challenges, "<html>401</html>");
}

// Basic credentials go out before the server has asked for them, so a device that accepts Basic
// needs only one exchange.
TEST(HttpClient, FirstRequestOffersBasicCredentialsAndIsExact) {
    ScriptedHttpServer server;
    server.ThenReply(Ok());
    Web::CHttpClient client(Device(server.Port()), Web::kHttpClientAgent);

    ASSERT_TRUE(client.SendRequest("GET", kPath));
    EXPECT_EQ(client.GetStatusCode(), 200u);
    EXPECT_EQ(client.GetContentLength(), 32u);
    EXPECT_EQ(client.GetProtocolMode(), Web::CHttpClient::kProtocolHttp);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    // Comparing the raw text fixes the order of the headers as well as their values, and it fails
    // if a further header is added.
    EXPECT_EQ(requests[0].raw, "GET " + kPath + " HTTP/1.1\r\n" + "Host: " + host + "\r\n" +
                                   "User-Agent: Velmora::HttpClient\r\n" + "Pragma: no-cache\r\n" +
                                   "Cache-Control: no-cache\r\n" + "Authorization: Basic " +
                                   Base64("admin:s3cret-P@ss") + "\r\n\r\n");
}

// Basic was already offered with the first request, so the client moves on to Digest and repeats
// the request once. The second 401 ends the exchange. SendRequest still returns true, because a
// reply did arrive, and the refusal shows only in the status code.
TEST(HttpClient, DigestChallengeGetsTheSameRequestAgainAndASecond401IsReturned) {
    ScriptedHttpServer server;
    server.ThenReply(Unauthorized({kDigestChallenge, "WWW-Authenticate: Basic realm=\"camera\""}));
    server.ThenReply(Unauthorized({kDigestChallenge}));
    Web::CHttpClient client(Device(server.Port()), Web::kHttpClientAgent);

    ASSERT_TRUE(client.SendRequest("GET", kPath));
    EXPECT_EQ(client.GetStatusCode(), 401u);
    EXPECT_EQ(client.GetAuthScheme(), Web::kAuthSchemeDigest);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, kPath);
    const std::string digest = requests[1].Header("Authorization");
    const Web::AuthChallenge params = DigestParams(digest);
    EXPECT_EQ(params.Param("username"), "admin");
    EXPECT_EQ(params.Param("realm"), "camera");
    EXPECT_EQ(params.Param("nonce"), "n0nce-1");
    EXPECT_EQ(params.Param("uri"), kPath);
    EXPECT_EQ(params.Param("opaque"), "0paque");
    EXPECT_EQ(params.Param("qop"), "auth");
    // The count belongs to the nonce, and this is the first request that uses it.
    EXPECT_EQ(params.Param("nc"), "00000001");
    EXPECT_TRUE(DigestAnswerIsRight(digest, "GET", "s3cret-P@ss")) << digest;
}

// The first call costs two exchanges, the 401 and the 200. The second call costs one, because the
// client remembers the scheme and the nonce, which makes three requests in total.
TEST(HttpClient, DigestAcceptedIsUsedUpFrontOnTheNextRequest) {
    ScriptedHttpServer server;
    server.ThenReply(Unauthorized({kDigestChallenge}));
    server.ThenReply(Ok());
    server.ThenReply(Ok());
    Web::CHttpClient client(Device(server.Port()), Web::kHttpClientAgent);

    ASSERT_TRUE(client.SendRequest("GET", kPath));
    EXPECT_EQ(client.GetStatusCode(), 200u);
    std::vector<char> body;
    // Reading the body to its end leaves nothing of this reply on the connection, which the last
    // check expects the next request to reuse.
    client.ReadResponse(body);
    ASSERT_TRUE(client.SendRequest("GET", "/cgi-bin/admin/getparam.cgi?system_info"));
    EXPECT_EQ(client.GetStatusCode(), 200u);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string third = requests[2].Header("Authorization");
    // The nonce is the same as before, so its count goes up to 2. The uri and the hash must be
    // made anew for the new path, as a copied header would be wrong for it.
    EXPECT_EQ(DigestParams(third).Param("nc"), "00000002");
    EXPECT_EQ(DigestParams(third).Param("uri"), "/cgi-bin/admin/getparam.cgi?system_info");
    EXPECT_TRUE(DigestAnswerIsRight(third, "GET", "s3cret-P@ss"));
    // The connection is kept between requests.
    EXPECT_EQ(requests[0].connection, requests[2].connection);
}

// The 401 offers only Basic, which the first request already carried. Repeating it would send the
// same credentials again, so the client returns the 401 after a single request.
TEST(HttpClient, NoResendWhenOnlyTheSchemeInUseIsOffered) {
    ScriptedHttpServer server;
    server.ThenReply(Unauthorized({"WWW-Authenticate: Basic realm=\"camera\""}));
    Web::CHttpClient client(Device(server.Port()), Web::kHttpClientAgent);

    ASSERT_TRUE(client.SendRequest("GET", kPath));
    EXPECT_EQ(client.GetStatusCode(), 401u);
    EXPECT_EQ(server.Requests().size(), 1u);
}

// With an empty user name the client still repeats the request after the Digest challenge, so two
// replies are scripted. Neither request may carry an Authorization header, not even one with an
// empty name.
TEST(HttpClient, WithoutUserNameNoCredentialsAreSentAndThe401IsReturned) {
    ScriptedHttpServer server;
    server.ThenReply(Unauthorized({kDigestChallenge}));
    server.ThenReply(Unauthorized({kDigestChallenge}));
    Web::CHttpClient client(Device(server.Port(), "", ""), Web::kHttpClientAgent);

    ASSERT_TRUE(client.SendRequest("GET", kPath));
    EXPECT_EQ(client.GetStatusCode(), 401u);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].HasHeader("Authorization"));
    EXPECT_FALSE(requests[1].HasHeader("Authorization"));
}

// The first call takes the 401 and the 200. The second offers the old nonce, is told that it is
// stale, and repeats with the new one, giving four requests. Without the stale mark a 401 to a
// Digest answer is final, as in the test with two 401 replies.
TEST(HttpClient, StaleNonceIsAnsweredOnceWithTheNewNonce) {
    ScriptedHttpServer server;
    server.ThenReply(Unauthorized({kDigestChallenge}));
    server.ThenReply(Ok());
    server.ThenReply(
        Unauthorized({"WWW-Authenticate: Digest realm=\"camera\", nonce=\"n0nce-2\", qop=\"auth\", "
                      "stale=true"}));
    server.ThenReply(Ok());
    Web::CHttpClient client(Device(server.Port()), Web::kHttpClientAgent);

    ASSERT_TRUE(client.SendRequest("GET", kPath));
    ASSERT_TRUE(client.SendRequest("GET", kPath));
    EXPECT_EQ(client.GetStatusCode(), 200u);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(DigestParams(requests[3].Header("Authorization")).Param("nonce"), "n0nce-2");
    // A new nonce starts its own count, so this is 1 again and does not go on from the 2 reached
    // with the old one.
    EXPECT_EQ(DigestParams(requests[3].Header("Authorization")).Param("nc"), "00000001");
}

// A 407 asks on behalf of a proxy, so the answer belongs in Proxy-Authorization. This challenge
// also has no qop, which changes how the Digest hash is formed, so that variant is covered here
// too.
TEST(HttpClient, ProxyChallengeIsAnsweredOnTheProxyHeader) {
    ScriptedHttpServer server;
    server.ThenReply(ScriptedHttpServer::Reply(407, "Proxy Authentication Required",
                                               {"Proxy-Authenticate: Digest realm=\"gate\", nonce=\"p1\""}));
    server.ThenReply(Ok());
    Web::CHttpClient client(Device(server.Port()), Web::kHttpClientAgent);

    ASSERT_TRUE(client.SendRequest("GET", kPath));
    EXPECT_EQ(client.GetStatusCode(), 200u);
    EXPECT_EQ(client.GetAuthTarget(), Web::kAuthTargetProxy);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(DigestAnswerIsRight(requests[1].Header("Proxy-Authorization"), "GET", "s3cret-P@ss"));
}

TEST(HttpClient, ReplyWithoutBodyReadsNothing) {
    ScriptedHttpServer server;
    server.ThenReply(ScriptedHttpServer::Reply(200, "OK"));
    // A 204 has no body by definition and this one states no length, so the client must not wait
    // for bytes that will not come.
    server.ThenReply("HTTP/1.1 204 No Content\r\n\r\n");
    Web::CHttpClient client(Device(server.Port()), Web::kHttpClientAgent);
    // The old content shows that ReadResponse empties the buffer even when there is nothing to
    // read.
    std::vector<char> body = {'x'};

    ASSERT_TRUE(client.SendRequest("GET", kPath));
    EXPECT_EQ(client.ReadResponse(body), 0u);
    EXPECT_TRUE(body.empty());
    ASSERT_TRUE(client.SendRequest("GET", kPath));
    EXPECT_EQ(client.GetStatusCode(), 204u);
    EXPECT_EQ(client.ReadResponse(body), 0u);
}

TEST(HttpClient, BodyArrivingInPiecesIsReadWhole) {
    // The letters repeat every 26 bytes while the pieces are 9000 long, so the pieces start at
    // different letters: a, e and i. A lost or swapped piece therefore changes the text and not
    // just its length.
    std::string body(25000, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 26);
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with length");
        ScriptedHttpServer server;
        server.Then([&](Exchange& e) {
            if (chunked) {
                e.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
                for (size_t at = 0; at < body.size(); at += 9000) {
                    const std::string piece = body.substr(at, 9000);
                    char size[16];
                    // Chunk sizes are written in hexadecimal: 9000 becomes 2328, and the last
                    // piece of 7000 becomes 1b58.
                    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                    e.Send(size + piece + "\r\n");
                    // The pause makes it likely that the pieces arrive apart, so the client has to
                    // go on reading after a short read.
                    e.Pause(std::chrono::milliseconds(30));
                }
                e.Send("0\r\n\r\n");
            } else {
                e.Send("HTTP/1.1 200 OK\r\nContent-Length: 25000\r\n\r\n");
                for (size_t at = 0; at < body.size(); at += 9000) {
                    e.Send(body.substr(at, 9000));
                    e.Pause(std::chrono::milliseconds(30));
                }
            }
        });
        Web::CHttpClient client(Device(server.Port()), Web::kHttpClientAgent);
        ASSERT_TRUE(client.SendRequest("GET", kPath));
        // A chunked reply states no length, and the client reports that as 0. A length of 0
        // therefore does not prove that the body is empty.
        EXPECT_EQ(client.GetContentLength(), chunked ? 0u : 25000u);
        std::vector<char> read;
        EXPECT_EQ(client.ReadResponse(read), 25000u);
        EXPECT_EQ(std::string(read.begin(), read.end()), body);
    }
}

// The constructor has already opened the client, so a further Open reports 1247 and changes
// nothing: the request that follows still works.
TEST(HttpClient, OpenOnAnOpenClientReturns1247) {
    ScriptedHttpServer server;
    server.ThenReply(Ok());
    Web::CHttpClient client(Device(server.Port()), Web::kHttpClientAgent);
    EXPECT_EQ(client.Open(), 1247u);
    ASSERT_TRUE(client.SendRequest("GET", kPath));
    EXPECT_EQ(client.GetStatusCode(), 200u);
}

TEST(HttpClient, PlainHttpRefusedByTheDeviceIsTriedOverHttps) {
    // The device closes the connection without a reply, as an HTTPS port does with plain HTTP.
    ScriptedHttpServer server;
    server.Then([](Exchange& e) { e.CloseConnection(); });
    Web::CHttpClient client(Device(server.Port(), "admin", "pw", 3000), Web::kHttpClientAgent);

    EXPECT_FALSE(client.SendRequest("GET", kPath));
    // Neither attempt brought a reply, so the client must not settle on one of the protocols.
    EXPECT_EQ(client.GetProtocolMode(), Web::CHttpClient::kProtocolUnknown);
    // The client can give up before the server has recorded the second connection, so the test
    // waits for it before looking at the list.
    ASSERT_TRUE(server.WaitForRequests(2));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].http);
    EXPECT_FALSE(requests[1].http);  // a TLS hello
    ASSERT_FALSE(requests[1].raw.empty());
    // A TLS handshake record starts with the byte 0x16, which shows that the second attempt was
    // HTTPS and not the plain request again.
    EXPECT_EQ(requests[1].raw[0], '\x16');
}

TEST(HttpClient, DeadOrSilentServerEndsInFailure) {
    {
        // Nothing listens on this port, so the connection itself fails. The status stays 0 because
        // no reply was ever read.
        Web::CHttpClient client(Device(ScriptedHttpServer::UnusedPort(), "admin", "pw", 2000),
                                Web::kHttpClientAgent);
        EXPECT_FALSE(client.SendRequest("GET", kPath));
        EXPECT_EQ(client.GetLastError(), velmora::platform::kHttpErrorCannotConnect);
        EXPECT_EQ(client.GetStatusCode(), 0u);
    }
    {
        ScriptedHttpServer server;
        server.SetDefault([](Exchange& e) { e.WaitForStop(); });
        Web::CHttpClient client(Device(server.Port(), "admin", "pw", 1000), Web::kHttpClientAgent);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.SendRequest("GET", kPath));
        // The time-out is one second, but the client may try both protocols and the machine may be
        // slow, so the bound is wide. It only has to tell an end from a hang.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // not a hang
        EXPECT_EQ(client.GetStatusCode(), 0u);
        EXPECT_EQ(client.GetProtocolMode(), Web::CHttpClient::kProtocolUnknown);
    }
}

TEST(HttpClient, BodyThatStopsMidwayFailsAfterTheTimeOut) {
    ScriptedHttpServer server;
    server.Then([](Exchange& e) {
        e.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nfirst part");
        e.WaitForStop();
    });
    Web::CHttpClient client(Device(server.Port(), "admin", "pw", 1000), Web::kHttpClientAgent);
    ASSERT_TRUE(client.SendRequest("GET", kPath));
    std::vector<char> body = {'o', 'l', 'd'};
    // A cut reply is no reply: its first part is not handed on as if it were all.
    EXPECT_EQ(client.ReadResponse(body), 0u);
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(client.GetLastError(), velmora::platform::kHttpErrorTimeout);
}

TEST(HttpClient, RequestTargetIsEscapedAndHostCannotChangeTheUrl) {
    ScriptedHttpServer server;
    server.ThenReply(Ok());
    {
        Web::CHttpClient client(Device(server.Port()), Web::kHttpClientAgent);
        ASSERT_TRUE(client.SendRequest("GET", "/cgi-bin/set.cgi?title=Front door\r\nX-Evil: 1"));
    }
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The space becomes %20 and the line end %0D%0A, so the text after it stays inside the request
    // target and cannot become a header of its own. The colon is left as it is.
    EXPECT_EQ(requests[0].target, "/cgi-bin/set.cgi?title=Front%20door%0D%0AX-Evil:%201");
    EXPECT_FALSE(requests[0].HasHeader("X-Evil"));

    // A slash, an at sign or a space in the host would change how the URL is split. Each of these
    // names contains the server's real address, so the unchanged request count below shows that
    // they failed before anything was sent.
    for (const std::string host : {"127.0.0.1/other", "evil@127.0.0.1", "127.0.0.1 x"}) {
        velmora::DEVICE_INFO device = Device(server.Port());
        device.host = host;
        Web::CHttpClient client(device, Web::kHttpClientAgent);
        EXPECT_FALSE(client.SendRequest("GET", kPath)) << host;
    }
    EXPECT_EQ(server.Requests().size(), 1u);
}

// ---- the WinINet client ----

TEST(WinINetHttpClient, AnswersTheChallengeOnceAndOffersTheSchemeUpFrontAfterwards) {
    // This client offers no credentials until it is challenged. The first call thus makes two
    // requests, and the second call makes one that carries the credentials at once.
    struct Case {
        const char* name;
        std::vector<std::string> challenge;
        uint32_t scheme;
    };
    // The digest case lists Basic first, so a client that simply took the first scheme offered
    // would fail it.
    for (const Case& c : {Case{"basic", {"WWW-Authenticate: Basic realm=\"camera\""}, Web::kAuthSchemeBasic},
                          Case{"digest",
                               {"WWW-Authenticate: Basic realm=\"camera\"", kDigestChallenge},
                               Web::kAuthSchemeDigest}}) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server;
        server.ThenReply(Unauthorized(c.challenge));
        server.ThenReply(Ok());
        server.ThenReply(Ok());
        Web::CWinINetHttpClient client(Device(server.Port()), Web::kWinINetHttpClientAgent);

        ASSERT_TRUE(client.SendRequest("GET", kPath));
        EXPECT_EQ(client.GetStatusCode(), 200u);
        std::vector<char> body;
        EXPECT_EQ(client.ReadResponse(body), 32u);
        ASSERT_TRUE(client.SendRequest("GET", kPath));
        EXPECT_EQ(client.GetStatusCode(), 200u);

        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_FALSE(requests[0].HasHeader("Authorization"));
        EXPECT_EQ(requests[0].Header("User-Agent"), "Velmora::WinINetHttpClient");
        EXPECT_EQ(requests[0].Header("Accept"), "*/*");
        // Request 1 is the repeat after the challenge, and request 2 belongs to the second call.
        for (size_t i : {1u, 2u}) {
            const std::string credentials = requests[i].Header("Authorization");
            if (c.scheme == Web::kAuthSchemeBasic)
                EXPECT_EQ(credentials, "Basic " + Base64("admin:s3cret-P@ss"));
            else
                EXPECT_TRUE(DigestAnswerIsRight(credentials, "GET", "s3cret-P@ss")) << credentials;
        }
    }
}

// The constructor opens the client, so the first Open returns 1247. After Close a request fails
// without making a connection, which leaves the scripted reply for the request after the second
// Open. That Open returns 0, because this time it had work to do.
TEST(WinINetHttpClient, ClosedClientSendsNothingUntilOpenedAgain) {
    ScriptedHttpServer server;
    server.ThenReply(Ok());
    Web::CWinINetHttpClient client(Device(server.Port()), Web::kWinINetHttpClientAgent);
    EXPECT_EQ(client.Open(), 1247u);
    client.Close();
    EXPECT_FALSE(client.SendRequest("GET", kPath));
    EXPECT_EQ(client.GetStatusCode(), 0u);
    EXPECT_EQ(server.ConnectionCount(), 0u);
    EXPECT_EQ(client.Open(), 0u);
    ASSERT_TRUE(client.SendRequest("GET", kPath));
    EXPECT_EQ(client.GetStatusCode(), 200u);
}

// The second 401 must be handed to the caller. Answering it again with the same credentials would
// go on without end.
TEST(WinINetHttpClient, RefusedCredentialsEndWithThe401) {
    ScriptedHttpServer server;
    server.ThenReply(Unauthorized({kDigestChallenge}));
    server.ThenReply(Unauthorized({kDigestChallenge}));
    Web::CWinINetHttpClient client(Device(server.Port()), Web::kWinINetHttpClientAgent);
    ASSERT_TRUE(client.SendRequest("GET", kPath));
    EXPECT_EQ(client.GetStatusCode(), 401u);
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(WinINetHttpClient, EndlessMultipartBodyIsReadPieceByPiece) {
    ScriptedHttpServer server;
    std::promise<void> peerClosed;
    server.Then([&](Exchange& e) {
        e.Send(
            "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n"
            "Connection: close\r\n\r\n");
        // Pictures until the client goes away.
        for (int i = 0; i < 5000; ++i) {
            const std::string picture = "JPEG" + std::to_string(i);
            if (!e.Send("--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                        std::to_string(picture.size()) + "\r\n\r\n" + picture + "\r\n")) {
                // The promise may be set only once, since a second set_value would throw, so the
                // loop is left right after it.
                peerClosed.set_value();
                break;
            }
            if (!e.Pause(std::chrono::milliseconds(5)))
                break;
        }
        e.CloseConnection();
    });
    {
        Web::CWinINetHttpClient client(Device(server.Port()), Web::kWinINetHttpClientAgent);
        ASSERT_TRUE(client.SendRequest("GET", "/video.mjpg"));
        EXPECT_EQ(client.GetContentLength(), 0u);
        std::string stream;
        // The line end is part of the search text, so the loop stops only when picture 20 has
        // arrived whole.
        while (stream.find("JPEG20\r\n") == std::string::npos) {
            const uint32_t available = client.QueryDataAvailable();
            ASSERT_GT(available, 0u);
            char piece[64];
            // Asking for no more than was announced lets Read return at once and not wait to fill
            // the 64 bytes. On an open stream, 0 from either call would mean that it had ended or
            // failed.
            const uint32_t n = client.Read(piece, std::min<uint32_t>(available, sizeof piece));
            ASSERT_GT(n, 0u);
            ASSERT_LE(n, available);
            stream.append(piece, n);
        }
        // Searching backwards from position 0 can match only at the start, so this checks how the
        // stream begins. The length is 5 because the first picture is "JPEG0".
        EXPECT_EQ(
            stream.rfind("--frame\r\nContent-Type: image/jpeg\r\nContent-Length: 5\r\n\r\nJPEG0\r\n", 0), 0u);
        client.CloseRequest();
        // After the close both calls must return 0, even if pictures had already arrived and were
        // not read.
        EXPECT_EQ(client.QueryDataAvailable(), 0u);
        char byte;
        EXPECT_EQ(client.Read(&byte, 1), 0u);
    }
    // The client's close ends the connection: the server's next pictures cannot be sent.
    EXPECT_EQ(peerClosed.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

// ---- the CGI request helper ----

TEST(SendRequestEx, SucceedsOnlyFor2xxWithTheBodyWhenItIsRead) {
    struct Case {
        const char* name;
        std::string reply;
        bool readBody;
        bool ok;
        std::string buffer;
    };
    // The buffer tells the outcomes apart. A body that was read gets a zero byte behind it, an
    // empty 200 fails but still leaves that single zero byte, and a refused or unread reply leaves
    // the buffer empty.
    const std::vector<Case> cases = {
        {"200 with body", Ok("a='1'\r\n"), true, true, std::string("a='1'\r\n") + '\0'},
        {"200 not read", Ok("a='1'\r\n"), false, true, ""},
        {"200 empty", ScriptedHttpServer::Reply(200, "OK"), true, false, std::string(1, '\0')},
        {"404 with body", ScriptedHttpServer::Reply(404, "Not Found", {}, "missing"), true, false, ""},
        {"401", Unauthorized({"WWW-Authenticate: Basic realm=\"x\""}), true, false, ""},
        {"302", ScriptedHttpServer::Reply(302, "Found", {"Location: /x"}, "moved"), true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool wininet : {false, true}) {
            ScriptedHttpServer server;
            server.ThenReply(c.reply);
            // The old text must be gone in every case, so a caller cannot take an earlier reply
            // for the new one.
            std::vector<char> buffer = {'o', 'l', 'd'};
            bool ok;
            if (wininet) {
                Web::CWinINetHttpClient client(Device(server.Port()), Web::kWinINetHttpClientAgent);
                ok = velmora::Utils::SendRequestEx(client, kPath, buffer, c.readBody);
            } else {
                Web::CHttpClient client(Device(server.Port()), Web::kHttpClientAgent);
                ok = velmora::Utils::SendRequestEx(client, kPath, buffer, c.readBody);
            }
            EXPECT_EQ(ok, c.ok);
            EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.buffer);
            // The number of requests is left open because the two clients differ: after the Basic
            // challenge the WinINet client repeats the request, while the other one has already
            // offered Basic.
            ASSERT_FALSE(server.Requests().empty());
            EXPECT_EQ(server.Requests()[0].method, "GET");
        }
    }
    std::vector<char> buffer;
    // With no connection there is no reply to read, so the buffer stays empty, without even the
    // zero byte.
    Web::CHttpClient dead(Device(ScriptedHttpServer::UnusedPort()), Web::kHttpClientAgent);
    EXPECT_FALSE(velmora::Utils::SendRequestEx(dead, kPath, buffer, true));
    EXPECT_TRUE(buffer.empty());
}

// A parameter reply is a few kilobytes: one that passes 1 MiB, or never ends, fails the request
// with a log record instead of being read into memory (it used to be read up to 256 MiB).
TEST(SendRequestEx, AReplyPastOneMebibyteFailsTheRequestAndIsLogged) {
    // The limit itself is still allowed: 1048576 bytes pass and 1048577 fail. The log text checked
    // below spells out the same number.
    constexpr size_t kMiB = 1048576;
    struct Case {
        const char* name;
        size_t bytes;  // 0: endless, without a length
        bool ok;
    };
    const Case cases[] = {
        {"exactly 1 MiB", kMiB, true}, {"1 MiB and a byte", kMiB + 1, false}, {"endless", 0, false}};
    // The expected text stops before the port, which differs from run to run. Both clients must
    // log the same function name, so one text serves for both.
    const std::string logged =
        "Web::CHttpRequestCore::ReadResponse: Reply to " + std::string(kPath) + " from device 127.0.0.1:";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool wininet : {false, true}) {
            ScriptedHttpServer server;
            server.Then([&](ScriptedHttpServer::Exchange& e) {
                const std::string piece(65536, 'x');
                if (c.bytes == 0) {
                    e.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n");
                    // This ends only when a Send fails because the client has closed the
                    // connection, so the endless case also shows that the client gives up by
                    // itself.
                    while (e.Send(piece)) {
                    }
                } else {
                    e.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.bytes) + "\r\n\r\n");
                    // The last piece is cut to what remains. For 1 MiB and a byte that is sixteen
                    // pieces of 65536 bytes and then a single byte.
                    for (size_t sent = 0; sent < c.bytes; sent += piece.size())
                        e.Send(std::string_view(piece).substr(0, std::min(piece.size(), c.bytes - sent)));
                }
                e.CloseConnection();
            });
            // Each run gets its own driver, so a record from an earlier run cannot satisfy the
            // check. It is declared before the client and so outlives it.
            FakeDriver driver;
            std::vector<char> buffer;
            bool ok;
            if (wininet) {
                Web::CWinINetHttpClient client(Device(server.Port()), Web::kWinINetHttpClientAgent, &driver);
                ok = velmora::Utils::SendRequestEx(client, kPath, buffer, true);
            } else {
                Web::CHttpClient client(Device(server.Port()), Web::kHttpClientAgent, &driver);
                ok = velmora::Utils::SendRequestEx(client, kPath, buffer, true);
            }
            EXPECT_EQ(ok, c.ok);
            // A reply of exactly 1 MiB gives 1048577 bytes. A failed one leaves only the zero
            // byte, so none of the long reply reaches the caller.
            EXPECT_EQ(buffer.size(), c.ok ? c.bytes + 1 : 1u);  // with the zero byte put behind
            // The comparison works both ways: a failure must be logged, and a reply within the
            // limit must not be.
            EXPECT_EQ(driver.Logged(logged, velmora::kLogFailure), !c.ok);
            if (!c.ok) {
                EXPECT_TRUE(driver.Logged("is longer than 1048576 bytes, request failed"));
            }
        }
    }
}

}  // namespace
}  // namespace tessarine::test
