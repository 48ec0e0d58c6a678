// The capability query exports as a host meets them: one process-wide module or modules of the
// host's own, one query per module, the failure classes and texts, and stopping a query whose
// device never answers.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

#include "query_host.h"
#include "support/host_dir.h"

namespace tessarine::test {
namespace {

using Clock = std::chrono::steady_clock;

// kLoginFailed begins with the whole of kReadFailed, so a check of the beginning alone would not
// tell the two failures apart.
constexpr const char* kReadFailed = "Failed to get camera properties";
constexpr const char* kLoginFailed = "Failed to get camera properties, login failed (invalid credentials)";
constexpr const char* kAddressInvalid =
    "Failed to start capability fetching thread. Device address is invalid!";
constexpr const char* kInternalError = "Failed to start capability fetching thread. Internal error occurs";

// A loopback port that nothing listens on.
uint16_t ClosedPort() {
    // The port in addr stays 0, so bind lets the system choose a free one and getsockname reads
    // back which. The socket never listens and is closed before the number is returned.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    close(fd);
    return ntohs(addr.sin_port);
}

// Gives each test its own running camera and host directory. Tests that create a module of their
// own delete it themselves; the process-wide one is also taken down here.
class CapabilityQuery : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body but still run TearDown.
    void SetUp() override {
        ASSERT_TRUE(library.Complete()) << library.Error();
        hostDir = UseHostDirectory("7.4.4.0");
        std::string error;
        ASSERT_TRUE(cam.Start(&error)) << error;
    }
    // Ends the process-wide module first, while the camera still runs, so that a test that stopped
    // halfway does not leave it to the next one. Without a module the call does no harm: it
    // returns 1 then too.
    void TearDown() override {
        library.UninitCapabilityQuery();
        cam.Stop();
        std::filesystem::remove_all(hostDir);
    }

    // Starts the query of the process-wide module at this camera's port. 1 means started, with the
    // outcome to come through the callback; 0 means refused.
    uint32_t StartGlobal(const char* host, const char* user, const char* password,
                         ip::ICapabilityResult* result) {
        return library.StartCapabilityQuery(host, cam.HttpPort(), user, password, result);
    }

    // Members are destroyed in reverse order, so the library outlasts the camera.
    DriverLibrary library;
    std::string hostDir;
    camsim::Camera cam;
};

// Follows the process-wide module through two lives, each with its own callback and result.
TEST_F(CapabilityQuery, TheProcessWideModuleRunsOneQueryAndCanBeMadeAgain) {
    QueryRun first, second;
    ASSERT_EQ(library.InitCapabilityQuery(&first.callback, 0), 1u);
    EXPECT_EQ(library.InitCapabilityQuery(&second.callback, 0), 0u) << "a module exists already";
    ASSERT_EQ(StartGlobal("127.0.0.1", "root", "camsim", &first.result), 1u);
    ASSERT_TRUE(first.callback.WaitForOutcome());
    EXPECT_EQ(first.callback.SucceededCount(), 1u) << first.callback.LastErrorText();
    EXPECT_EQ(first.result.typeName, "Vivotek PZ8121");
    // The first query has already finished, so the limit holds for the module's whole life and not
    // just while a query runs.
    EXPECT_EQ(StartGlobal("127.0.0.1", "root", "camsim", &second.result), 0u) << "one query per module";

    EXPECT_EQ(library.UninitCapabilityQuery(), 1u);
    // With the module gone, ending it again and terminating still return 1; only starting a query
    // returns 0.
    EXPECT_EQ(library.UninitCapabilityQuery(), 1u);
    EXPECT_EQ(library.TerminateCapabilityQuery(), 1u);
    EXPECT_EQ(StartGlobal("127.0.0.1", "root", "camsim", &second.result), 0u) << "no module";
    ASSERT_EQ(library.InitCapabilityQuery(&second.callback, 1), 1u);
    ASSERT_EQ(StartGlobal("127.0.0.1", "root", "camsim", &second.result), 1u);
    ASSERT_TRUE(second.callback.WaitForOutcome());
    EXPECT_EQ(second.callback.SucceededCount(), 1u) << second.callback.LastErrorText();
    // The second module's outcome went to its own callback, so the first one's count has not
    // moved.
    EXPECT_EQ(first.callback.ReportCount(), 1u);
}

// A null text is refused by the return value alone, unlike the failures below, where the start
// returns 1 and the callback brings the error.
TEST_F(CapabilityQuery, NullTextsStartNothingAndCallNothing) {
    QueryRun run;
    ASSERT_EQ(library.InitCapabilityQuery(&run.callback, 0), 1u);
    EXPECT_EQ(StartGlobal(nullptr, "root", "camsim", &run.result), 0u);
    EXPECT_EQ(StartGlobal("127.0.0.1", nullptr, "camsim", &run.result), 0u);
    EXPECT_EQ(StartGlobal("127.0.0.1", "root", nullptr, &run.result), 0u);
    // A module of the host's own can be created while the process-wide one exists.
    ip::IIPCapabilityQuery* module = library.CreateCapabilityQueryModule(&run.callback, 0);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->StartQuery("127.0.0.1", cam.HttpPort(), "root", nullptr, &run.result), 0u);
    library.DeleteCapabilityQueryModule(module);
    library.DeleteCapabilityQueryModule(nullptr);
    EXPECT_EQ(run.callback.ReportCount(), 0u);
    EXPECT_TRUE(cam.Requests(true).empty());
}

// One way for a started query to fail, with the error class, text and number of device requests it
// must lead to.
struct FailureCase {
    const char* name;
    const char* host;  // nullptr: 127.0.0.1
    const char* password;
    // The query goes to a port from ClosedPort() instead of the camera's.
    bool closedPort;
    bool refuseLogins;
    // Passes a null result to StartQuery, which still returns 1; the failure comes through the
    // callback.
    bool nullResult;
    uint32_t errorClass;
    const char* text;
    size_t requests;  // device requests, refused logins included
};

// GoogleTest finds this overload by the argument's type and prints the case name in place of the
// raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// A refused login costs exactly one request: the query gives up at the first refusal and does not
// try again. The cases with 0 fail before the camera records anything.
const FailureCase kFailures[] = {
    {"WrongPassword", nullptr, "wrong", false, false, false, ip::kQueryLoginFailed, kLoginFailed, 1},
    // An empty password is a password: the query starts and the device refuses it.
    {"EmptyPassword", nullptr, "", false, false, false, ip::kQueryLoginFailed, kLoginFailed, 1},
    {"DeviceRefusesEveryLogin", nullptr, "camsim", false, true, false, ip::kQueryLoginFailed, kLoginFailed,
     1},
    // The port goes separately; a host text holding one is refused before any request.
    {"PortInTheHostText", "127.0.0.1:80", "camsim", false, false, false, ip::kQueryInvalidAddress,
     kAddressInvalid, 0},
    {"UserInTheHostText", "root@127.0.0.1", "camsim", false, false, false, ip::kQueryInvalidAddress,
     kAddressInvalid, 0},
    {"NobodyListens", nullptr, "camsim", true, false, false, ip::kQueryOtherFailure, kReadFailed, 0},
    {"NoCapabilityResult", nullptr, "camsim", false, false, true, ip::kQueryOtherFailure, kInternalError, 0},
};

// CapabilityQuery already derives from Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CapabilityQueryFailure : public CapabilityQuery, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CapabilityQueryFailure, IsReportedOnceWithItsClassAndText) {
    const FailureCase& c = GetParam();
    cam.RefuseLogins(c.refuseLogins);
    QueryRun run;
    ip::IIPCapabilityQuery* module = library.CreateCapabilityQueryModule(&run.callback, 0);
    ASSERT_NE(module, nullptr);
    const uint16_t port = c.closedPort ? ClosedPort() : cam.HttpPort();
    ASSERT_EQ(module->StartQuery(c.host ? c.host : "127.0.0.1", port, "root", c.password,
                                 c.nullResult ? nullptr : &run.result),
              1u);
    ASSERT_TRUE(run.callback.WaitForOutcome(std::chrono::seconds(60)));
    // The counts are read after the deletion, so a further report made while the module goes away
    // would be caught as well.
    library.DeleteCapabilityQueryModule(module);
    EXPECT_EQ(run.callback.FailedCount(), 1u);
    EXPECT_EQ(run.callback.ReportCount(), 1u);
    EXPECT_EQ(run.callback.LastErrorClass(), c.errorClass);
    EXPECT_EQ(run.callback.LastErrorText(), c.text);
    EXPECT_TRUE(run.result.capabilityCalls.empty() && run.result.parameters.empty()) << "nothing written";
    const auto requests = cam.Requests(true);
    EXPECT_EQ(requests.size(), c.requests);
    // With no requests the loop checks nothing; the size check above covers those cases.
    for (const auto& request : requests)
        EXPECT_EQ(request.path, "/cgi-bin/admin/getparam.cgi") << "only the model was asked for";
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Each, CapabilityQueryFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that takes the connection and never answers: terminating or destroying the module ends
// the request under way, and the host hears exactly once, long before the device time-outs.
struct HangCase {
    const char* name;
    // Chooses the process-wide module over one created for the test.
    bool processWide;
    // Calls terminate and waits for the outcome before the module is destroyed; otherwise
    // destruction alone must stop the request.
    bool terminateFirst;
};

void PrintTo(const HangCase& c, std::ostream* os) {
    *os << c.name;
}

class CapabilityQueryHang : public CapabilityQuery, public ::testing::WithParamInterface<HangCase> {};

TEST_P(CapabilityQueryHang, StopsTheHangingRequestAndReportsOnce) {
    const HangCase& c = GetParam();
    // Set before the query starts, so that its very first request is the one left hanging.
    cam.SetHttpSilent(true);
    QueryRun run;
    ip::IIPCapabilityQuery* module = nullptr;
    if (c.processWide) {
        ASSERT_EQ(library.InitCapabilityQuery(&run.callback, 0), 1u);
        ASSERT_EQ(StartGlobal("127.0.0.1", "root", "camsim", &run.result), 1u);
    } else {
        module = library.CreateCapabilityQueryModule(&run.callback, 0);
        ASSERT_NE(module, nullptr);
        ASSERT_EQ(module->StartQuery("127.0.0.1", cam.HttpPort(), "root", "camsim", &run.result), 1u);
    }
    // The device holds the first request: wait until it has it.
    ASSERT_TRUE(cam.WaitForHeldHttpRequests(1, std::chrono::seconds(30)));

    // The clock starts once the request is known to hang, so it measures the stopping alone and
    // not the connecting.
    const auto start = Clock::now();
    if (c.terminateFirst) {
        if (c.processWide)
            EXPECT_EQ(library.TerminateCapabilityQuery(), 1u);
        else
            module->TerminateQuery();
        ASSERT_TRUE(run.callback.WaitForOutcome(std::chrono::seconds(30)));
    }
    // Without a terminate before it, nothing waits for the outcome after this step: the one report
    // must have arrived by the time the call returns.
    if (c.processWide)
        library.UninitCapabilityQuery();
    else
        library.DeleteCapabilityQueryModule(module);
    const auto took = Clock::now() - start;
    // The device time-out is 10 s and destruction may wait twice that; closing the request must
    // not need either.
    EXPECT_LT(took, std::chrono::seconds(10));
    // Terminating and then destroying must not report twice. A stopped query carries the same
    // class and text as one that ran into the time-out.
    EXPECT_EQ(run.callback.ReportCount(), 1u);
    EXPECT_EQ(run.callback.FailedCount(), 1u);
    EXPECT_EQ(run.callback.LastErrorClass(), ip::kQueryOtherFailure);
    EXPECT_EQ(run.callback.LastErrorText(), kReadFailed);
    // The query thread has ended: the request it sent is all the device ever got.
    EXPECT_FALSE(cam.WaitForHeldHttpRequests(2, std::chrono::milliseconds(0)));
    // A held request does not appear in this list, which is why the held count is checked
    // separately above.
    EXPECT_TRUE(cam.Requests(true).empty());
    cam.SetHttpSilent(false);
}

// Left alone, a silent device's request runs into the device time-out (10 s) and the query fails once.
TEST_F(CapabilityQuery, ASilentDeviceFailsOnceAfterItsTimeOut) {
    cam.SetHttpSilent(true);
    QueryRun run;
    ip::IIPCapabilityQuery* module = library.CreateCapabilityQueryModule(&run.callback, 0);
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(module->StartQuery("127.0.0.1", cam.HttpPort(), "root", "camsim", &run.result), 1u);
    // The wait of 60 s leaves ample room beyond the 10 s time-out, so the failure comes from the
    // query itself and not from a stop.
    ASSERT_TRUE(run.callback.WaitForOutcome(std::chrono::seconds(60)));
    library.DeleteCapabilityQueryModule(module);
    EXPECT_EQ(run.callback.ReportCount(), 1u);
    EXPECT_EQ(run.callback.LastErrorClass(), ip::kQueryOtherFailure);
    EXPECT_EQ(run.callback.LastErrorText(), kReadFailed);
    EXPECT_TRUE(cam.Requests(true).empty()) << "no answer was given";
    cam.SetHttpSilent(false);
}

// The two flags in all four combinations: own or process-wide module, with or without a terminate
// first.
const HangCase kHangs[] = {
    {"TerminateThenDelete", false, true},
    {"DeleteAlone", false, false},
    {"TerminateThenUninit", true, true},
    {"UninitAlone", true, false},
};

INSTANTIATE_TEST_SUITE_P(Each, CapabilityQueryHang, ::testing::ValuesIn(kHangs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessarine::test
