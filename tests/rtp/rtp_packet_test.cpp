/*
 * Feeds hand-built datagrams to CRTPPacket::Parse() and checks what the getters return afterwards.
 * Three tests look closely at the fixed header, at the CSRC list with a header extension, and at
 * padding. A parameterised test then runs a table of boundary cases through a packet object that
 * already holds an earlier datagram. The helpers only build byte vectors, so no socket or driver
 * is involved.
 */
#include "rtp/rtp_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

// `first` carries the version in its top two bits, then the padding flag 0x20, the extension flag
// 0x10 and the CSRC count in the low four bits; 0xA0 is version 2 with padding. `second` is the
// marker bit above the 7-bit payload type, so the default 0x60 is type 96 without a marker.
Bytes Header(uint8_t first, uint8_t second = 0x60) {
    // sequence 0x1234, timestamp 0x01020304, SSRC 0xCAFEBABE
    return {first, second, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0xCA, 0xFE, 0xBA, 0xBE};
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(RtpPacket, ParsesTheFixedHeaderInHostOrder) {
    const Bytes datagram = Concat(Header(0x80, 0xE0), {0xAA, 0xBB});
    CRTPPacket packet;
    ASSERT_TRUE(packet.Parse(datagram.data(), datagram.size()));
    EXPECT_EQ(packet.GetMarker(), 1);
    EXPECT_EQ(packet.GetPayloadType(), 96);
    EXPECT_EQ(packet.GetSequenceNumber(), 0x1234);
    EXPECT_EQ(packet.GetTimestamp(), 0x01020304u);
    EXPECT_EQ(packet.GetSSRC(), 0xCAFEBABEu);
    EXPECT_EQ(packet.GetCsrcCount(), 0u);
    EXPECT_EQ(packet.GetPadding(), 0);
    EXPECT_FALSE(packet.HasExtension());
    EXPECT_EQ(packet.GetPayloadBytes(), (Bytes{0xAA, 0xBB}));
}

TEST(RtpPacket, CopiesCsrcListAndHeaderExtension) {
    Bytes datagram = Header(0x92);  // version 2, extension, two CSRCs
    datagram = Concat(datagram, {0, 0, 0, 1, 0, 0, 0, 2});
    // The extension length counts 32-bit words after its own 4-byte header: 1 here means the four
    // bytes 0x11 to 0x44.
    datagram = Concat(datagram, {0xBE, 0xDE, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44});
    datagram = Concat(datagram, {0x55});
    CRTPPacket packet;
    ASSERT_TRUE(packet.Parse(datagram.data(), datagram.size()));
    EXPECT_EQ(packet.GetCsrcCount(), 2u);
    EXPECT_EQ(packet.GetCsrc(0), 1u);
    EXPECT_EQ(packet.GetCsrc(1), 2u);
    // An index past the list gives 0.
    EXPECT_EQ(packet.GetCsrc(2), 0u);
    EXPECT_TRUE(packet.HasExtension());
    EXPECT_EQ(packet.GetExtensionProfile(), 0xBEDE);
    EXPECT_EQ(packet.GetExtensionLength(), 1);
    EXPECT_EQ(packet.GetExtensionData(), (Bytes{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(packet.GetPayloadBytes(), (Bytes{0x55}));
}

TEST(RtpPacket, PaddingIsTakenOffThePayload) {
    // The last byte counts the padding including itself: 3 takes off {0, 0, 3} and leaves three of
    // the six bytes.
    const Bytes datagram = Concat(Header(0xA0), {1, 2, 3, 0, 0, 3});
    CRTPPacket packet;
    ASSERT_TRUE(packet.Parse(datagram.data(), datagram.size()));
    EXPECT_EQ(packet.GetPadding(), 1);
    EXPECT_EQ(packet.GetPayloadBytes(), (Bytes{1, 2, 3}));
}

struct ParseCase {
    const char* name;
    Bytes datagram;
    bool accepted;
    size_t payloadLength;
};

class RtpPacketCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RtpPacketCases, AcceptsOrRejects) {
    const ParseCase& c = GetParam();
    CRTPPacket packet;
    // A previous packet must not leak into the result.
    const Bytes previous = Concat(Header(0x80), {9, 9, 9});
    ASSERT_TRUE(packet.Parse(previous.data(), previous.size()));
    EXPECT_EQ(packet.Parse(c.datagram.data(), c.datagram.size()), c.accepted);
    // After a refusal the length must be 0, not the 3 left from `previous`.
    EXPECT_EQ(packet.GetPayloadLength(), c.payloadLength);
    if (!c.accepted) {
        EXPECT_EQ(packet.GetSSRC(), 0u);
    }
}

// A datagram that ends right after the fixed header or the CSRC list is refused, yet an extension
// or padding that uses up the rest is accepted with an empty payload. ExtensionDataCut announces 2
// words, so 8 bytes, but brings 4.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, RtpPacketCases,
    ::testing::Values(
        ParseCase{"Empty", {}, false, 0}, ParseCase{"HeaderOnly", Header(0x80), false, 0},
        ParseCase{"OnePayloadByte", Concat(Header(0x80), {7}), true, 1},
        ParseCase{"Version1", Concat(Header(0x40), {7}), false, 0},
        ParseCase{"Version3", Concat(Header(0xC0), {7}), false, 0},
        ParseCase{"CsrcListFillsTheRest", Concat(Header(0x81), {0, 0, 0, 1}), false, 0},
        ParseCase{"CsrcListLeavesOneByte", Concat(Header(0x81), {0, 0, 0, 1, 7}), true, 1},
        ParseCase{"FifteenCsrcsMissing", Concat(Header(0x8F), {1, 2, 3}), false, 0},
        ParseCase{"ExtensionHeaderCut", Concat(Header(0x90), {0xBE, 0xDE, 0}), false, 0},
        ParseCase{"ExtensionDataCut", Concat(Header(0x90), {0xBE, 0xDE, 0, 2, 1, 2, 3, 4}), false, 0},
        ParseCase{"ExtensionHugeLength", Concat(Header(0x90), {0xBE, 0xDE, 0xFF, 0xFF, 1}), false, 0},
        ParseCase{"ExtensionExactlyFillsIt", Concat(Header(0x90), {0xBE, 0xDE, 0, 0}), true, 0},
        ParseCase{"PaddingEqualsRemainder", Concat(Header(0xA0), {1, 2, 3}), true, 0},
        ParseCase{"PaddingLargerThanRemainder", Concat(Header(0xA0), {1, 2, 4}), false, 0},
        ParseCase{"PaddingCountMaximal", Concat(Header(0xA0), {0xFF}), false, 0},
        ParseCase{"PaddingCountZero", Concat(Header(0xA0), {1, 2, 0}), true, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora
