// The I/O requests on the wire, against a scripted HTTP server: how input replies are read, which
// output requests a sequence of host calls sends, and that StopIO ends requests the device never
// answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "io_host.h"
#include "support/scripted_http_server.h"

namespace tessarine::test {
namespace {

std::string Ok(const std::string& body) {
    return ScriptedHttpServer::Reply(200, "OK", {"Content-Type: text/plain"}, body);
}

constexpr uint32_t kActive = ip::kIOStateActive;
constexpr uint32_t kInactive = ip::kIOStateInactive;
constexpr uint32_t kUnknown = ip::kIOStateUnknown;

struct ReplyCase {
    const char* name;
    std::vector<std::string> replies;  // one per read; then the device fails every read
    std::vector<InputChange> changes;
};

void PrintTo(const ReplyCase& c, std::ostream* out) {
    *out << c.name;
}

// Three inputs. A value the device does not recognise, or no value, is state 0; the first read
// reports only inputs whose state it knows.
const ReplyCase kReplies[] = {
    {"LinesOfOnesAndZeros", {"di0=1\r\ndi1=0\r\ndi2=1\r\n"}, {{0, kActive}, {1, kInactive}, {2, kActive}}},
    {"HighAndLowWithBlanksAndCase",
     {"di0= H \r\ndi1=l\r\ndi2=h"},
     {{0, kActive}, {1, kInactive}, {2, kActive}}},
    {"ItemsJoinedByAmpersands", {"di2=1&di1=L&di0=0"}, {{0, kInactive}, {1, kInactive}, {2, kActive}}},
    {"AbsentAndUnrecognisedValues", {"di1=2\r\nxdi0=1\r\ndi2=1\r\n"}, {{2, kActive}}},
    {"KnownInputBecomesUnrecognised",
     {"di0=1\r\ndi1=1\r\ndi2=0\r\n", "di0=1\r\ndi1=on\r\ndi2=1\r\n"},
     {{0, kActive}, {1, kActive}, {2, kInactive}, {1, kUnknown}, {2, kActive}}},
};

class IoReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(IoReplies, GiveTheInputStates) {
    const ReplyCase& c = GetParam();
    ScriptedHttpServer server;
    for (const auto& reply : c.replies)
        server.ThenReply(Ok(reply));
    DriverLibrary library;
    ASSERT_TRUE(library.Loaded()) << library.Error();
    IoHost host(library);
    ASSERT_TRUE(host.Open(server.Port(), 3, 0));
    ASSERT_TRUE(host.io->StartIO());
    ASSERT_TRUE(host.callback.WaitForConnectionLost(1));  // the read after the script
    EXPECT_TRUE(host.io->StopIO());
    EXPECT_EQ(host.callback.InputChanges(), c.changes);
    const auto requests = server.Requests();
    ASSERT_GT(requests.size(), c.replies.size());
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.target, "/cgi-bin/dido/getdi.cgi");
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, IoReplies, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IoRequests, OlderParameterSetReadsTheSystemGroup) {
    ScriptedHttpServer server;
    server.ThenReply(Ok("system.hostname=cam\r\nsystem.di1=1\r\nsystem.di2=0\r\n"));
    DriverLibrary library;
    IoHost host(library);
    ASSERT_TRUE(host.Open(server.Port(), 2, 0, true));
    ASSERT_TRUE(host.io->StartIO());
    ASSERT_TRUE(host.callback.WaitForConnectionLost(1));
    EXPECT_TRUE(host.io->StopIO());
    EXPECT_EQ(host.callback.InputChanges(), (std::vector<InputChange>{{0, kActive}, {1, kInactive}}));
    ASSERT_FALSE(server.Requests().empty());
    EXPECT_EQ(server.Requests().front().target, "/cgi-bin/admin/getparam.cgi?system");
}

// Outputs 0 and 1 of a device with three; the host's calls all wait while the device holds the
// first request of the start (do0=0), then the device answers everything at once. Output 2 is the
// sentinel that comes last. Merging may drop only a repeat of the state already waiting, never a
// change, and a burst past the bound keeps the newest pulses and the last state.
struct OutputCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> calls;  // output, state
    std::vector<std::string> sent;                     // after the three requests of the start
};

void PrintTo(const OutputCase& c, std::ostream* out) {
    *out << c.name;
}

std::string Set(uint32_t output, int value) {
    return "/cgi-bin/dido/setdo.cgi?do" + std::to_string(output) + "=" + std::to_string(value);
}

OutputCase Burst(const char* name, int pulses, bool endActive, int keptPulses) {
    OutputCase c{name, {}, {}};
    for (int i = 0; i < pulses; ++i) {
        c.calls.push_back({0, kActive});
        c.calls.push_back({0, kInactive});
    }
    if (endActive)
        c.calls.push_back({0, kActive});
    for (int i = 0; i < keptPulses; ++i) {
        c.sent.push_back(Set(0, 1));
        c.sent.push_back(Set(0, 0));
    }
    if (endActive)
        c.sent.push_back(Set(0, 1));
    return c;
}

const OutputCase kOutputCases[] = {
    {"ActiveThenInactiveIsAPulse", {{0, kActive}, {0, kInactive}}, {Set(0, 1), Set(0, 0)}},
    {"ActiveInactiveActiveSendsAll",
     {{0, kActive}, {0, kInactive}, {0, kActive}},
     {Set(0, 1), Set(0, 0), Set(0, 1)}},
    {"RepeatedActiveIsMerged", {{0, kActive}, {0, kActive}, {0, kInactive}}, {Set(0, 1), Set(0, 0)}},
    {"TheStateAlreadySentIsSkipped", {{0, kInactive}, {0, kActive}, {0, kActive}}, {Set(0, 1)}},
    {"TwoOutputsKeepTheirOrder",
     {{0, kActive}, {1, kActive}, {0, kInactive}, {1, kInactive}, {1, kInactive}},
     {Set(0, 1), Set(1, 1), Set(0, 0), Set(1, 0)}},
    Burst("EightPulsesFitTheBound", 8, false, 8),
    Burst("ABurstKeepsTheNewestEightPulses", 20, false, 8),
    Burst("ABurstEndingActiveEndsActive", 20, true, 7),
};

class IoOutputs : public ::testing::TestWithParam<OutputCase> {};

TEST_P(IoOutputs, SendEveryChangeInOrder) {
    const OutputCase& c = GetParam();
    ScriptedHttpServer server;
    std::atomic<bool> release{false};
    server.Then([&](ScriptedHttpServer::Exchange& exchange) {
        while (!release.load() && exchange.Pause(std::chrono::milliseconds(5))) {
        }
        exchange.Send(Ok(""));
    });
    server.SetDefault([](ScriptedHttpServer::Exchange& exchange) { exchange.Send(Ok("")); });
    DriverLibrary library;
    ASSERT_TRUE(library.Loaded()) << library.Error();
    IoHost host(library);
    ASSERT_TRUE(host.Open(server.Port(), 0, 3));
    ASSERT_TRUE(host.io->StartIO());
    ASSERT_TRUE(server.WaitForRequests(1));
    for (const auto& [output, state] : c.calls)
        EXPECT_TRUE(host.io->SetOutput(output, state));
    EXPECT_TRUE(host.io->SetOutput(2, kActive));
    release = true;

    std::vector<std::string> expected{Set(0, 0), Set(1, 0), Set(2, 0)};
    expected.insert(expected.end(), c.sent.begin(), c.sent.end());
    expected.push_back(Set(2, 1));
    ASSERT_TRUE(server.WaitForRequests(expected.size()));
    EXPECT_TRUE(host.io->StopIO());
    std::vector<std::string> targets;
    for (const auto& r : server.Requests())
        targets.push_back(r.target);
    EXPECT_EQ(targets, expected);
}

INSTANTIATE_TEST_SUITE_P(Sequences, IoOutputs, ::testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The device takes both requests and never answers. StopIO ends them and joins both threads
// within the device's time-out: JoinThread would warn otherwise.
TEST(IoRequests, StopIOEndsRequestsTheDeviceNeverAnswers) {
    ScriptedHttpServer server;
    server.SetDefault([](ScriptedHttpServer::Exchange& exchange) { exchange.WaitForStop(); });
    DriverLibrary library;
    IoHost host(library);
    ASSERT_TRUE(host.Open(server.Port(), 2, 1));
    ASSERT_TRUE(host.io->StartIO());
    ASSERT_TRUE(server.WaitForRequests(2));
    EXPECT_EQ(DigitalIoThreads(), 2u);

    // A second start while both threads run fails for each of them.
    EXPECT_FALSE(host.io->StartIO());
    const std::string device = "(Tessarine / 127.0.0.1:" + std::to_string(server.Port()) + ")";
    EXPECT_TRUE(
        host.log.Logged("velmora::CIOBase::StartIO: Starting of Digital Output thread " + device + " failed!",
                        kLogFailureLevel));
    EXPECT_TRUE(
        host.log.Logged("velmora::CIOBase::StartIO: Starting of Digital Input thread " + device + " failed!",
                        kLogFailureLevel));

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(host.io->StopIO());
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ::testing::Test::RecordProperty("StopIOMilliseconds", std::to_string(took.count()));
    EXPECT_TRUE(DigitalIoThreadsGone());
    EXPECT_FALSE(host.log.Logged("was not stopped during"));
    EXPECT_FALSE(host.log.Logged("was lost"));  // a read ended by StopIO says nothing about the device

    // Only the two requests: a request left to its time-out would have been tried again over HTTPS
    // before the thread ended.
    std::vector<std::string> targets;
    for (const auto& r : server.Requests()) {
        targets.push_back(r.target);
        EXPECT_EQ(r.Header("User-Agent"), "Velmora::HttpClient");
    }
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets,
              (std::vector<std::string>{"/cgi-bin/dido/getdi.cgi", "/cgi-bin/dido/setdo.cgi?do0=0"}));

    // The object starts again after a stop.
    server.Stop();
    EXPECT_TRUE(host.io->StartIO());
    EXPECT_TRUE(host.io->StopIO());
}

// A host that closes the driver without StopIO: the threads end first, requests under way included.
TEST(IoRequests, ClosingTheDriverEndsTheThreadsWithoutStopIO) {
    ScriptedHttpServer server;
    server.SetDefault([](ScriptedHttpServer::Exchange& exchange) { exchange.WaitForStop(); });
    DriverLibrary library;
    IoHost host(library);
    ASSERT_TRUE(host.Open(server.Port(), 1, 1));
    ASSERT_TRUE(host.io->StartIO());
    ASSERT_TRUE(server.WaitForRequests(2));
    host.driver->Close();
    EXPECT_TRUE(DigitalIoThreadsGone());
    EXPECT_EQ(host.driver->GetIO(), nullptr);
    EXPECT_FALSE(host.log.Logged("was not stopped during"));
    EXPECT_EQ(server.Requests().size(), 2u);
}

}  // namespace
}  // namespace tessarine::test
