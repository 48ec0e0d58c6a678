#include "rtp/rtp_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "support/fake_driver.h"
#include "udp_test_util.h"

namespace velmora {
namespace {

using test::Inbox;
using test::RtpDatagram;
using test::UdpPeer;

struct Arrival {
    uint16_t sequence;
    uint32_t payloadLength;
    uint32_t sourceAddress;
};

struct RecordingUser : IRTPReceiverUser {
    Inbox<Arrival> packets;
    Inbox<int> timeouts;
    std::atomic<bool> closed{false};
    std::atomic<int> afterClose{0};
    void OnRtpPacket(const sockaddr_in& source, const CRTPPacket& packet) override {
        if (closed)
            ++afterClose;
        packets.Push({packet.GetSequenceNumber(), packet.GetPayloadLength(), source.sin_addr.s_addr});
    }
    void OnReceiveTimeout() override { timeouts.Push(1); }
    void OnReceiverClosed() override {}
};

class RtpReceiver : public ::testing::Test {
  protected:
    void SetUp() override { receiver.SetUser(&user); }
    tessarine::test::FakeDriver driver;
    RecordingUser user;
    CRTPReceiver receiver{&driver};
};

std::vector<uint16_t> Sequences(Inbox<Arrival>& packets) {
    std::vector<uint16_t> order;
    for (const auto& a : packets.Items())
        order.push_back(a.sequence);
    return order;
}

TEST_F(RtpReceiver, ALatePacketIsPutBackInItsPlace) {
    ASSERT_TRUE(receiver.OpenUnicast(0));
    UdpPeer peer;
    for (uint16_t s : {1, 3, 2, 4})
        ASSERT_TRUE(peer.SendTo(receiver.GetPort(), RtpDatagram(s)));
    ASSERT_TRUE(user.packets.WaitFor(4));
    EXPECT_EQ(Sequences(user.packets), (std::vector<uint16_t>{1, 2, 3, 4}));
    receiver.Close();
}

TEST_F(RtpReceiver, APacketAfterALossComesWithoutFurtherTraffic) {
    // The held packet is released by the window's deadline, not by the next arrival.
    ASSERT_TRUE(receiver.OpenUnicast(0));
    UdpPeer peer;
    for (uint16_t s : {1, 3})
        ASSERT_TRUE(peer.SendTo(receiver.GetPort(), RtpDatagram(s)));
    ASSERT_TRUE(user.packets.WaitFor(2, std::chrono::milliseconds(900)));
    EXPECT_EQ(Sequences(user.packets), (std::vector<uint16_t>{1, 3}));
    receiver.Close();
}

TEST_F(RtpReceiver, DatagramsThatAreNotRtpAreDropped) {
    ASSERT_TRUE(receiver.OpenUnicast(0));
    UdpPeer peer;
    std::vector<uint8_t> headerOnly = RtpDatagram(1, 0);
    std::vector<uint8_t> version1 = RtpDatagram(2);
    version1[0] = 0x40;
    ASSERT_TRUE(peer.SendTo(receiver.GetPort(), headerOnly));
    ASSERT_TRUE(peer.SendTo(receiver.GetPort(), version1));
    ASSERT_TRUE(peer.SendTo(receiver.GetPort(), RtpDatagram(3, 1)));
    ASSERT_TRUE(user.packets.WaitFor(1));
    const auto items = user.packets.Items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].sequence, 3);
    EXPECT_EQ(items[0].payloadLength, 1u);
    receiver.Close();
}

TEST_F(RtpReceiver, PacketsFromAnyAddressAreDeliveredWithTheirSource) {
    ASSERT_TRUE(receiver.OpenUnicast(0));
    const uint32_t other = inet_addr("127.0.0.2");
    UdpPeer stranger(other);
    ASSERT_TRUE(stranger.SendTo(receiver.GetPort(), RtpDatagram(1)));
    ASSERT_TRUE(user.packets.WaitFor(1));
    EXPECT_EQ(user.packets.Items()[0].sourceAddress, other);
    receiver.Close();
}

TEST_F(RtpReceiver, DatagramsUpTo1536BytesFitTheBuffer) {
    ASSERT_TRUE(receiver.OpenUnicast(0));
    UdpPeer peer;
    ASSERT_TRUE(peer.SendTo(receiver.GetPort(), RtpDatagram(1, 1536 - 12)));
    ASSERT_TRUE(user.packets.WaitFor(1));
    EXPECT_EQ(user.packets.Items()[0].payloadLength, 1536u - 12);
    receiver.Close();
}

TEST_F(RtpReceiver, NoPacketAfterClose) {
    // A slow user keeps packets in the queue while the receiver closes.
    struct Slow : RecordingUser {
        void OnRtpPacket(const sockaddr_in& s, const CRTPPacket& p) override {
            RecordingUser::OnRtpPacket(s, p);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } slow;
    receiver.SetUser(&slow);
    ASSERT_TRUE(receiver.OpenUnicast(0));
    const uint16_t port = receiver.GetPort();
    UdpPeer peer;
    for (uint16_t s = 0; s < 50; ++s)
        ASSERT_TRUE(peer.SendTo(port, RtpDatagram(s)));
    ASSERT_TRUE(slow.packets.WaitFor(1));
    receiver.Close();
    slow.closed = true;
    for (uint16_t s = 50; s < 60; ++s)
        peer.SendTo(port, RtpDatagram(s));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(slow.afterClose, 0);
    EXPECT_LT(slow.packets.Size(), 50u);
}

TEST_F(RtpReceiver, AStalledUserLosesTheOldestPacketsAndThenGetsTheNewOnes) {
    // A host blocked in a frame call: the queue stops at its bound instead of growing.
    struct Stalled : RecordingUser {
        std::mutex mutex;
        std::condition_variable changed;
        bool release = false;
        bool first = true;
        void OnRtpPacket(const sockaddr_in& s, const CRTPPacket& p) override {
            RecordingUser::OnRtpPacket(s, p);
            std::unique_lock lock(mutex);
            if (std::exchange(first, false))
                changed.wait(lock, [&] { return release; });
        }
    } stalled;
    receiver.SetUser(&stalled);
    ASSERT_TRUE(receiver.OpenUnicast(0));
    UdpPeer peer;
    const uint16_t port = receiver.GetPort();
    constexpr uint16_t kSent = 7000;
    for (uint16_t s = 0; s < kSent; ++s) {
        ASSERT_TRUE(peer.SendTo(port, RtpDatagram(s, 100)));
        if (s % 64 == 63)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the UDP thread keeps up
    }
    for (int i = 0; i < 200 && receiver.GetDroppedCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(receiver.GetDroppedCount(), 0u);
    {
        std::lock_guard lock(stalled.mutex);
        stalled.release = true;
    }
    stalled.changed.notify_all();

    // After the stall: packets sent now reach the user.
    for (uint16_t s = kSent; s < kSent + 10; ++s)
        ASSERT_TRUE(peer.SendTo(port, RtpDatagram(s)));
    ASSERT_TRUE(stalled.packets.WaitFor(1));
    for (int i = 0; i < 500 && Sequences(stalled.packets).back() != kSent + 9; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<uint16_t> got = Sequences(stalled.packets);
    ASSERT_EQ(got.back(), kSent + 9);
    // What waited was bounded: the queue plus the one hand-over taken before the stall.
    EXPECT_LE(got.size(), 2 * CRTPReceiver::kMaxQueued + 10);
    EXPECT_LE(got.size() + receiver.GetDroppedCount(), size_t{kSent} + 10);
    // The newest packets survived, in order: the oldest waiting ones were dropped.
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    EXPECT_NE(std::find(got.begin(), got.end(), kSent - 1), got.end());
    receiver.Close();

    const auto records = driver.Records();
    const auto has = [&](const char* text) {
        return std::any_of(records.begin(), records.end(), [&](const auto& r) {
            return r.level == kLogTrace && r.text.find(text) != std::string::npos;
        });
    };
    EXPECT_TRUE(has("dropping the oldest"));
    EXPECT_TRUE(has("packets dropped at the queue limit"));
}

TEST_F(RtpReceiver, ReportsTwoSecondsWithoutData) {
    ASSERT_TRUE(receiver.OpenUnicast(0));
    EXPECT_TRUE(user.timeouts.WaitFor(1));
    receiver.Close();
}

TEST_F(RtpReceiver, PortInUseFailsAndCanBeRetried) {
    UdpPeer taken(htonl(INADDR_ANY));
    EXPECT_FALSE(receiver.OpenUnicast(taken.Port()));
    EXPECT_FALSE(receiver.IsThreadRunning());
    EXPECT_EQ(receiver.GetPort(), 0);
    ASSERT_TRUE(receiver.OpenUnicast(0));
    UdpPeer peer;
    ASSERT_TRUE(peer.SendTo(receiver.GetPort(), RtpDatagram(1)));
    EXPECT_TRUE(user.packets.WaitFor(1));
    receiver.Close();
}

}  // namespace
}  // namespace velmora
