// Replies of a hostile or broken device to the requests whose replies end: the CGI requests of
// both clients and the audio configuration read of the HTTP sender. Each fails in about the
// device time-out instead of running as long as the device likes or filling the memory.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/scripted_http_server.h"
#include "web/http_client.h"
#include "web/http_sender.h"
#include "web/utils.h"
#include "web/web_test_util.h"
#include "web/wininet_http_client.h"

namespace tessarine::test {
namespace {

using namespace std::chrono_literals;
using Exchange = ScriptedHttpServer::Exchange;

// The idle time-out is 500 ms, the deadline of a whole reply twice that; a byte every 100 ms never
// lets the idle time-out expire.
constexpr uint32_t kTimeoutMs = 500;
constexpr auto kTrickle = 100ms;
const std::string kPath = "/cgi-bin/admin/getparam.cgi?audioin&network";
const std::string kBody = "audioin_c0_s0_codectype='g711'\r\nnetwork_rtsp_port='554'\r\n";

void Trickle(Exchange& e, std::string_view bytes) {
    for (char c : bytes)
        if (!e.Send(std::string_view(&c, 1)) || !e.Pause(kTrickle))
            return;
}

std::string Head(size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
}

struct Reader {
    const char* name;
    // GET kPath and read its reply whole: true and the body, or false.
    std::function<bool(uint16_t port, std::string& body)> get;
};

const Reader kReaders[] = {
    {"CGI request",
     [](uint16_t port, std::string& body) {
         Web::CHttpClient client(Device(port, "admin", "pw", kTimeoutMs), Web::kHttpClientAgent);
         std::vector<char> reply;
         const bool ok = velmora::Utils::SendRequestEx(client, kPath, reply, true);
         body.assign(reply.begin(), reply.end() - (reply.empty() ? 0 : 1));  // without the zero byte
         return ok;
     }},
    {"PTZ request",
     [](uint16_t port, std::string& body) {
         Web::CWinINetHttpClient client(Device(port, "admin", "pw", kTimeoutMs),
                                        Web::kWinINetHttpClientAgent);
         std::vector<char> reply;
         const bool ok = velmora::Utils::SendRequestEx(client, kPath, reply, true);
         body.assign(reply.begin(), reply.end() - (reply.empty() ? 0 : 1));
         return ok;
     }},
    {"audio configuration read",
     [](uint16_t port, std::string& body) {
         Web::CHttpSender sender(Device(port, "admin", "pw", kTimeoutMs));
         Web::HTTP_REQUEST request;
         request.path = kPath;
         std::vector<char> reply;
         const bool ok = sender.Send(request) && sender.GetStatusCode() == 200 && sender.ReadReply(reply);
         body.assign(reply.begin(), reply.end());
         return ok;
     }},
};

struct HostileCase {
    const char* name;
    ScriptedHttpServer::Step reply;
    bool ok;
};

const HostileCase kCases[] = {
    // Would be complete after about 6 s without the deadline.
    {"trickled body",
     [](Exchange& e) {
         e.Send(Head(kBody.size()));
         Trickle(e, kBody);
     },
     false},
    // Header lines whole, one every 100 ms: the head would be complete after about 6 s.
    {"trickled head",
     [](Exchange& e) {
         e.Send("HTTP/1.1 200 OK\r\n");
         for (int i = 0; i < 60; ++i)
             if (!e.Pause(kTrickle) || !e.Send("X-Pad-" + std::to_string(i) + ": x\r\n"))
                 return;
         e.Send(Head(kBody.size()).substr(17) + kBody);
     },
     false},
    {"endless body",
     [](Exchange& e) {
         e.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n");
         const std::string piece(65536, 'x');
         while (e.Send(piece)) {
         }
     },
     false},
    {"body shorter than its Content-Length, then closed",
     [](Exchange& e) {
         e.Send(Head(kBody.size() + 100) + kBody);
         e.CloseConnection();
     },
     false},
    {"body shorter than its Content-Length, then silence",
     [](Exchange& e) {
         e.Send(Head(kBody.size() + 100) + kBody);
         e.WaitForStop();
     },
     false},
    // What a well-behaved device does is read as before.
    {"body in slow pieces within the deadline",
     [](Exchange& e) {
         e.Send(Head(kBody.size()));
         for (size_t at = 0; at < kBody.size(); at += 20)
             if (!e.Pause(kTrickle) || !e.Send(std::string_view(kBody).substr(at, 20)))
                 return;
     },
     true},
    {"body ended by the close, without a length",
     [](Exchange& e) {
         e.Send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + kBody);
         e.CloseConnection();
     },
     true},
};

TEST(HostileReply, FailsWithinTheDeadlineWithNothingKept) {
    for (const HostileCase& c : kCases) {
        for (const Reader& reader : kReaders) {
            SCOPED_TRACE(std::string(c.name) + " / " + reader.name);
            ScriptedHttpServer server;
            server.SetDefault(c.reply);
            std::string body = "old";
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(reader.get(server.Port(), body), c.ok);
            EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // not a hang
            EXPECT_EQ(body, c.ok ? kBody : "");
            server.Stop();
        }
    }
}

// A picture stream is read piece by piece and never ends: it keeps only the time-out per wait, long
// past the deadline that a reply read whole would have.
TEST(HostileReply, AStreamReadPieceByPieceOutlivesTheReplyDeadline) {
    ScriptedHttpServer server;
    server.Then([](Exchange& e) {
        e.Send("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n");
        while (e.Send("--frame\r\nContent-Length: 4\r\n\r\nJPEG\r\n") && e.Pause(50ms)) {
        }
    });
    Web::CWinINetHttpClient client(Device(server.Port(), "admin", "pw", 300), Web::kWinINetHttpClientAgent);
    ASSERT_TRUE(client.SendRequest("GET", "/video.mjpg"));
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 1500ms) {  // 2.5 times the deadline
        char piece[64];
        ASSERT_GT(client.Read(piece, sizeof piece), 0u)
            << "the stream ended after " << (std::chrono::steady_clock::now() - start) / 1ms << " ms";
    }
    client.CloseRequest();
}

}  // namespace
}  // namespace tessarine::test
