// The HTTP clients against a real lighttpd with real Basic and Digest authentication and HTTPS.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "web/http_client.h"
#include "web/http_sender.h"
#include "web/lighttpd_server.h"
#include "web/utils.h"
#include "web/web_test_util.h"
#include "web/wininet_http_client.h"

namespace tessarine::test {
namespace {

using velmora::DEVICE_INFO;

const std::string kQuery = "?videoin_c0_s0_codectype&videoin_c0_s0_resolution";

// One GET through one of the three clients: status and body.
struct Outcome {
    bool sent = false;
    uint32_t status = 0;
    std::string body;
};

Outcome GetWith(const std::string& client, const DEVICE_INFO& device, const std::string& path) {
    Outcome outcome;
    std::vector<char> body;
    if (client == "CHttpClient") {
        Web::CHttpClient c(device, Web::kHttpClientAgent);
        outcome.sent = c.SendRequest("GET", path);
        outcome.status = c.GetStatusCode();
        c.ReadResponse(body);
    } else if (client == "CWinINetHttpClient") {
        Web::CWinINetHttpClient c(device, Web::kWinINetHttpClientAgent);
        outcome.sent = c.SendRequest("GET", path);
        outcome.status = c.GetStatusCode();
        c.ReadResponse(body);
    } else {
        Web::CHttpSender c(device);
        Web::HTTP_REQUEST request;
        request.path = path;
        outcome.sent = c.Send(request);
        outcome.status = c.GetStatusCode();
        c.ReadAll(body);
    }
    outcome.body.assign(body.begin(), body.end());
    return outcome;
}

class HttpInterop : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(server_.Start(&why)) << why;
    }
    DEVICE_INFO Camera(const char* password = LighttpdServer::kPassword, uint16_t port = 0) {
        return Device(port != 0 ? port : server_.Port(), LighttpdServer::kUser, password);
    }
    LighttpdServer server_;
};

TEST_F(HttpInterop, LoginsSucceedWithTheRightPasswordAndEndWith401WithAWrongOne) {
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // lighttpd holds back each refusal for a second: the clients go side by side.
    std::vector<std::pair<std::string, std::future<Outcome>>> runs;
    for (const char* client : {"CHttpClient", "CWinINetHttpClient", "CHttpSender"}) {
        for (const char* area : {"basic", "digest", "digest256"}) {
            const std::string path = std::string("/") + area + "/param.cgi" + kQuery;
            const std::string name = std::string(client) + " " + area;
            runs.emplace_back(name + " right",
                              std::async(std::launch::async, GetWith, client, Camera(), path));
            runs.emplace_back(name + " wrong", std::async(std::launch::async, GetWith, client,
                                                          Camera("not-the-password"), path));
        }
    }
    for (auto& [name, run] : runs) {
        SCOPED_TRACE(name);
        const Outcome outcome = run.get();
        EXPECT_TRUE(outcome.sent);
        if (name.ends_with("right")) {
            EXPECT_EQ(outcome.status, 200u);
            EXPECT_NE(outcome.body.find("videoin_c0_s0_codectype='h264'"), std::string::npos) << outcome.body;
            EXPECT_NE(outcome.body.find("user='admin'"), std::string::npos) << outcome.body;
        } else {
            EXPECT_EQ(outcome.status, 401u);
        }
    }
    const std::string printed =
        ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.find(LighttpdServer::kPassword), std::string::npos);
    EXPECT_EQ(printed.find("not-the-password"), std::string::npos);
    EXPECT_EQ(printed.find(Base64(std::string("admin:") + LighttpdServer::kPassword)), std::string::npos);
}

TEST_F(HttpInterop, CgiRequestHelperReadsAParameterReply) {
    Web::CHttpClient client(Camera(), Web::kHttpClientAgent);
    std::vector<char> reply;
    ASSERT_TRUE(velmora::Utils::SendRequestEx(client, "/digest/param.cgi" + kQuery, reply, true));
    ASSERT_EQ(reply.back(), '\0');
    const std::string resolution =
        velmora::Utils::ExtractValue(reply.data(), "videoin_c0_s0_resolution", "=", "&\r\n");
    EXPECT_EQ(velmora::Utils::RemoveChars(resolution, "'"), "1280x720");
    EXPECT_EQ(velmora::Utils::ExtractValue(reply.data(), "query", "=", "\r\n"),
              "'videoin_c0_s0_codectype&videoin_c0_s0_resolution'");
    // The Digest scheme found on the first request stays in use on the kept connection.
    ASSERT_TRUE(velmora::Utils::SendRequestEx(client, "/digest/param.cgi?system_info", reply, true));
    EXPECT_EQ(client.GetAuthScheme(), Web::kAuthSchemeDigest);

    Web::CHttpClient wrong(Camera("nope"), Web::kHttpClientAgent);
    EXPECT_FALSE(velmora::Utils::SendRequestEx(wrong, "/digest/param.cgi" + kQuery, reply, true));
    EXPECT_EQ(wrong.GetStatusCode(), 401u);
}

TEST_F(HttpInterop, HttpsWithASelfSignedCertificateAfterTheHttpAttemptFails) {
    Web::CHttpClient client(Camera(LighttpdServer::kPassword, server_.TlsPort()), Web::kHttpClientAgent);
    ASSERT_TRUE(client.SendRequest("GET", "/digest/param.cgi" + kQuery));
    EXPECT_EQ(client.GetStatusCode(), 200u);
    EXPECT_EQ(client.GetProtocolMode(), Web::CHttpClient::kProtocolHttps);
    std::vector<char> body;
    client.ReadResponse(body);
    EXPECT_NE(std::string(body.begin(), body.end()).find("https='on'"), std::string::npos);
    // The plain attempt reached the TLS port first; HTTPS is kept from then on.
    EXPECT_EQ(server_.ErrorLogCount("http request"), 1u) << server_.ErrorLog();
    ASSERT_TRUE(client.SendRequest("GET", "/digest/param.cgi?again"));
    EXPECT_EQ(client.GetStatusCode(), 200u);
    EXPECT_EQ(server_.ErrorLogCount("http request"), 1u) << server_.ErrorLog();
}

TEST(HttpSenderInterop, DevicePort443IsTriedOverHttpsFirst) {
    if (!CanBindLoopbackPort(443))
        GTEST_SKIP() << "port 443 of 127.0.0.1 cannot be bound here";
    const std::string path = "/basic/param.cgi" + kQuery;
    {
        // The device speaks plain HTTP on 443: the HTTPS attempt fails, HTTP answers and stays.
        LighttpdServer server(LighttpdServer::Options{443, false, {}, {}});
        std::string why;
        ASSERT_TRUE(server.Start(&why)) << why;
        Web::CHttpSender sender(Device(443, LighttpdServer::kUser, LighttpdServer::kPassword));
        EXPECT_TRUE(sender.IsSecure());
        Web::HTTP_REQUEST request;
        request.path = path;
        ASSERT_TRUE(sender.Send(request));
        EXPECT_EQ(sender.GetStatusCode(), 200u);
        EXPECT_FALSE(sender.IsSecure());
        ASSERT_TRUE(sender.Send(request));
        EXPECT_EQ(sender.GetStatusCode(), 200u);
        // The ClientHello came first and only once. lighttpd names it in its error log only when its random
        // bytes hold no blank line; either way it answers 400, and the access log (written out when the
        // server stops) has the attempt as a request line of garbage.
        server.Stop();
        const std::string log = server.AccessLog();
        EXPECT_EQ(CountOf(log, "\" 400 "), 1u) << log;
        EXPECT_LT(log.find("\" 400 "), log.find('\n')) << log;
        EXPECT_EQ(CountOf(log, "\" 200 "), 2u) << log;
    }
    {
        // The device speaks HTTPS on 443: the first attempt is the one that works.
        LighttpdServer server(LighttpdServer::Options{443, true, {}, {}});
        std::string why;
        ASSERT_TRUE(server.Start(&why)) << why;
        Web::CHttpSender sender(Device(443, LighttpdServer::kUser, LighttpdServer::kPassword));
        Web::HTTP_REQUEST request;
        request.path = path;
        ASSERT_TRUE(sender.Send(request));
        EXPECT_EQ(sender.GetStatusCode(), 200u);
        EXPECT_TRUE(sender.IsSecure());
        std::vector<char> body;
        sender.ReadAll(body);
        EXPECT_NE(std::string(body.begin(), body.end()).find("https='on'"), std::string::npos);
        EXPECT_EQ(server.ErrorLogCount("http request"), 0u) << server.ErrorLog();
    }
}

}  // namespace
}  // namespace tessarine::test
