#include "media/mpeg4_rtp_media_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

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

// A synthetic stream at 25 VOPs a second (vop_time_increment_resolution 25, VOP n at tick n): an
// I-VOP with the configuration in front at 0 and 30, P-VOPs between, each VOP in a packet of its
// own; before VOPs 5 and 25 a packet that holds only user data.
struct Mpeg4GapCase {
    const char* name;
    bool fixedVopRate;
    std::vector<int> lostVops;
    std::vector<int> lostUserDataBefore;
    std::vector<int> delivered;
};

void PrintTo(const Mpeg4GapCase& c, std::ostream* os) {
    *os << c.name;
}

class Mpeg4Bits {
  public:
    void Put(uint32_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;)
            bits.push_back((value >> i) & 1);
    }
    // Start code, then the bits, padded with zeros to a whole byte.
    Bytes Unit(uint8_t code) {
        while (bits.size() % 8)
            bits.push_back(0);
        Bytes out = {0, 0, 1, code};
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t byte = 0;
            for (size_t j = 0; j < 8; ++j)
                byte = static_cast<uint8_t>(byte << 1 | bits[i + j]);
            out.push_back(byte);
        }
        bits.clear();
        return out;
    }
    std::vector<uint8_t> bits;
};

Bytes SyntheticConfig(bool fixedVopRate) {
    Mpeg4Bits b;
    Bytes config = {0, 0, 1, 0xB0, 0x08};  // simple profile level 0
    b.Put(0, 1);                           // is_visual_object_identifier
    b.Put(1, 4);                           // visual_object_type: video
    b.Put(0, 1);                           // video_signal_type
    auto vo = b.Unit(0xB5);
    config.insert(config.end(), vo.begin(), vo.end());
    config.insert(config.end(), {0, 0, 1, 0x00});  // video_object_start_code
    b.Put(0, 1);                                   // random_accessible_vol
    b.Put(1, 8);                                   // video_object_type_indication: simple
    b.Put(0, 1);                                   // is_object_layer_identifier
    b.Put(1, 4);                                   // aspect_ratio_info
    b.Put(0, 1);                                   // vol_control_parameters
    b.Put(0, 2);                                   // video_object_layer_shape: rectangular
    b.Put(1, 1);
    b.Put(25, 16);  // vop_time_increment_resolution
    b.Put(1, 1);
    b.Put(fixedVopRate, 1);
    if (fixedVopRate)
        b.Put(1, 5);  // fixed_vop_time_increment
    b.Put(1, 1);
    b.Put(176, 13);
    b.Put(1, 1);
    b.Put(144, 13);
    b.Put(1, 1);
    b.Put(0, 1);  // interlaced
    b.Put(1, 1);  // obmc_disable
    auto vol = b.Unit(0x20);
    config.insert(config.end(), vol.begin(), vol.end());
    return config;
}

class Mpeg4Gaps : public ::testing::TestWithParam<Mpeg4GapCase> {};

TEST_P(Mpeg4Gaps, GoOnOnlyWhereTheFixedVopRateShowsNoVopMissing) {
    const Mpeg4GapCase& c = GetParam();
    const Bytes config = SyntheticConfig(c.fixedVopRate);
    Harness h;
    std::vector<Bytes> vops;
    uint16_t seq = 500;
    for (int n = 0; n < 32; ++n) {
        const uint32_t ts = static_cast<uint32_t>(n) * 3600;
        if (n == 5 || n == 25) {
            Bytes userData = {0, 0, 1, 0xB2, 'c', 'a', 'm'};
            const bool lost = std::find(c.lostUserDataBefore.begin(), c.lostUserDataBefore.end(), n) !=
                              c.lostUserDataBefore.end();
            Bytes datagram = MakeRtp(seq++, ts, false, userData);
            if (!lost)
                h.Feed(datagram);
        }
        const bool intra = n % 30 == 0;
        Mpeg4Bits b;
        b.Put(intra ? 0 : 1, 2);  // vop_coding_type
        // modulo_time_base: the seconds since the last I- or P-VOP
        const int seconds = n == 0 ? 0 : n / 25 - (n - 1) / 25;
        for (int k = 0; k < seconds; ++k)
            b.Put(1, 1);
        b.Put(0, 1);
        b.Put(1, 1);
        b.Put(static_cast<uint32_t>(n % 25), 5);  // vop_time_increment
        b.Put(1, 1);
        b.Put(1, 1);                         // vop_coded
        b.Put(static_cast<uint32_t>(n), 8);  // tells the VOPs apart
        Bytes vop = b.Unit(0xB6);
        Bytes payload = intra ? config : Bytes{};
        payload.insert(payload.end(), vop.begin(), vop.end());
        vops.push_back(payload);
        if (std::find(c.lostVops.begin(), c.lostVops.end(), n) == c.lostVops.end())
            h.Feed(MakeRtp(seq, ts, true, payload));
        ++seq;
    }
    std::vector<int> delivered;
    for (const auto& f : h.client.frames) {
        auto it = std::find(vops.begin(), vops.end(), f.bytes);
        delivered.push_back(it == vops.end() ? -1 : static_cast<int>(it - vops.begin()));
        EXPECT_EQ(f.width, 176u);
    }
    EXPECT_EQ(delivered, c.delivered);
}

std::vector<int> Vops(std::initializer_list<std::pair<int, int>> ranges) {
    std::vector<int> out;
    for (auto [from, to] : ranges)
        for (int n = from; n <= to; ++n)
            out.push_back(n);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mpeg4Gaps,
    ::testing::Values(
        Mpeg4GapCase{"NothingLost", true, {}, {}, Vops({{0, 31}})},
        Mpeg4GapCase{"ALostUserDataPacketCostsNothing", true, {}, {5}, Vops({{0, 31}})},
        Mpeg4GapCase{"ALostUserDataPacketBeforeANewSecondCostsNothing", true, {}, {25}, Vops({{0, 31}})},
        Mpeg4GapCase{
            "WithoutAFixedVopRateALostUserDataPacketWaits", false, {}, {5}, Vops({{0, 4}, {30, 31}})},
        Mpeg4GapCase{"ALostPVopWaitsForTheIVop", true, {5}, {}, Vops({{0, 4}, {30, 31}})},
        Mpeg4GapCase{"ALostPVopBeforeANewSecondWaits", true, {24}, {}, Vops({{0, 23}, {30, 31}})},
        Mpeg4GapCase{"ALostPVopWithTheUserDataBeforeItWaits", true, {5}, {5}, Vops({{0, 4}, {30, 31}})},
        // VOP 27 counts its seconds from VOP 26: a second of lost VOPs can look like none.
        Mpeg4GapCase{"ASecondOfLostVopsWaits", true, Vops({{2, 26}}), {5, 25}, Vops({{0, 1}, {30, 31}})}),
    [](const auto& info) { return std::string(info.param.name); });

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
