/*
 * Feeds RTP packets, captured or built by hand, to the MPEG-4 depacketizer and compares the
 * delivered frames with the elementary stream they came from. SplitFrames cuts that stream into
 * the expected frames and IsIntra tells which of them are key frames. The other tests cover loss,
 * an unreadable configuration, an oversized frame and a start without a key frame: delivery has to
 * wait for an I-VOP whose size is known. Two of them also call CMP4Parser, the header reader,
 * directly.
 */
#include "media/mpeg4_rtp_media_parser.h"

#include <gtest/gtest.h>

#include "media/mp4_parser.h"
#include "media_test_util.h"

namespace tessarine::test {
namespace {

using velmora::CMpeg4RTPMediaParser;
namespace ip = velmora::ipcapture;
using Harness = ParserHarness<CMpeg4RTPMediaParser>;

// Frames of an MPEG-4 Visual elementary stream: each VOP with the headers before it.
std::vector<Bytes> SplitFrames(const Bytes& stream) {
    // Headers belong to the VOP after them, so a cut is made only once the current frame holds a
    // VOP. The codes B0, B6, B6, B3, B6 give three frames: B0 with B6, B6 alone, and B3 with B6.
    std::vector<Bytes> frames;
    size_t begin = 0;
    bool vopSeen = false;
    for (size_t i = 0; i + 4 <= stream.size(); ++i) {
        if (stream[i] || stream[i + 1] || stream[i + 2] != 1)
            continue;
        uint8_t code = stream[i + 3];
        // B6 starts a VOP, B0 a visual object sequence and B3 a group of VOPs.
        if (vopSeen && (code == 0xB6 || code == 0xB0 || code == 0xB3)) {
            frames.emplace_back(stream.begin() + begin, stream.begin() + i);
            begin = i;
            vopSeen = false;
        }
        // This runs after the cut, so a VOP that opens a new frame is counted as that frame's own.
        vopSeen |= code == 0xB6;
        // Together with the loop's increment this steps over the whole four-byte start code.
        i += 3;
    }
    frames.emplace_back(stream.begin() + begin, stream.end());
    return frames;
}

// The two bits after the VOP start code are its coding type: 0x00 gives 0, an I-VOP, and 0x40
// gives 1, a P-VOP. The loop bound leaves room for that byte, and a frame without a VOP is not
// intra.
bool IsIntra(const Bytes& frame) {
    for (size_t i = 0; i + 4 < frame.size(); ++i)
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && frame[i + 3] == 0xB6)
            return (frame[i + 4] >> 6) == 0;
    return false;
}

struct StreamCase {
    const char* capture;
    const char* source;
    const char* config;  // out-of-band configuration, or null
    uint32_t width;
    uint32_t height;
};

class Mpeg4Streams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Mpeg4Streams, EveryVopIsDeliveredWithItsBytesCodeAndSize) {
    const StreamCase& c = GetParam();
    auto source = SplitFrames(ReadFixture(c.source));
    Harness h;
    Bytes config;
    if (c.config) {
        config = ReadFixture(c.config);
        h.parser->SetCodecData({}, {}, config);
    }
    h.Feed(ReadCapture(c.capture));
    // This stops the test on a mismatch, since the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(h.client.frames.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const DeliveredFrame& f = h.client.frames[i];
        bool key = IsIntra(source[i]);
        // Out of band, the SDP's configuration takes the place it has in the source stream.
        EXPECT_EQ(f.bytes, source[i]);
        EXPECT_EQ(f.codec, key ? ip::kCodecMpeg4Key : ip::kCodecMpeg4);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_TRUE(f.captureTimeSet);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Mpeg4Streams,
    ::testing::Values(StreamCase{"mpeg4/simple.ffmpeg.rtp", "mpeg4/simple.m4v", nullptr, 176, 144},
                      StreamCase{"mpeg4/asp.gst.rtp", "mpeg4/asp.m4v", nullptr, 320, 240},
                      StreamCase{"mpeg4/asp_outband.gst.rtp", "mpeg4/asp.m4v", "mpeg4/asp.config", 320, 240}),
    [](const auto& info) {
        // Cuts the 6 characters of "mpeg4/" and the 4 of ".rtp": "mpeg4/simple.ffmpeg.rtp" becomes
        // "simple.ffmpeg", then "simple_ffmpeg".
        std::string name = info.param.capture;
        name = name.substr(6, name.size() - 10);
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

TEST(Mpeg4RTPMediaParser, ALostPacketDropsFramesUntilTheNextIVop) {
    auto source = SplitFrames(ReadFixture("mpeg4/simple.m4v"));
    auto packets = ReadCapture("mpeg4/simple.ffmpeg.rtp");
    // Drop the first packet of frame 3 (a P-VOP); frame 10 is the next I-VOP.
    size_t frame = 0, drop = 0;
    // The top bit of an RTP packet's second byte is the marker, set on a frame's last packet, so
    // the sum counts finished frames. The first packet seen with a count of 3 opens frame 3. Index
    // 0 can mean "not found yet" because that packet cannot be the first.
    for (size_t i = 0; i < packets.size() && !drop; ++i) {
        if (frame == 3)
            drop = i;
        frame += packets[i][1] >> 7;
    }
    packets.erase(packets.begin() + drop);
    Harness h;
    h.Feed(packets);
    ASSERT_TRUE(IsIntra(source[10]));
    ASSERT_EQ(h.client.frames.size(), source.size() - 7);  // frames 3 to 9 are lost
    EXPECT_EQ(h.client.frames[2].bytes, source[2]);
    EXPECT_EQ(h.client.frames[3].bytes, source[10]);
    EXPECT_EQ(h.client.frames[3].codec, ip::kCodecMpeg4Key);
}

TEST(Mpeg4RTPMediaParser, AKeyFrameWithoutAReadableSizeIsDropped) {
    Bytes config = ReadFixture("mpeg4/asp.config");
    Bytes stream = ReadFixture("mpeg4/asp.m4v");
    auto source = SplitFrames(stream);
    // video_object_type_indication 2 (simple scalable) instead of 17.
    Bytes bad = config;
    size_t vol = bad.size() - 1;
    // Codes 0x20 to 0x2F start a video object layer; the index kept is that of the byte after the
    // code.
    for (size_t i = 0; i + 5 < bad.size(); ++i)
        if (bad[i] == 0 && bad[i + 1] == 0 && bad[i + 2] == 1 && (bad[i + 3] & 0xF0) == 0x20)
            vol = i + 4;
    // The 8-bit type follows a single flag bit, so it straddles two bytes: seven bits here and the
    // last at the top of the next. For 2 these are 1 and 0, and the masks keep the neighbouring
    // bits.
    bad[vol] = static_cast<uint8_t>((bad[vol] & 0x80) | (2 >> 1));
    bad[vol + 1] = static_cast<uint8_t>((bad[vol + 1] & 0x7F) | (2 & 1) << 7);
    velmora::CMP4Parser reader;
    // Shows that the original configuration is readable and that the changed type alone makes it
    // fail.
    EXPECT_TRUE(reader.Parse(config.data(), config.size()));
    EXPECT_FALSE(reader.Parse(bad.data(), bad.size()));

    Harness h;
    h.parser->SetCodecData({}, {}, bad);
    h.Feed(ReadCapture("mpeg4/asp_outband.gst.rtp"));
    EXPECT_TRUE(h.client.frames.empty());
}

// Past the 10 MiB limit the rest of the frame, up to its marker, is junk even where it holds an
// I-VOP start code: nothing of it is delivered, and the next frame is.
TEST(Mpeg4RTPMediaParser, AFrameThatReachesTheLimitIsNeverDelivered) {
    Harness h;
    uint16_t seq = 1;
    Bytes config = ReadFixture("mpeg4/asp.config");
    h.parser->SetCodecData({}, {}, config);
    Bytes junk(60000, 0x11);
    Bytes key = {0, 0, 1, 0xB6, 0x00, 9, 9};
    h.Feed(MakeRtp(seq++, 0, false, key));
    // 174 junk packets make 10,440,000 bytes, below the limit of 10,485,760; the 175th passes it.
    // The I-VOPs at 200 and 250 therefore arrive while the rest is being discarded.
    for (int i = 0; i < 300; ++i)
        h.Feed(MakeRtp(seq++, 0, false, i == 200 || i == 250 ? key : junk));  // overflow at 175
    h.Feed(MakeRtp(seq++, 0, true, junk));
    EXPECT_TRUE(h.client.frames.empty());
    EXPECT_TRUE(h.driver.Logged(
        "velmora::CRTPMediaParser::CheckBufferSize: Frame buffer overflow detected, device 192.0.2.7:8080",
        1));
    h.Feed(MakeRtp(seq++, 3000, true, key));
    ASSERT_EQ(h.client.frames.size(), 1u);
    Bytes expected = config;
    // The configuration set at the start outlives the overflow and is put before an I-VOP that
    // brings none.
    expected.insert(expected.end(), key.begin(), key.end());
    EXPECT_EQ(h.client.frames[0].bytes, expected);
}

TEST(Mpeg4RTPMediaParser, PVopsBeforeTheFirstIVopAreDropped) {
    Harness h;
    uint16_t seq = 1;
    h.Feed(MakeRtp(seq++, 0, true, {0, 0, 1, 0xB6, 0x40, 1, 2}));  // P-VOP
    EXPECT_TRUE(h.client.frames.empty());
    Bytes config = ReadFixture("mpeg4/asp.config");
    Bytes key = config;
    key.insert(key.end(), {0, 0, 1, 0xB6, 0x00, 9, 9});
    h.Feed(MakeRtp(seq++, 3000, true, key));
    h.Feed(MakeRtp(seq++, 6000, true, {0, 0, 1, 0xB6, 0x40, 1, 2}));
    ASSERT_EQ(h.client.frames.size(), 2u);
    EXPECT_EQ(h.client.frames[0].bytes, key);
    // A later I-VOP without configuration gets the kept one.
    h.Feed(MakeRtp(seq++, 9000, true, {0, 0, 1, 0xB6, 0x00, 7, 7}));
    ASSERT_EQ(h.client.frames.size(), 3u);
    Bytes expected = config;
    expected.insert(expected.end(), {0, 0, 1, 0xB6, 0x00, 7, 7});
    EXPECT_EQ(h.client.frames[2].bytes, expected);
    EXPECT_EQ(h.client.frames[2].codec, ip::kCodecMpeg4Key);
    EXPECT_EQ(h.client.frames[1].codec, ip::kCodecMpeg4);
    // A P-VOP carries no size, so this one comes from the configuration sent with the key frame
    // before it.
    EXPECT_EQ(h.client.frames[1].width, 320u);
}

TEST(CMP4Parser, ReadsAnH263ShortHeader) {
    // video_object_start_code, then short_video_start_marker, temporal_reference 0, markers
    // 1 0 0 0 0 and source_format 3 (CIF).
    Bytes header = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80, 0x02, 0x0C, 0x00};
    velmora::CMP4Parser reader;
    ASSERT_TRUE(reader.Parse(header.data(), header.size()));
    EXPECT_EQ(reader.GetWidth(), 352u);
    EXPECT_EQ(reader.GetHeight(), 288u);
    // The format is the three bits 4 to 2 of this byte: 0x0C is 000 011 00, which gives 3. The
    // reader is reused, so the size it read before must not make this call succeed.
    header[8] = 0x00;  // source_format 0 is not a size
    EXPECT_FALSE(reader.Parse(header.data(), header.size()));
}

}  // namespace
}  // namespace tessarine::test
