#include "rtp/rtcp_handler.h"

#include <gtest/gtest.h>

#include "rtp/byte_reader.h"
#include "support/fake_driver.h"
#include "udp_test_util.h"

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Inbox;
using test::kLoopback;
using test::UdpPeer;

struct ByeCounter : IRTCPHandlerUser {
    Inbox<int> byes;
    void OnRtcpBye() override { byes.Push(1); }
};

// A sender report from SSRC 0x11223344 with NTP time stamp 0xAABBCCDD.EEFF0011.
Bytes SenderReport() {
    return {0x80, 200,  0, 6, 0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF,
            0x00, 0x11, 0, 0, 0,    1,    0,    0,    0,    5,    0,    0,    0,    9};
}
Bytes Bye() {
    return {0x81, 203, 0, 1, 0x11, 0x22, 0x33, 0x44};
}
Bytes operator+(Bytes a, const Bytes& b) {
    for (uint8_t x : b)
        a.push_back(x);
    return a;
}

struct Report {
    uint8_t first = 0, type = 0;
    uint16_t length = 0;
    uint32_t ssrc = 0, source = 0, lost = 0, highest = 0, jitter = 0, lsr = 0, dlsr = 0;
};

Report ReadReport(const Bytes& bytes) {
    Report r;
    CByteReader reader(bytes.data(), bytes.size());
    uint32_t lost = 0;
    reader.ReadU8(r.first);
    reader.ReadU8(r.type);
    reader.ReadU16(r.length);
    reader.ReadU32(r.ssrc);
    reader.ReadU32(r.source);
    reader.ReadU32(lost);
    r.lost = lost;
    reader.ReadU32(r.highest);
    reader.ReadU32(r.jitter);
    reader.ReadU32(r.lsr);
    reader.ReadU32(r.dlsr);
    return r;
}

class RtcpHandler : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(handler.Open(&user, kLoopback, 0)); }
    void TearDown() override { handler.Close(); }

    tessarine::test::FakeDriver driver;
    ByeCounter user;
    CRTCPHandler handler{&driver};
    UdpPeer device;
};

TEST_F(RtcpHandler, AnswersASenderReportAtOnce) {
    for (uint16_t s = 65530; s != 5; ++s)
        handler.NoteSequence(s);  // wraps once
    ASSERT_TRUE(device.SendTo(handler.GetPort(), SenderReport()));
    Bytes got;
    ASSERT_TRUE(device.Receive(got));
    ASSERT_EQ(got.size(), 32u);
    const Report r = ReadReport(got);
    EXPECT_EQ(r.first, 0x81);  // version 2, one report block
    EXPECT_EQ(r.type, 201);
    EXPECT_EQ(r.length, 7);
    EXPECT_EQ(r.ssrc, handler.GetOwnSSRC());
    EXPECT_EQ(r.source, 0x11223344u);
    EXPECT_EQ(r.lost, 0u);
    EXPECT_EQ(r.highest, 0x10004u);  // one cycle, highest number 4
    EXPECT_EQ(r.jitter, 0u);
    EXPECT_EQ(r.lsr, 0xCCDDEEFFu);  // middle 32 bits of the NTP time stamp
    EXPECT_LT(r.dlsr, 65536u * 5);  // well under 5 s since the report
}

TEST_F(RtcpHandler, KeepsTheWholeNtpTimeAndRtpTimeStampOfTheLastSenderReport) {
    CSenderReport report;
    EXPECT_FALSE(handler.GetSenderReport(report));
    ASSERT_TRUE(device.SendTo(handler.GetPort(), SenderReport()));
    Bytes got;
    ASSERT_TRUE(device.Receive(got));  // answered, so taken in
    ASSERT_TRUE(handler.GetSenderReport(report));
    EXPECT_EQ(report.ssrc, 0x11223344u);
    EXPECT_EQ(report.ntpTime, 0xAABBCCDDEEFF0011u);
    EXPECT_EQ(report.rtpTimestamp, 1u);
    // A new session starts without one.
    handler.Close();
    ASSERT_TRUE(handler.Open(&user, kLoopback, 0));
    EXPECT_FALSE(handler.GetSenderReport(report));
}

TEST_F(RtcpHandler, SendsNothingBeforeTheFirstSenderReport) {
    handler.Close();  // no destination known: no BYE either
    Bytes got;
    EXPECT_FALSE(device.Receive(got, 300));
    EXPECT_FALSE(handler.HasDestination());
}

TEST_F(RtcpHandler, ByeFromTheDeviceIsReportedOnce) {
    ASSERT_TRUE(device.SendTo(handler.GetPort(), SenderReport()));
    Bytes got;
    ASSERT_TRUE(device.Receive(got));
    ASSERT_TRUE(device.SendTo(handler.GetPort(), Bye()));
    ASSERT_TRUE(user.byes.WaitFor(1));
    EXPECT_FALSE(handler.HasDestination());
    // A second BYE without a new sender report is ignored; a compound report with BYE counts.
    ASSERT_TRUE(device.SendTo(handler.GetPort(), Bye()));
    ASSERT_TRUE(device.SendTo(handler.GetPort(), SenderReport() + Bye()));
    ASSERT_TRUE(user.byes.WaitFor(2));
    EXPECT_EQ(user.byes.Size(), 2u);
}

TEST_F(RtcpHandler, OnlyAByeThatNamesTheSendersSsrcEndsTheSession) {
    ASSERT_TRUE(device.SendTo(handler.GetPort(), SenderReport()));
    Bytes got;
    ASSERT_TRUE(device.Receive(got));
    // Another stream's BYE from the same address (a second session on a group), and one whose
    // source count claims more than the packet holds.
    ASSERT_TRUE(device.SendTo(handler.GetPort(), Bytes{0x81, 203, 0, 1, 0x55, 0x66, 0x77, 0x88}));
    ASSERT_TRUE(device.SendTo(handler.GetPort(), Bytes{0x82, 203, 0, 1, 0x55, 0x66, 0x77, 0x88}));
    ASSERT_TRUE(device.SendTo(handler.GetPort(), SenderReport()));
    ASSERT_TRUE(device.Receive(got));  // the session goes on: the report is answered
    EXPECT_TRUE(handler.HasDestination());
    EXPECT_EQ(user.byes.Size(), 0u);
    // A BYE of two sources, ours second.
    ASSERT_TRUE(device.SendTo(handler.GetPort(),
                              Bytes{0x82, 203, 0, 2, 0x55, 0x66, 0x77, 0x88, 0x11, 0x22, 0x33, 0x44}));
    ASSERT_TRUE(user.byes.WaitFor(1));
    EXPECT_FALSE(handler.HasDestination());
}

TEST_F(RtcpHandler, CloseSaysByeToTheReportDestination) {
    ASSERT_TRUE(device.SendTo(handler.GetPort(), SenderReport()));
    Bytes got;
    ASSERT_TRUE(device.Receive(got));
    const uint32_t ssrc = handler.GetOwnSSRC();
    handler.Close();
    ASSERT_TRUE(device.Receive(got));
    EXPECT_EQ(got, (Bytes{0x81, 203, 0, 1, static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                          static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)}));
}

TEST_F(RtcpHandler, RequestedByeStartsAfreshWithANewSsrc) {
    ASSERT_TRUE(device.SendTo(handler.GetPort(), SenderReport()));
    Bytes got;
    ASSERT_TRUE(device.Receive(got));
    const uint32_t before = handler.GetOwnSSRC();
    handler.RequestBye();
    ASSERT_TRUE(device.Receive(got));
    EXPECT_EQ(got[1], 203);
    EXPECT_FALSE(handler.HasDestination());
    EXPECT_NE(handler.GetOwnSSRC(), before);
}

TEST_F(RtcpHandler, ReportsAndByeFromOtherAddressesAreIgnored) {
    UdpPeer stranger(inet_addr("127.0.0.2"));
    // A forged sender report must not become the report destination ...
    ASSERT_TRUE(stranger.SendTo(handler.GetPort(), SenderReport()));
    Bytes got;
    EXPECT_FALSE(stranger.Receive(got, 300));
    EXPECT_FALSE(handler.HasDestination());
    // ... and once the device is known, a forged BYE must not end the session.
    ASSERT_TRUE(device.SendTo(handler.GetPort(), SenderReport()));
    ASSERT_TRUE(device.Receive(got));
    ASSERT_TRUE(stranger.SendTo(handler.GetPort(), Bye()));
    ASSERT_TRUE(stranger.SendTo(handler.GetPort(), SenderReport()));
    ASSERT_TRUE(device.SendTo(handler.GetPort(), SenderReport()));
    ASSERT_TRUE(device.Receive(got));  // the next report still goes to the device
    EXPECT_TRUE(handler.HasDestination());
    EXPECT_EQ(user.byes.Size(), 0u);
    EXPECT_FALSE(stranger.Receive(got, 100));
}

TEST_F(RtcpHandler, MalformedCompoundsAreWalkedSafely) {
    const Bytes cases[] = {
        {0x80, 200, 0xFF, 0xFF},                    // claims far more than is there
        {0x80, 200, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2},  // too short for an NTP time stamp
        {0x81, 203},                                // under 4 bytes
        Bytes{0x81, 202, 0, 0} + Bye(),             // BYE before any report: ignored
    };
    for (const Bytes& c : cases)
        ASSERT_TRUE(device.SendTo(handler.GetPort(), c));
    ASSERT_TRUE(device.SendTo(handler.GetPort(), SenderReport()));
    Bytes got;
    ASSERT_TRUE(device.Receive(got));  // still works
    EXPECT_EQ(ReadReport(got).source, 0x11223344u);
    EXPECT_EQ(user.byes.Size(), 0u);
}

TEST(RtcpHandlerOpen, RefusesWithoutUserOrWhenOpen) {
    tessarine::test::FakeDriver driver;
    ByeCounter user;
    CRTCPHandler handler(&driver);
    EXPECT_FALSE(handler.Open(nullptr, kLoopback, 0));
    ASSERT_TRUE(handler.Open(&user, kLoopback, 0));
    EXPECT_FALSE(handler.Open(&user, kLoopback, 0));
    handler.Close();
    EXPECT_TRUE(handler.Open(&user, kLoopback, 0));
    handler.Close();
}

// RFC 3550 A.1 sequence bookkeeping, seen through the extended highest sequence number.
TEST(RtcpHandlerSequence, FollowsRfc3550) {
    tessarine::test::FakeDriver driver;
    struct {
        const char* name;
        std::vector<uint16_t> sequence;
        uint32_t extended;
    } cases[] = {
        {"in order", {10, 11, 12, 13}, 13},
        {"late packet does not lower it", {10, 11, 12, 13, 12}, 13},
        {"small gap", {10, 11, 12, 40}, 40},
        {"wrap adds a cycle", {65534, 65535, 0, 1}, 65536 + 1},
        {"one big jump is not believed", {10, 11, 12, 9000}, 12},
        {"two in a row restart there", {10, 11, 12, 9000, 9001}, 9001},
        {"misordered after wrap", {65533, 65534, 65535, 0, 1, 65535}, 65536 + 1},
        {"wrap during probation starts there", {65535, 0, 1}, 1},
    };
    for (const auto& c : cases) {
        CRTCPHandler handler(&driver);
        for (uint16_t s : c.sequence)
            handler.NoteSequence(s);
        EXPECT_EQ(handler.GetExtendedHighestSequence(), c.extended) << c.name;
    }
}

}  // namespace
}  // namespace velmora
