// Closing a request from another thread while the worker is blocked on the network.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/scripted_http_server.h"
#include "web/http_client.h"
#include "web/http_sender.h"
#include "web/web_test_util.h"
#include "web/wininet_http_client.h"

namespace tessarine::test {
namespace {

using namespace std::chrono_literals;
using Exchange = ScriptedHttpServer::Exchange;

// A reply whose body stops after its first piece and never goes on.
void StallAfterFirstPiece(Exchange& e) {
    // The header gives no length, so the client cannot tell where the body ends. The only body
    // bytes sent are "--b\r\n", five in all.
    e.Send("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=b\r\n\r\n--b\r\n");
    e.WaitForStop();
}

// Runs the same steps for either client type. It must be a template because each one is built from
// a device and its own agent string.
template <typename Client>
void ExpectCloseReleasesBlockedRead(const char* agent) {
    ScriptedHttpServer server;
    server.Then(StallAfterFirstPiece);
    Client client(Device(server.Port(), "admin", "pw", 60000), agent);
    ASSERT_TRUE(client.SendRequest("GET", "/video.mjpg"));
    char piece[16];
    // Takes all five bytes the server sent. The buffer holds sixteen, so nothing is left over and
    // the next Read has to wait on the network.
    ASSERT_EQ(client.Read(piece, sizeof piece), 5u);

    std::promise<void> reading;
    // The future is declared after the client and the buffer, so it is destroyed first. Its
    // destructor waits for the thread, which therefore cannot outlive what it captured by
    // reference, even when an assertion returns early.
    auto blocked = std::async(std::launch::async, [&] {
        reading.set_value();
        return client.Read(piece, sizeof piece);  // nothing more comes
    });
    reading.get_future().wait();
    std::this_thread::sleep_for(100ms);  // let the read reach its wait; an earlier close ends it as well
    const auto closedAt = std::chrono::steady_clock::now();
    client.CloseRequest();
    ASSERT_EQ(blocked.wait_for(20s), std::future_status::ready) << "the read stayed blocked";
    EXPECT_EQ(blocked.get(), 0u);
    // Well inside the client's 60 s time-out: it was the close that ended the read.
    EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 20s);
    EXPECT_EQ(client.GetLastError(), velmora::platform::kHttpErrorOperationCancelled);
    EXPECT_EQ(client.QueryDataAvailable(), 0u);
}

TEST(HttpRequestClose, FromAnotherThreadReleasesABlockedRead) {
    ExpectCloseReleasesBlockedRead<Web::CHttpClient>(Web::kHttpClientAgent);
    ExpectCloseReleasesBlockedRead<Web::CWinINetHttpClient>(Web::kWinINetHttpClientAgent);
}

// The close runs on another thread but is joined before the next request, so the order is fixed.
// The same client object must then fetch the second scripted reply, whose body "ok" is two bytes.
TEST(HttpRequestClose, ClientStaysUsableAfterTheClose) {
    ScriptedHttpServer server;
    server.Then(StallAfterFirstPiece);
    server.ThenReply(ScriptedHttpServer::Reply(200, "OK", {}, "ok"));
    Web::CWinINetHttpClient client(Device(server.Port(), "admin", "pw", 60000), Web::kWinINetHttpClientAgent);
    ASSERT_TRUE(client.SendRequest("GET", "/video.mjpg"));
    std::thread closer([&] { client.CloseRequest(); });
    closer.join();
    ASSERT_TRUE(client.SendRequest("GET", "/ok"));
    std::vector<char> body;
    EXPECT_EQ(client.ReadResponse(body), 2u);
}

TEST(HttpSenderCancel, FromAnotherThreadEndsASendWithoutTheProtocolRetry) {
    ScriptedHttpServer server;
    server.SetDefault([](Exchange& e) { e.WaitForStop(); });
    Web::CHttpSender sender(Device(server.Port(), "admin", "pw", 60000));
    Web::HTTP_REQUEST request;
    request.path = "/cgi-bin/admin/setparam.cgi?audioin_c0_codectype=g711";

    auto sending = std::async(std::launch::async, [&] { return sender.Send(request); });
    // Once the server has the request, the sender is past connecting. The pause that follows lets
    // it settle into waiting for a reply.
    ASSERT_TRUE(server.WaitForRequests(1));
    std::this_thread::sleep_for(100ms);
    sender.Cancel();
    ASSERT_EQ(sending.wait_for(20s), std::future_status::ready) << "the send stayed blocked";
    EXPECT_FALSE(sending.get());
    // A retry over the other protocol would show up as a second connection.
    EXPECT_EQ(server.ConnectionCount(), 1u);
    EXPECT_FALSE(sender.IsSecure());
}

}  // namespace
}  // namespace tessarine::test
