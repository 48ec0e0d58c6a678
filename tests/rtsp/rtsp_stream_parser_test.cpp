#include "rtsp/rtsp_stream_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

struct Recorder : IRTSPStreamParserUser {
    std::vector<uint16_t> sequences;
    std::vector<Bytes> payloads;
    int byes = 0;
    std::vector<CSenderReport> reports;
    void OnInterleavedSenderReport(const CSenderReport& report) override { reports.push_back(report); }
    void OnInterleavedPacket(const CRTPPacket& packet) override {
        sequences.push_back(packet.GetSequenceNumber());
        payloads.push_back(packet.GetPayloadBytes());
    }
    void OnInterleavedBye() override { ++byes; }
};

Bytes Rtp(uint16_t sequence, Bytes payload = {0xAB}) {
    // A fixed 12-byte RTP header: version 2 in the top bits of 0x80, payload type 96, the sequence
    // number high byte first, timestamp 1 and SSRC 2.
    const uint8_t header[12] = {
        0x80, 96, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence), 0, 0, 0, 1, 0, 0,
        0,    2};
    Bytes p(sizeof header + payload.size());
    std::copy(std::begin(header), std::end(header), p.begin());
    std::copy(payload.begin(), payload.end(), p.begin() + sizeof header);
    return p;
}

Bytes Frame(uint8_t channel, const Bytes& data) {
    Bytes f(4 + data.size());
    f[0] = '$';
    f[1] = channel;
    // The length is 16 bits, high byte first, and counts the data without the 4-byte prefix: 16
    // bytes of data give 0, 16 and a 20-byte frame. Data above 65535 bytes would get a truncated
    // length.
    f[2] = static_cast<uint8_t>(data.size() >> 8);
    f[3] = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), f.begin() + 4);
    return f;
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes operator+(const Bytes& a, const Bytes& b) {
    Bytes joined(a.size() + b.size());
    std::copy(a.begin(), a.end(), joined.begin());
    std::copy(b.begin(), b.end(), joined.begin() + static_cast<std::ptrdiff_t>(a.size()));
    return joined;
}

// RTCP lengths count 32-bit words minus one, so 6 means (6 + 1) * 4 = 28 bytes, the size of this
// array.
const Bytes kSenderReport = {0x80, 200, 0, 6, 0, 0, 0, 2, 1, 2, 3, 4, 5, 6,
                             7,    8,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Length 1 means 8 bytes: the header and one SSRC.
const Bytes kBye = {0x81, 203, 0, 1, 0, 0, 0, 2};

TEST(RtspStreamParser, FrameSplitAcrossReadsIsDeliveredOnceAfterTheSecond) {
    Recorder user;
    CRTSPStreamParser parser(0, &user);
    const Bytes frame = Frame(0, Rtp(7, {1, 2, 3, 4}));
    // The frame is 20 bytes, so cuts 1 to 3 split its prefix and later ones split the packet. One
    // parser serves all rounds, so bytes left over from a round would disturb the next.
    for (size_t cut = 1; cut < frame.size(); ++cut) {
        user.sequences.clear();
        parser.Feed(frame.data(), cut);
        EXPECT_TRUE(user.sequences.empty()) << cut;
        parser.Feed(frame.data() + cut, frame.size() - cut);
        // Has to be an ASSERT, since back() on an empty vector is undefined.
        ASSERT_EQ(user.sequences.size(), 1u) << cut;
        EXPECT_EQ(user.payloads.back(), (Bytes{1, 2, 3, 4}));
        EXPECT_EQ(parser.GetPendingBytes(), 0u);
    }
}

TEST(RtspStreamParser, RtspTextBetweenFramesIsSkipped) {
    Recorder user;
    CRTSPStreamParser parser(0, &user);
    // Each stray dollar sign looks like a frame start, but the byte after it isn't channel 0 or 1.
    // The lone one is followed by the next frame's own dollar sign, so the parser may skip only
    // one byte or it would lose packet 3.
    const Bytes stream = Frame(0, Rtp(1)) +
                         Text("RTSP/1.0 200 OK\r\nCSeq: 4\r\nRTP-Info: url=x$y;seq=1\r\nPrice: $5\r\n\r\n") +
                         Frame(0, Rtp(2)) + Text("$") + Frame(0, Rtp(3));
    parser.Feed(stream.data(), stream.size());
    EXPECT_EQ(user.sequences, (std::vector<uint16_t>{1, 2, 3}));
}

TEST(RtspStreamParser, FramesOfOtherChannelsAreSkippedByteByByte) {
    Recorder user;
    CRTSPStreamParser parser(0, &user);
    // The channel-2 frame's data holds a channel-0 frame; skipping byte by byte finds it.
    const Bytes stream = Frame(2, Frame(0, Rtp(9))) + Frame(3, Rtp(10)) + Frame(0, Rtp(11));
    parser.Feed(stream.data(), stream.size());
    EXPECT_EQ(user.sequences, (std::vector<uint16_t>{9, 11}));
}

TEST(RtspStreamParser, UsesTheAnnouncedChannelPair) {
    Recorder user;
    CRTSPStreamParser parser(2, &user);
    // With base channel 2, the RTP on channel 0 and the bye on channel 1 are ignored. The single
    // bye counted comes from channel 3, behind a sender report.
    const Bytes stream =
        Frame(0, Rtp(1)) + Frame(2, Rtp(2)) + Frame(1, kBye) + Frame(3, kSenderReport + kBye);
    parser.Feed(stream.data(), stream.size());
    EXPECT_EQ(user.sequences, (std::vector<uint16_t>{2}));
    EXPECT_EQ(user.byes, 1);
}

TEST(RtspStreamParser, CompoundSenderReportAndByeCallsByeOnce) {
    Recorder user;
    CRTSPStreamParser parser(0, &user);
    const Bytes stream = Frame(1, kSenderReport + kBye);
    parser.Feed(stream.data(), stream.size());
    EXPECT_EQ(user.byes, 1);
}

TEST(RtspStreamParser, SenderReportsGiveTheirNtpTimeAndRtpTimeStamp) {
    Recorder user;
    CRTSPStreamParser parser(2, &user);
    const Bytes withTimestamp = {0x80, 200, 0, 6, 0, 0, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8, 0xA0, 0xB0, 0xC0, 0xD0};
    const Bytes stream = Frame(3, withTimestamp + Bytes(8, 0)) +
                         Frame(3, Bytes{0x80, 200, 0, 3, 0, 0, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8}) +
                         Frame(2, Rtp(7));
    parser.Feed(stream.data(), stream.size());
    ASSERT_EQ(user.reports.size(), 1u);  // the second is too short for its RTP time stamp
    EXPECT_EQ(user.reports[0].ssrc, 2u);
    EXPECT_EQ(user.reports[0].ntpTime, 0x0102030405060708u);
    EXPECT_EQ(user.reports[0].rtpTimestamp, 0xA0B0C0D0u);
    EXPECT_EQ(user.sequences, std::vector<uint16_t>{7});
}

TEST(RtspStreamParser, RtcpWalkStopsAtBadVersionOrCutPacket) {
    // The walk goes from packet to packet by their length fields, so a bye counts only if the
    // packets before it are valid and it fits whole. The cut bye claims 8 bytes but has 6; length
    // 0xFFFF claims 262144 bytes where 8 exist. Version 1 stops the walk before the valid bye
    // behind it.
    struct {
        const char* name;
        Bytes rtcp;
        int byes;
    } cases[] = {
        {"bye alone", kBye, 1},
        {"version 1 before bye", Bytes{0x40, 200, 0, 0} + kBye, 0},
        {"cut bye", Bytes{0x81, 203, 0, 1, 0, 0}, 0},
        {"bye claims more than is there", Bytes{0x81, 203, 0xFF, 0xFF, 0, 0, 0, 2}, 0},
        {"three bytes", Bytes{0x81, 203, 0}, 0},
        {"receiver report then bye", Bytes{0x80, 201, 0, 1, 0, 0, 0, 9} + kBye, 1},
    };
    for (const auto& c : cases) {
        Recorder user;
        CRTSPStreamParser parser(0, &user);
        const Bytes stream = Frame(1, c.rtcp);
        parser.Feed(stream.data(), stream.size());
        EXPECT_EQ(user.byes, c.byes) << c.name;
    }
}

TEST(RtspStreamParser, InvalidRtpIsDroppedAndTheStreamGoesOn) {
    Recorder user;
    CRTSPStreamParser parser(0, &user);
    // The first packet has version 1 and the second frame is empty. Neither reaches the user, and
    // packet 5 behind them still does.
    const Bytes stream =
        Frame(0, Bytes{0x40, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}) + Frame(0, Bytes{}) + Frame(0, Rtp(5));
    parser.Feed(stream.data(), stream.size());
    EXPECT_EQ(user.sequences, (std::vector<uint16_t>{5}));
}

TEST(RtspStreamParser, KeepsAtMostOneIncompleteFrame) {
    Recorder user;
    CRTSPStreamParser parser(0, &user);
    // A frame announcing the largest length, fed byte by byte with text in front.
    const Bytes head = Text("garbage without frames ") + Bytes{'$', 0, 0xFF, 0xFF};
    parser.Feed(head.data(), head.size());
    // Only the 4-byte frame prefix is kept; the text before it is dropped at once.
    EXPECT_EQ(parser.GetPendingBytes(), 4u);
    // Together with the 12-byte RTP header this makes 65535 bytes, exactly the announced 0xFFFF.
    const Bytes filler(65535 - 12, 0x11);
    const Bytes rtp = Rtp(42, filler);
    parser.Feed(rtp.data(), rtp.size() - 1);
    EXPECT_TRUE(user.sequences.empty());
    parser.Feed(rtp.data() + rtp.size() - 1, 1);
    EXPECT_EQ(user.sequences, (std::vector<uint16_t>{42}));
    EXPECT_EQ(parser.GetPendingBytes(), 0u);
    // Plain text leaves nothing behind.
    const Bytes text = Text("OPTIONS * RTSP/1.0\r\n\r\n");
    parser.Feed(text.data(), text.size());
    EXPECT_EQ(parser.GetPendingBytes(), 0u);
}

struct Throwing : IRTSPStreamParserUser {
    int calls = 0;
    void OnInterleavedPacket(const CRTPPacket&) override {
        ++calls;
        // An int isn't derived from std::exception, so a handler for that type alone would let it
        // through.
        throw 1;
    }
    void OnInterleavedBye() override { throw std::runtime_error("bye"); }
};

TEST(RtspStreamParser, ExceptionsFromTheUserAreDropped) {
    Throwing user;
    CRTSPStreamParser parser(0, &user);
    const Bytes stream = Frame(0, Rtp(1)) + Frame(1, kBye) + Frame(0, Rtp(2));
    EXPECT_NO_THROW(parser.Feed(stream.data(), stream.size()));
    // The second call proves that parsing went on after both the packet and the bye callback had
    // thrown.
    EXPECT_EQ(user.calls, 2);
}

}  // namespace
}  // namespace velmora
