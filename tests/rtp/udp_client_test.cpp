#include "rtp/udp_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/fake_driver.h"
#include "support/network_namespace.h"
#include "udp_test_util.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::Inbox;
using test::kLoopback;
using test::UdpPeer;

// Owns a copy of the bytes, so a record stays valid whatever the client does with its receive
// buffer after the callback.
struct Datagram {
    std::vector<uint8_t> bytes;
    sockaddr_in source;
};

// The pushed 1 is only a mark; tests count entries. The object must outlive the open client that
// was given its address.
struct RecordingUser : IRTPClientUser {
    Inbox<Datagram> data;
    Inbox<int> timeouts;
    Inbox<int> closed;
    void OnData(IRTPClient*, const sockaddr_in& source, const uint8_t* bytes, size_t length) override {
        data.Push({std::vector<uint8_t>(bytes, bytes + length), source});
    }
    void OnTimeout(IRTPClient*) override { timeouts.Push(1); }
    void OnClosed(IRTPClient*) override { closed.Push(1); }
};

class UdpClient : public ::testing::Test {
  protected:
    tessarine::test::FakeDriver driver;
    RecordingUser user;
    // Declared last, so it is destroyed first, while the driver it points to and the user still
    // exist.
    CUDPClient client{&driver};
};

TEST_F(UdpClient, DeliversDatagramsWithTheirSource) {
    ASSERT_TRUE(client.OpenUnicast(&user, 0));
    ASSERT_NE(client.GetPort(), 0);
    UdpPeer peer;
    ASSERT_TRUE(peer.SendTo(client.GetPort(), {1, 2, 3}));
    ASSERT_TRUE(user.data.WaitFor(1));
    const Datagram d = user.data.Items()[0];
    EXPECT_EQ(d.bytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(d.source.sin_addr.s_addr, kLoopback);
    // sin_port is in network byte order while Port() is in host order, hence the ntohs.
    EXPECT_EQ(ntohs(d.source.sin_port), peer.Port());
    EXPECT_TRUE(client.Close());
}

TEST_F(UdpClient, PortInUseFailsWithoutAThread) {
    // Bound to the wildcard address, so the port is taken on every local IPv4 address.
    UdpPeer taken(htonl(INADDR_ANY));
    EXPECT_FALSE(client.OpenUnicast(&user, taken.Port()));
    EXPECT_FALSE(client.IsThreadRunning());
}

TEST_F(UdpClient, OversizedDatagramIsLostAndTheBufferGrows) {
    ASSERT_TRUE(client.OpenUnicast(&user, 0));
    EXPECT_EQ(client.GetBufferSize(), 8192u);
    UdpPeer peer;
    const std::vector<uint8_t> big(9000, 0x55), small{7};
    ASSERT_TRUE(peer.SendTo(client.GetPort(), big));
    ASSERT_TRUE(peer.SendTo(client.GetPort(), small));  // marks that the big one was handled
    ASSERT_TRUE(user.data.WaitFor(1));
    EXPECT_EQ(user.data.Items()[0].bytes, small);
    // One lost datagram grows the buffer by one step: 8192 + 1024 = 9216, enough for the 9000
    // bytes sent again below.
    EXPECT_EQ(client.GetBufferSize(), 8192u + 1024);
    ASSERT_TRUE(peer.SendTo(client.GetPort(), big));
    ASSERT_TRUE(user.data.WaitFor(2));
    EXPECT_EQ(user.data.Items()[1].bytes.size(), 9000u);
    client.Close();
}

TEST_F(UdpClient, ReportsEachWaitTimeOut) {
    client.SetWaitTimeout(100);
    ASSERT_TRUE(client.OpenUnicast(&user, 0));
    // Three reports from one open show that the thread goes on waiting after a timeout.
    EXPECT_TRUE(user.timeouts.WaitFor(3));
    EXPECT_TRUE(user.data.Items().empty());
    client.Close();
}

TEST_F(UdpClient, CloseReleasesTheWaitingThreadAtOnceAndReportsClosedOnce) {
    client.SetWaitTimeout(60000);
    ASSERT_TRUE(client.OpenUnicast(&user, 0));
    // Closing on a second thread lets the test put a limit on it.
    auto closing = std::async(std::launch::async, [&] { return client.Close(); });
    // Far below the 60 s wait: the close wakes the wait instead of waiting it out.
    ASSERT_EQ(closing.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(closing.get());
    // Read without waiting: OnClosed has been delivered by the time Close returns.
    EXPECT_EQ(user.closed.Size(), 1u);
    // The wake-up by Close must not be passed on as a timeout.
    EXPECT_TRUE(user.timeouts.Items().empty());
    EXPECT_FALSE(client.IsThreadRunning());
}

TEST_F(UdpClient, CanBeOpenedAgainAfterClose) {
    ASSERT_TRUE(client.OpenUnicast(&user, 0));
    EXPECT_FALSE(client.OpenUnicast(&user, 0));  // already open
    client.Close();
    ASSERT_TRUE(client.OpenUnicast(&user, 0));
    UdpPeer peer;
    ASSERT_TRUE(peer.SendTo(client.GetPort(), {9}));
    EXPECT_TRUE(user.data.WaitFor(1));
    client.Close();
    // Two successful opens give two reports; the refused open in between adds none.
    EXPECT_EQ(user.closed.Size(), 2u);
}

// Camera-like traffic: bursts of datagrams microseconds apart, a few milliseconds between bursts.
// The thread reads the rest of a burst after short pauses; nothing may be lost or reordered.
TEST_F(UdpClient, BurstsArriveWholeAndInOrder) {
    ASSERT_TRUE(client.OpenUnicast(&user, 0));
    UdpPeer peer;
    constexpr int kBursts = 20, kPerBurst = 12;
    for (int b = 0; b < kBursts; ++b) {
        // Payloads number the datagrams. With 20 x 12 = 240 of them the highest is 19 * 12 + 11 =
        // 239, below 251, so no value repeats and a lost or swapped datagram shows up.
        for (int i = 0; i < kPerBurst; ++i)
            ASSERT_TRUE(peer.SendTo(client.GetPort(), {static_cast<uint8_t>((b * kPerBurst + i) % 251), 0}));
        std::this_thread::sleep_for(3ms);
    }
    ASSERT_TRUE(user.data.WaitFor(kBursts * kPerBurst));
    const std::vector<Datagram> got = user.data.Items();
    // More than 240 would mean that a datagram was delivered twice.
    ASSERT_EQ(got.size(), size_t{kBursts * kPerBurst});
    for (int i = 0; i < kBursts * kPerBurst; ++i)
        ASSERT_EQ(got[i].bytes[0], i % 251) << i;
    EXPECT_TRUE(client.Close());
}

// A peer that never stops sending keeps the thread in its burst pauses; Close still ends it at once.
TEST_F(UdpClient, CloseIsPromptWhileAPeerKeepsSending) {
    ASSERT_TRUE(client.OpenUnicast(&user, 0));
    std::atomic<bool> sending{true};
    // The port is copied when the lambda is made, so the sending thread never touches the client.
    std::thread sender([&, port = client.GetPort()] {
        UdpPeer peer;
        while (sending.load())
            for (int i = 0; i < 8; ++i)
                peer.SendTo(port, {1, 2, 3, 4});
    });
    // Ensures that traffic is really flowing when Close is called.
    ASSERT_TRUE(user.data.WaitFor(100));
    EXPECT_TRUE(client.Close());  // true: the thread ended within its limit
    const size_t afterClose = user.data.Size();
    std::this_thread::sleep_for(20ms);
    // The sender is still running here, so an unchanged count shows that no callback follows
    // Close.
    EXPECT_EQ(user.data.Size(), afterClose);
    sending = false;
    sender.join();
}

TEST_F(UdpClient, SendToReachesThePeer) {
    ASSERT_TRUE(client.OpenUnicast(&user, 0));
    UdpPeer peer;
    const sockaddr_in to = platform::MakeSocketAddress(kLoopback, peer.Port());
    const uint8_t bytes[] = {4, 5, 6};
    // A length of zero succeeds without sending: the first datagram the peer gets below is {4, 5,
    // 6}, not an empty one.
    EXPECT_TRUE(client.SendTo(to, bytes, 0));
    ASSERT_TRUE(client.SendTo(to, bytes, sizeof bytes));
    std::vector<uint8_t> got;
    sockaddr_in from{};
    ASSERT_TRUE(peer.Receive(got, 10000, &from));
    EXPECT_EQ(got, (std::vector<uint8_t>{4, 5, 6}));
    // Sending uses the receiving socket, so the peer sees the client's own port and can answer to
    // it.
    EXPECT_EQ(ntohs(from.sin_port), client.GetPort());
    client.Close();
    EXPECT_FALSE(client.SendTo(to, bytes, sizeof bytes));
}

TEST_F(UdpClient, MulticastNeedsADottedGroup) {
    EXPECT_FALSE(client.OpenMulticast(&user, "localhost", 0));
    // Three parts are not enough here, although inet_addr would accept such a short form.
    EXPECT_FALSE(client.OpenMulticast(&user, "239.1.1", 0));
    EXPECT_FALSE(client.IsThreadRunning());
}

TEST_F(UdpClient, ExceptionsFromTheUserAreDropped) {
    struct Throwing : RecordingUser {
        void OnData(IRTPClient* c, const sockaddr_in& s, const uint8_t* b, size_t n) override {
            // Recorded before the throw, so the second entry proves that the thread survived the
            // first exception.
            RecordingUser::OnData(c, s, b, n);
            throw std::runtime_error("user");
        }
    } throwing;
    ASSERT_TRUE(client.OpenUnicast(&throwing, 0));
    UdpPeer peer;
    ASSERT_TRUE(peer.SendTo(client.GetPort(), {1}));
    ASSERT_TRUE(peer.SendTo(client.GetPort(), {2}));
    EXPECT_TRUE(throwing.data.WaitFor(2));
    // Needed before the end of the test: `throwing` is a local and goes before the fixture's
    // client does.
    client.Close();
}

// A user blocked in OnDataEnd (a host blocked downstream): with a take-over delay the second
// thread goes on reading, so what arrives meanwhile reaches OnData at once and in order.
TEST_F(UdpClient, ASecondThreadReadsWhileTheUserIsBlocked) {
    struct Blocking : RecordingUser {
        std::atomic<bool> release{false};
        std::atomic<int> ends{0};
        std::atomic<int> blockedEnds{0};
        int32_t OnDataEnd(IRTPClient*) override {
            if (ends++ == 0) {
                ++blockedEnds;
                while (!release)
                    std::this_thread::sleep_for(1ms);
                --blockedEnds;
            }
            return -1;
        }
    } blocking;
    client.SetTakeOverDelay(20);
    ASSERT_TRUE(client.OpenUnicast(&blocking, 0));
    UdpPeer peer;
    ASSERT_TRUE(peer.SendTo(client.GetPort(), {0}));
    ASSERT_TRUE(blocking.data.WaitFor(1));
    for (uint8_t i = 1; i <= 50; ++i) {
        ASSERT_TRUE(peer.SendTo(client.GetPort(), {i}));
        if (i % 10 == 0)
            std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(blocking.data.WaitFor(51));
    EXPECT_EQ(blocking.blockedEnds, 1);  // all of it came while the first call was still blocked
    const std::vector<Datagram> got = blocking.data.Items();
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i].bytes[0], i);
    blocking.release = true;
    // Both threads go on taking turns after the user returned.
    ASSERT_TRUE(peer.SendTo(client.GetPort(), {51}));
    ASSERT_TRUE(blocking.data.WaitFor(52));
    EXPECT_TRUE(client.Close());
    EXPECT_FALSE(client.IsThreadRunning());
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Inside a namespace of its own: a client that joins 239.1.1.1 receives what is sent to the
// group from 127.0.0.1, and the group is left on close.
TEST(UdpClientMulticast, JoinsTheGroupAndReceivesFromIt) {
    // The body reports by number: 0 is success, and each other value names the step that failed.
    TESSARINE_IN_PRIVATE_NETWORK([] {
        tessarine::test::FakeDriver driver;
        RecordingUser user;
        CUDPClient client(&driver);
        if (!client.OpenMulticast(&user, "239.1.1.1", 0))
            return 2;
        UdpPeer sender(test::kLoopback);  // bound to 127.0.0.1, so the source is the device's address
        const uint32_t group = inet_addr("239.1.1.1");
        // Addressed to the group, not to the client; it arrives only if the client has joined.
        if (!sender.SendTo(client.GetPort(), {1, 2}, group))
            return 3;
        if (!user.data.WaitFor(1))
            return 4;
        const Datagram d = user.data.Items()[0];
        if (d.bytes != std::vector<uint8_t>{1, 2} || d.source.sin_addr.s_addr != test::kLoopback)
            return 5;
        // A second client can share the group port (address reuse).
        RecordingUser second;
        CUDPClient other(&driver);
        if (!other.OpenMulticast(&second, "239.1.1.1", client.GetPort()))
            return 6;
        other.Close();
        if (!client.Close())
            return 7;
        // Still one report for the first user: closing the second client on the same port did not
        // count against it.
        return user.closed.Size() == 1 ? 0 : 8;
    });
}

}  // namespace
}  // namespace velmora
