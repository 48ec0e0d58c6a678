#include "rtp/rtp_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "media/h264_rtp_media_parser.h"
#include "media/media_test_util.h"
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

// Records before anything else can delay the callback, so derived users that sleep or block have
// already reported the packet. A test sets `closed` once Close() has returned; a packet callback
// that starts later shows up in `afterClose`. Both are atomic because the test thread and the
// callback share them.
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

// The receiver is declared last and so destroyed first, while the user and driver it was given
// still exist.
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
    // Port 0 lets the system pick a free port, which GetPort() then tells the peer.
    ASSERT_TRUE(receiver.OpenUnicast(0));
    UdpPeer peer;
    // Packet 1 sets the starting point, 3 has to wait for the missing 2, and the arrival of 2 lets
    // both go ahead of 4.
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
    // Nothing follows packet 3, so only the passing of time can release it. The window cases use a
    // 30 ms deadline; 900 ms leaves room for a busy machine.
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
    // Both bad datagrams go out ahead of the good one. When packet 3 is the single item in the
    // inbox, they have been dropped rather than merely being late.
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
    // Both sides are in network byte order, so they compare without conversion.
    EXPECT_EQ(user.packets.Items()[0].sourceAddress, other);
    receiver.Close();
}

TEST_F(RtpReceiver, DatagramsUpTo1536BytesFitTheBuffer) {
    ASSERT_TRUE(receiver.OpenUnicast(0));
    UdpPeer peer;
    // The fixed header takes 12 bytes, which leaves 1524 bytes of payload in a datagram of 1536.
    ASSERT_TRUE(peer.SendTo(receiver.GetPort(), RtpDatagram(1, 1536 - 12)));
    ASSERT_TRUE(user.packets.WaitFor(1));
    EXPECT_EQ(user.packets.Items()[0].payloadLength, 1536u - 12);
    receiver.Close();
}

TEST_F(RtpReceiver, NoPacketAfterClose) {
    // A slow user keeps packets in the queue while the receiver closes.
    struct Slow : RecordingUser {
        // At 20 ms a packet, 50 packets would take a full second, so closing after the first one
        // finds others still waiting.
        void OnRtpPacket(const sockaddr_in& s, const CRTPPacket& p) override {
            RecordingUser::OnRtpPacket(s, p);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } slow;
    receiver.SetUser(&slow);
    ASSERT_TRUE(receiver.OpenUnicast(0));
    // Kept in a variable because the test sends to the same port again after Close().
    const uint16_t port = receiver.GetPort();
    UdpPeer peer;
    for (uint16_t s = 0; s < 50; ++s)
        ASSERT_TRUE(peer.SendTo(port, RtpDatagram(s)));
    ASSERT_TRUE(slow.packets.WaitFor(1));
    receiver.Close();
    // Set only after Close() has returned: a callback still running during Close() is allowed, one
    // that starts afterwards is not.
    slow.closed = true;
    // The results are not checked, since nothing needs to be listening on the port any more.
    for (uint16_t s = 50; s < 60; ++s)
        peer.SendTo(port, RtpDatagram(s));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(slow.afterClose, 0);
    // Fewer than 50 shows that Close() discards what is waiting instead of delivering it first.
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
            // Only the first call blocks. The wait gives up the mutex, so the test can set
            // `release`, and the predicate keeps the call from sleeping on if `release` was set
            // before it got here.
            if (std::exchange(first, false))
                changed.wait(lock, [&] { return release; });
        }
    } stalled;
    receiver.SetUser(&stalled);
    ASSERT_TRUE(receiver.OpenUnicast(0));
    UdpPeer peer;
    const uint16_t port = receiver.GetPort();
    // Has to exceed what the receiver can hold, and stay below 65536 so that the numbers do not
    // wrap and the sorted check further down means arrival order.
    constexpr uint16_t kSent = 7000;
    for (uint16_t s = 0; s < kSent; ++s) {
        ASSERT_TRUE(peer.SendTo(port, RtpDatagram(s, 100)));
        if (s % 64 == 63)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the UDP thread keeps up
    }
    // Polls for up to 2 seconds, as the drop counter has no event to wait on.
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
    // Sequences(...).back() in the loop below needs at least one entry.
    ASSERT_TRUE(stalled.packets.WaitFor(1));
    for (int i = 0; i < 500 && Sequences(stalled.packets).back() != kSent + 9; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<uint16_t> got = Sequences(stalled.packets);
    ASSERT_EQ(got.back(), kSent + 9);
    // What waited was bounded: the queue plus the one hand-over taken before the stall.
    EXPECT_LE(got.size(), 2 * CRTPReceiver::kMaxQueued + 10);
    // An upper bound and not an equality: UDP may lose datagrams in the socket, and those are
    // neither delivered nor counted as dropped.
    EXPECT_LE(got.size() + receiver.GetDroppedCount(), size_t{kSent} + 10);
    // The newest packets survived, in order: the oldest waiting ones were dropped.
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    // 6999 was the last packet sent during the stall, so it must not be among the dropped ones.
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

// A host that blocks in a frame call while a real H.264 stream keeps coming: after it returns,
// frames come again from the next key frame, and what waited meanwhile was bounded.
TEST(RtpReceiverStall, FramesResumeAtAKeyFrameAfterTheHostReturns) {
    // One condition variable works in both directions: each frame wakes the test, which waits for
    // the first one, and the test wakes the blocked first call through `release`. The wait frees
    // the mutex, so the test can look at `keyFrames` meanwhile.
    struct StallingClient : tessarine::test::RecordingClient {
        std::mutex mutex;
        std::condition_variable changed;
        bool release = false;
        std::vector<bool> keyFrames;  // per frame: whether it is a key frame
        bool OnFrame(ipcapture::IVideoFrame* frame) override {
            std::unique_lock lock(mutex);
            keyFrames.push_back(frame->GetCodec() == ipcapture::kCodecH264Key);
            changed.notify_all();
            if (keyFrames.size() == 1)
                changed.wait(lock, [&] { return release; });
            return true;
        }
        size_t Count() {
            std::lock_guard lock(mutex);
            return keyFrames.size();
        }
    };
    // Feeds the depacketizer and notes how many frames had come when the first gap reached it.
    struct Feeding : IRTPReceiverUser {
        CRTPMediaParser* parser = nullptr;
        StallingClient* client = nullptr;
        int last = -1;
        size_t framesBeforeGap = SIZE_MAX;
        void OnRtpPacket(const sockaddr_in&, const CRTPPacket& packet) override {
            const uint16_t s = packet.GetSequenceNumber();
            // `last` is -1 until a packet has come, and SIZE_MAX means no gap yet, so only the
            // first gap is noted. The cast makes 0 the successor of 65535. Counting before
            // ProcessPacket() makes the result the index of the first frame delivered from the gap
            // on.
            if (last >= 0 && s != static_cast<uint16_t>(last + 1) && framesBeforeGap == SIZE_MAX)
                framesBeforeGap = client->Count();
            last = s;
            parser->ProcessPacket(packet);
        }
        void OnReceiveTimeout() override {}
        void OnReceiverClosed() override {}
    } feeding;

    tessarine::test::ParserHarness<CH264RTPMediaParser> h;
    StallingClient client;
    h.parser->SetClient(&client);
    feeding.parser = h.parser.get();
    feeding.client = &client;
    CRTPReceiver receiver(&h.driver);
    receiver.SetUser(&feeding);
    ASSERT_TRUE(receiver.OpenUnicast(0));

    // The capture, repeated with running sequence numbers and time stamps.
    const auto capture = tessarine::test::ReadCapture("h264/inband_baseline.gst.rtp");
    ASSERT_FALSE(capture.empty());
    UdpPeer peer;
    uint16_t sequence = 1000;
    // Bytes 2 and 3 hold the sequence number and bytes 4 to 7 the time stamp, both big-endian. The
    // number runs on across repetitions, so a repeat does not look like old packets. Each
    // repetition moves the time stamps by 90000, one second of the 90 kHz video clock: repetition
    // 2 adds 180000.
    const auto sendRepetition = [&](uint32_t repetition) {
        for (const auto& original : capture) {
            auto d = original;
            d[2] = static_cast<uint8_t>(sequence >> 8);
            d[3] = static_cast<uint8_t>(sequence);
            ++sequence;
            const uint32_t ts = (uint32_t{d[4]} << 24 | uint32_t{d[5]} << 16 | uint32_t{d[6]} << 8 | d[7]) +
                                repetition * 90000;
            for (int i = 0; i < 4; ++i)
                d[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
            ASSERT_TRUE(peer.SendTo(receiver.GetPort(), d));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the UDP thread keeps up
    };
    // Well over the queue bound while the host is blocked in its first frame call.
    const uint32_t repetitions = 3 * CRTPReceiver::kMaxQueued / capture.size() + 2;
    // Sent alone, so that the client is known to be blocked in its first frame before the flood
    // starts.
    sendRepetition(0);
    {
        std::unique_lock lock(client.mutex);
        ASSERT_TRUE(client.changed.wait_for(lock, std::chrono::seconds(10),
                                            [&] { return !client.keyFrames.empty(); }));
    }
    // These are 3 * kMaxQueued / capture.size() + 1 rounds; the extra one makes up for the
    // division rounding down, so more than 3 * kMaxQueued packets are sent against the blocked
    // client.
    for (uint32_t r = 1; r < repetitions; ++r)
        sendRepetition(r);
    for (int i = 0; i < 200 && receiver.GetDroppedCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(receiver.GetDroppedCount(), 0u);
    {
        std::lock_guard lock(client.mutex);
        client.release = true;
    }
    client.changed.notify_all();

    // One more repetition after the host returned: all of its frames arrive.
    const size_t framesPerRepetition = static_cast<size_t>(
        std::count_if(capture.begin(), capture.end(), [](const auto& d) { return (d[1] & 0x80) != 0; }));
    // `framesPerRepetition` counts the packets with the marker bit, which is set on the last
    // packet of an H.264 access unit.
    sendRepetition(repetitions);
    {
        std::unique_lock lock(client.mutex);
        // The result is not used here; the size check after Close() decides.
        client.changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return client.keyFrames.size() >= 1 + framesPerRepetition; });
    }
    receiver.Close();
    // `keyFrames` is read without the mutex from here on, which relies on no callback running
    // after Close().
    ASSERT_GE(client.keyFrames.size(), 1 + framesPerRepetition);
    // The first frame after the gap is a key frame: nothing broken reached the host.
    ASSERT_LT(feeding.framesBeforeGap, client.keyFrames.size());
    EXPECT_TRUE(client.keyFrames[feeding.framesBeforeGap]);
    // No more frames than the queue bound and one hand-over can hold, plus the last repetition.
    const size_t heldPackets = 2 * CRTPReceiver::kMaxQueued + 2 * capture.size();
    // The 1 taken off is the frame that blocked. With, say, 50 packets and 10 frames per capture
    // and a bound of 1000, `heldPackets` is 2100 and the limit 2100 / 50 * 10 + 10 = 430 frames.
    EXPECT_LE(client.keyFrames.size() - 1,
              heldPackets / capture.size() * framesPerRepetition + framesPerRepetition);
}

// Two channels' receivers, one of whose hosts blocks for two seconds while both streams send
// 16 Mbit/s: the other channel's packets keep coming at once, and what waits for the blocked one
// stays within its byte bound, the newest packets kept.
TEST(RtpReceiverBlockedHost, OtherChannelsKeepTheirPaceAndTheBlockedOneHoldsLittle) {
    using Clock = std::chrono::steady_clock;
    struct Timed : IRTPReceiverUser {
        std::atomic<bool> block{false};
        std::atomic<bool> blocked{false};
        std::atomic<int64_t> worstDelayUs{0};
        std::atomic<uint32_t> count{0};
        std::atomic<uint16_t> last{0};
        void OnRtpPacket(const sockaddr_in&, const CRTPPacket& packet) override {
            int64_t sent = 0;
            std::memcpy(&sent, packet.GetPayload(), sizeof sent);
            const int64_t delay =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
                    .count() -
                sent;
            worstDelayUs = std::max<int64_t>(worstDelayUs, delay);
            ++count;
            last = packet.GetSequenceNumber();
            blocked = block.load();
            while (block)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            blocked = false;
        }
        void OnReceiveTimeout() override {}
        void OnReceiverClosed() override {}
    } slow, fast;
    tessarine::test::FakeDriver driver;
    CRTPReceiver blocked(&driver), other(&driver);
    blocked.SetUser(&slow);
    other.SetUser(&fast);
    ASSERT_TRUE(blocked.OpenUnicast(0));
    ASSERT_TRUE(other.OpenUnicast(0));
    slow.block = true;

    UdpPeer peer;
    // 40 packets of 1400 bytes every 28 ms, to each port: 16 Mbit/s, about 4 MB in two seconds.
    constexpr int kBursts = 72, kPerBurst = 40;
    uint16_t sequence = 0;
    for (int b = 0; b < kBursts; ++b) {
        for (int i = 0; i < kPerBurst; ++i, ++sequence) {
            std::vector<uint8_t> d = RtpDatagram(sequence, 1400);
            const int64_t now =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
                    .count();
            std::memcpy(d.data() + 12, &now, sizeof now);
            ASSERT_TRUE(peer.SendTo(blocked.GetPort(), d));
            ASSERT_TRUE(peer.SendTo(other.GetPort(), d));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(28));
    }
    for (int i = 0; i < 500 && fast.count < kBursts * kPerBurst; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // All of it, but for what a busy machine's kernel may have dropped at the socket.
    EXPECT_GE(fast.count, uint32_t{kBursts * kPerBurst * 95 / 100});
    EXPECT_EQ(other.GetDroppedCount(), 0u);
    // Far below the two seconds that the other host was blocked.
    EXPECT_LT(fast.worstDelayUs, 500000);

    EXPECT_TRUE(slow.blocked);
    EXPECT_GT(blocked.GetDroppedCount(), 0u);
    EXPECT_GT(blocked.GetPeakQueuedBytes(), CRTPReceiver::kMaxQueuedBytes / 2);
    EXPECT_LT(blocked.GetPeakQueuedBytes(), size_t{2} * 1024 * 1024);
    slow.block = false;
    for (int i = 0; i < 500 && slow.last != static_cast<uint16_t>(sequence - 1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(slow.last, static_cast<uint16_t>(sequence - 1));
    EXPECT_LT(slow.count, uint32_t{kBursts * kPerBurst});
    for (int i = 0; i < 500 && blocked.GetQueuedBytes() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(blocked.GetQueuedBytes(), 0u);
    blocked.Close();
    other.Close();
}

// A host that never returns from a frame call does not hold up Close: the thread it holds is
// ended after two seconds, and the receiver opens again.
TEST_F(RtpReceiver, CloseEndsAThreadThatTheUserHoldsAndTheReceiverOpensAgain) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "thread cancellation is not supported under ThreadSanitizer";
#endif
    struct Stuck : RecordingUser {
        std::atomic<bool> stuck{true};
        void OnRtpPacket(const sockaddr_in& s, const CRTPPacket& p) override {
            RecordingUser::OnRtpPacket(s, p);
            while (stuck)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } stuck;
    receiver.SetUser(&stuck);
    ASSERT_TRUE(receiver.OpenUnicast(0));
    UdpPeer peer;
    ASSERT_TRUE(peer.SendTo(receiver.GetPort(), RtpDatagram(1)));
    ASSERT_TRUE(stuck.packets.WaitFor(1));
    const auto start = std::chrono::steady_clock::now();
    receiver.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(receiver.IsThreadRunning());
    stuck.stuck = false;
    ASSERT_TRUE(receiver.OpenUnicast(0));
    ASSERT_TRUE(peer.SendTo(receiver.GetPort(), RtpDatagram(100)));
    ASSERT_TRUE(stuck.packets.WaitFor(2));
    EXPECT_EQ(stuck.packets.Items()[1].sequence, 100);
    receiver.Close();
}

TEST_F(RtpReceiver, ReportsTwoSecondsWithoutData) {
    ASSERT_TRUE(receiver.OpenUnicast(0));
    // Checks that the callback comes without any traffic, not how exactly it is timed.
    EXPECT_TRUE(user.timeouts.WaitFor(1));
    receiver.Close();
}

TEST_F(RtpReceiver, PortInUseFailsAndCanBeRetried) {
    // Bound to all local addresses, so the receiver's own bind to that port collides.
    UdpPeer taken(htonl(INADDR_ANY));
    EXPECT_FALSE(receiver.OpenUnicast(taken.Port()));
    EXPECT_FALSE(receiver.IsThreadRunning());
    EXPECT_EQ(receiver.GetPort(), 0);
    // A failed open leaves no thread and no port behind, so the same object opens again without a
    // Close() in between.
    ASSERT_TRUE(receiver.OpenUnicast(0));
    UdpPeer peer;
    ASSERT_TRUE(peer.SendTo(receiver.GetPort(), RtpDatagram(1)));
    EXPECT_TRUE(user.packets.WaitFor(1));
    receiver.Close();
}

}  // namespace
}  // namespace velmora
