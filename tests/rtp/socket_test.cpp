/*
 * Exercises CSocket and the free functions beside it against real kernel sockets on the loopback
 * address. TCP tests pair a Listener with a client: the kernel completes the handshake for a
 * queued connection, so a client can connect before accept is called. Failures are judged by
 * passing LastError() through ClassifySocketError, whose errno mapping has a table of its own.
 * Tests of blocked calls run the call on a second thread with a 60 s limit and release it from the
 * test thread, so a prompt return can come only from the shutdown.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

// Network byte order, so it compares directly with sin_addr.s_addr and inet_addr results.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// A listening TCP socket on a free loopback port.
struct Listener {
    CSocket socket;
    uint16_t port = 0;
    explicit Listener(int backlog = 8) {
        // EXPECT, because the fatal ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(socket.CreateTcp());
        EXPECT_TRUE(socket.Bind(kLoopback, 0));
        EXPECT_EQ(::listen(socket.Handle(), backlog), 0);
        // Bound to port 0, so the kernel picks the port and it is known only after Bind.
        port = socket.GetLocalPort();
    }
};

uint16_t UnusedPort() {
    CSocket probe;
    probe.CreateTcp();
    probe.Bind(kLoopback, 0);
    return probe.GetLocalPort();  // closed again when probe goes
}

TEST(Socket, ErrorClassesMapFromErrno) {
    struct {
        int error;
        SocketErrorClass expected;
    } cases[] = {
        {0, SocketErrorClass::kNone},
        {EAGAIN, SocketErrorClass::kWouldBlock},
        {EINPROGRESS, SocketErrorClass::kWouldBlock},
        {ETIMEDOUT, SocketErrorClass::kTimedOut},
        {EINTR, SocketErrorClass::kInterrupted},
        {EFAULT, SocketErrorClass::kFault},
        {ENETDOWN, SocketErrorClass::kNetworkDown},
        {ENOTSOCK, SocketErrorClass::kNotInitialised},
        {EBADF, SocketErrorClass::kInvalidArgument},
        {EINVAL, SocketErrorClass::kInvalidArgument},
        {ECONNREFUSED, SocketErrorClass::kRefused},
        {EMSGSIZE, SocketErrorClass::kOther},
    };
    // The errno value is printed on a mismatch, as the rows have no names.
    for (const auto& c : cases)
        EXPECT_EQ(ClassifySocketError(c.error), c.expected) << c.error;
}

TEST(Socket, StartupIsCounted) {
    // Counts are compared with the value found here, so the test does not depend on who else holds
    // a startup.
    const unsigned before = SocketStartupCount();
    EXPECT_TRUE(SocketStartup());
    EXPECT_TRUE(SocketStartup());
    EXPECT_EQ(SocketStartupCount(), before + 2);
    SocketCleanup();
    SocketCleanup();
    EXPECT_EQ(SocketStartupCount(), before);
}

TEST(Socket, ConnectsToAListeningPeer) {
    Listener listener;
    CSocket client;
    ASSERT_TRUE(client.CreateTcp());
    ASSERT_TRUE(client.Connect(kLoopback, listener.port, 1000));
    // Blocking again after the connect.
    int accepted = ::accept(listener.socket.Handle(), nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    ASSERT_EQ(::send(accepted, "hi", 2, 0), 2);
    char buffer[8];
    // Returns what has arrived, 2 bytes, without waiting to fill all 8.
    EXPECT_EQ(client.Receive(buffer, sizeof buffer), 2);
    ::close(accepted);
}

TEST(Socket, RefusedConnectFailsAtOnce) {
    CSocket client;
    ASSERT_TRUE(client.CreateTcp());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Connect(kLoopback, UnusedPort(), 30000));
    EXPECT_EQ(ClassifySocketError(client.LastError()), SocketErrorClass::kRefused);
    // Far less than the 30 s of rounds: the refusal is read from the pending error.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Socket, ConnectTimeOutBelowOneRoundFails) {
    Listener listener;
    CSocket client;
    ASSERT_TRUE(client.CreateTcp());
    // The peer is listening, so only the limit can cause this failure: 99 ms does not pay for a
    // single round.
    EXPECT_FALSE(client.Connect(kLoopback, listener.port, 99));
}

TEST(Socket, ConnectGivesUpWhenTheRoundsAreUsedUp) {
    // A listener whose accept queue is full drops further handshakes, so the connect hangs.
    Listener listener(0);
    // Linux still queues one connection at backlog 0. The filler takes that place and keeps it,
    // since nobody accepts.
    CSocket filler;
    ASSERT_TRUE(filler.CreateTcp());
    ASSERT_TRUE(filler.Connect(kLoopback, listener.port, 5000));
    CSocket client;
    ASSERT_TRUE(client.CreateTcp());
    EXPECT_FALSE(client.Connect(kLoopback, listener.port, 300));
    EXPECT_EQ(ClassifySocketError(client.LastError()), SocketErrorClass::kTimedOut);
}

TEST(Socket, ReceiveTimesOut) {
    Listener listener;
    CSocket client;
    ASSERT_TRUE(client.CreateTcp());
    // Set before Connect, so the test also shows that connecting leaves the limit in force.
    ASSERT_TRUE(client.SetReceiveTimeout(200));
    ASSERT_TRUE(client.Connect(kLoopback, listener.port, 1000));
    char buffer[8];
    EXPECT_EQ(client.Receive(buffer, sizeof buffer), -1);
    EXPECT_EQ(ClassifySocketError(client.LastError()), SocketErrorClass::kTimedOut);
}

TEST(Socket, ShutdownReleasesABlockedTcpReceive) {
    Listener listener;
    CSocket client;
    ASSERT_TRUE(client.CreateTcp());
    ASSERT_TRUE(client.SetReceiveTimeout(60000));
    ASSERT_TRUE(client.Connect(kLoopback, listener.port, 1000));
    // launch::async is required: a deferred task would not start until get(), and wait_for would
    // report deferred instead of timeout.
    auto receive = std::async(std::launch::async, [&] {
        char buffer[8];
        return client.Receive(buffer, sizeof buffer);
    });
    // Still waiting after 200 ms, so the receive is taken to be blocked before the shutdown comes.
    EXPECT_EQ(receive.wait_for(200ms), std::future_status::timeout);
    ASSERT_TRUE(client.ShutdownReceive());
    ASSERT_EQ(receive.wait_for(10s), std::future_status::ready);
    // 0 is the end of the stream, distinct from the -1 of a timeout.
    EXPECT_EQ(receive.get(), 0);
    // The send side still works after the receive side was shut down.
    EXPECT_EQ(client.Send("x", 1), 1);
}

TEST(Socket, ShutdownReleasesABlockedUdpWait) {
    CSocket udp;
    ASSERT_TRUE(udp.CreateUdp());
    ASSERT_TRUE(udp.Bind(kLoopback, 0));
    auto wait = std::async(std::launch::async, [&] { return udp.WaitReadable(60000); });
    EXPECT_EQ(wait.wait_for(200ms), std::future_status::timeout);
    ASSERT_TRUE(udp.Shutdown());
    ASSERT_EQ(wait.wait_for(10s), std::future_status::ready);
    // Either readiness or an error will do; only running into the time limit is wrong.
    EXPECT_NE(wait.get(), WaitResult::kTimeout);
}

TEST(Socket, OversizedDatagramIsReportedTruncated) {
    CSocket receiver, sender;
    ASSERT_TRUE(receiver.CreateUdp());
    ASSERT_TRUE(receiver.Bind(kLoopback, 0));
    ASSERT_TRUE(sender.CreateUdp());
    const sockaddr_in to = MakeSocketAddress(kLoopback, receiver.GetLocalPort());
    char big[100] = {}, small[10];
    ASSERT_EQ(sender.SendTo(to, big, sizeof big), 100);
    ASSERT_EQ(receiver.WaitReadable(5000), WaitResult::kReady);
    bool truncated = false;
    sockaddr_in from{};
    // The count is what was stored, 10 bytes, not the 100 that were sent; the flag alone tells of
    // the loss.
    EXPECT_EQ(receiver.ReceiveFrom(small, sizeof small, &from, &truncated), 10);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(from.sin_addr.s_addr, kLoopback);
}

TEST(Socket, ParsesDottedAddressesOnly) {
    uint32_t address = 0;
    EXPECT_TRUE(ParseIPv4("239.1.1.1", address));
    EXPECT_EQ(address, inet_addr("239.1.1.1"));
    // No name lookup takes place, so even a resolvable host name is refused.
    EXPECT_FALSE(ParseIPv4("localhost", address));
    EXPECT_FALSE(ParseIPv4("", address));
    EXPECT_FALSE(ParseIPv4(nullptr, address));
}

}  // namespace
}  // namespace velmora::platform
