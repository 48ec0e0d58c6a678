#include "rtp/rtp_receiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

TEST_F(RtpReceiver, PacketsReachTheUserInArrivalOrder) {
    ASSERT_TRUE(receiver.OpenUnicast(0));
    UdpPeer peer;
    for (uint16_t s : {5, 7, 6})
        ASSERT_TRUE(peer.SendTo(receiver.GetPort(), RtpDatagram(s)));
    ASSERT_TRUE(user.packets.WaitFor(3));
    std::vector<uint16_t> order;
    for (const auto& a : user.packets.Items())
        order.push_back(a.sequence);
    EXPECT_EQ(order, (std::vector<uint16_t>{5, 7, 6}));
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
