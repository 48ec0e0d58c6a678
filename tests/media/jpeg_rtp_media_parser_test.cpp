#include "media/jpeg_rtp_media_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "media/jpeg_header.h"
#include "media_test_util.h"

namespace tessarine::test {
namespace {

using velmora::CJpegRTPMediaParser;
namespace ip = velmora::ipcapture;
using Harness = ParserHarness<CJpegRTPMediaParser>;

// The parts of a baseline JPEG that matter for decoding.
struct JpegParts {
    std::map<int, Bytes> quantTables;    // by table id: precision and values
    std::map<int, Bytes> huffmanTables;  // by class << 4 | id
    uint32_t width = 0, height = 0;
    Bytes components;                    // SOF0 sampling factors and table of each component
    // Resolved through the table id, so two images that number the same tables differently still
    // compare equal.
    std::vector<Bytes> componentTables;  // the quantization table each component uses
    int restartInterval = 0;
    Bytes scan;  // from after the SOS header to the end, EOI included
};

JpegParts ParseJpeg(const Bytes& jpeg) {
    JpegParts parts;
    EXPECT_TRUE(jpeg.size() > 4 && jpeg[0] == 0xFF && jpeg[1] == 0xD8);
    size_t i = 2;
    while (i + 4 <= jpeg.size()) {
        EXPECT_EQ(jpeg[i], 0xFF) << "at " << i;
        uint8_t marker = jpeg[i + 1];
        // The length is big-endian and counts its own two bytes but not the marker. A table
        // segment of length 0x0043, or 67, has a body of 65: one byte of precision and id, then 64
        // values.
        size_t length = size_t{jpeg[i + 2]} << 8 | jpeg[i + 3];
        const uint8_t* body = jpeg.data() + i + 4;
        size_t bodyLength = length - 2;
        if (i + 2 + length > jpeg.size())
            break;
        if (marker == 0xDB) {
            for (size_t j = 0; j < bodyLength;) {
                size_t n = (body[j] >> 4) ? 128 : 64;
                Bytes table = {static_cast<uint8_t>(body[j] >> 4)};  // precision, then the values
                table.insert(table.end(), body + j + 1, body + j + 1 + n);
                parts.quantTables[body[j] & 15] = table;
                j += 1 + n;
            }
        } else if (marker == 0xC4) {
            for (size_t j = 0; j < bodyLength;) {
                size_t n = 0;
                // The 16 bytes after the class and id count the codes of each length, and their
                // sum n is the number of symbols that follow. A table with 12 symbols takes 1 + 16
                // + 12 = 29 bytes, which is the step of j.
                for (int k = 0; k < 16; ++k)
                    n += body[j + 1 + k];
                parts.huffmanTables[body[j]] = Bytes(body + j + 1, body + j + 17 + n);
                j += 17 + n;
            }
        } else if (marker == 0xC0) {
            parts.height = uint32_t{body[1]} << 8 | body[2];
            parts.width = uint32_t{body[3]} << 8 | body[4];
            // Six bytes come before the components: precision, height, width and the number of
            // components. A body of 15 bytes has three, at 6, 9 and 12.
            for (size_t j = 6; j + 2 < bodyLength; j += 3) {  // sampling and table, not the id
                parts.components.insert(parts.components.end(), {body[j + 1], body[j + 2]});
                // Looked up at once, so the quantization tables have to come before SOF0 in the
                // image; otherwise an empty table is stored.
                parts.componentTables.push_back(parts.quantTables[body[j + 2]]);
            }
        } else if (marker == 0xDD) {
            parts.restartInterval = body[0] << 8 | body[1];
        } else if (marker == 0xDA) {
            // Entropy-coded data has no segment lengths, so the walk ends here and the rest is
            // kept whole.
            parts.scan.assign(jpeg.begin() + i + 2 + length, jpeg.end());
            break;
        }
        i += 2 + length;
    }
    return parts;
}

// Images of a file of concatenated JPEG images.
std::vector<Bytes> SplitImages(const Bytes& stream) {
    std::vector<Bytes> images;
    size_t begin = 0;
    for (size_t i = 0; i + 1 < stream.size(); ++i) {
        if (stream[i] == 0xFF && stream[i + 1] == 0xD9) {
            images.emplace_back(stream.begin() + begin, stream.begin() + i + 2);
            // The next image is taken to start right behind this EOI, so the file must have
            // nothing between images. Bytes after the last EOI are left out.
            begin = i + 2;
        }
    }
    return images;
}

struct StreamCase {
    const char* capture;
    const char* source;
    // Needed where the payload header cannot hold the size: it gives each side in one byte in
    // units of 8 pixels, so 255 stands for 2040 and a width of 2560 does not fit.
    std::pair<uint32_t, uint32_t> channelResolution;
};

class JpegStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(JpegStreams, EveryImageIsRebuiltWithTheSourceTablesAndScan) {
    const StreamCase& c = GetParam();
    auto source = SplitImages(ReadFixture(c.source));
    Harness h;
    h.client.resolution = c.channelResolution;
    h.Feed(ReadCapture(c.capture));
    ASSERT_EQ(h.client.frames.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        const DeliveredFrame& f = h.client.frames[i];
        JpegParts got = ParseJpeg(f.bytes), want = ParseJpeg(source[i]);
        EXPECT_EQ(got.componentTables, want.componentTables);
        EXPECT_EQ(got.huffmanTables, want.huffmanTables);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        // Compares the even entries, the sampling factors. The odd ones are table ids, which may
        // differ and are covered by componentTables.
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(got.components[2 * k], want.components[2 * k]);
        EXPECT_EQ(got.restartInterval, want.restartInterval);
        EXPECT_EQ(got.scan, want.scan);
        EXPECT_EQ(f.codec, ip::kCodecJpeg);
        EXPECT_EQ(f.width, want.width);
        EXPECT_EQ(f.height, want.height);
        EXPECT_EQ(f.sizeClass, velmora::CRTPMediaParser::GetSizeClass(want.width, want.height));
        EXPECT_TRUE(f.captureTimeSet);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, JpegStreams,
    ::testing::Values(StreamCase{"jpeg/q10.gst.rtp", "jpeg/q10.mjpeg", {160, 120}},
                      StreamCase{"jpeg/q50.gst.rtp", "jpeg/q50.mjpeg", {160, 120}},
                      StreamCase{"jpeg/q80.gst.rtp", "jpeg/q80.mjpeg", {0, 0}},
                      StreamCase{"jpeg/q95.gst.rtp", "jpeg/q95.mjpeg", {160, 120}},
                      StreamCase{"jpeg/restart_422.gst.rtp", "jpeg/restart_422.mjpeg", {320, 240}},
                      StreamCase{"jpeg/restart_420.gst.rtp", "jpeg/restart_420.mjpeg", {320, 240}},
                      StreamCase{"jpeg/ffmpeg_q255.ffmpeg.rtp", "jpeg/ffmpeg_q255.mjpeg", {320, 240}},
                      StreamCase{"jpeg/wide_2560x160.gst.rtp", "jpeg/wide_2560x160.mjpeg", {2560, 160}}),
    [](const auto& info) {
        std::string name = info.param.capture;
        name = name.substr(5, name.size() - 9);
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

// An image is self-contained: a loss costs the image it hit, and a gap between two whole images
// costs nothing.
TEST(JpegRTPMediaParser, ALossCostsOnlyTheImageItHit) {
    auto source = SplitImages(ReadFixture("jpeg/q95.mjpeg"));
    auto packets = ReadCapture("jpeg/q95.gst.rtp");
    std::vector<size_t> imageOf;  // a marker ends each image
    for (size_t i = 0, image = 0; i < packets.size(); image += packets[i++][1] >> 7)
        imageOf.push_back(image);
    ASSERT_GE(source.size(), 3u);
    std::vector<size_t> ofImage1;
    for (size_t i = 0; i < packets.size(); ++i)
        if (imageOf[i] == 1)
            ofImage1.push_back(i);
    ASSERT_GE(ofImage1.size(), 3u);
    const struct {
        const char* name;
        std::vector<size_t> lost;
        std::vector<size_t> damaged;  // the images that do not come out
    } cases[] = {
        {"first fragment", {ofImage1.front()}, {1}},
        {"middle fragment", {ofImage1[1]}, {1}},
        {"last fragment", {ofImage1.back()}, {1}},
        {"last fragment and the next image's first", {ofImage1.back(), ofImage1.back() + 1}, {1, 2}},
        {"whole image", ofImage1, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        for (size_t i = 0; i < packets.size(); ++i)
            if (std::find(c.lost.begin(), c.lost.end(), i) == c.lost.end())
                h.Feed(packets[i]);
        std::vector<size_t> expected;
        for (size_t i = 0; i < source.size(); ++i)
            if (std::find(c.damaged.begin(), c.damaged.end(), i) == c.damaged.end())
                expected.push_back(i);
        ASSERT_EQ(h.client.frames.size(), expected.size());
        for (size_t j = 0; j < expected.size(); ++j)
            EXPECT_EQ(ParseJpeg(h.client.frames[j].bytes).scan, ParseJpeg(source[expected[j]]).scan) << j;
    }
}

// Past the 10 MiB limit the rest of the image, up to its marker, is junk even where a fragment
// says offset 0: nothing of it is delivered, and the next image is.
TEST(JpegRTPMediaParser, AnImageThatReachesTheLimitIsNeverDelivered) {
    auto packets = ReadCapture("jpeg/q95.gst.rtp");
    Harness h;
    uint16_t seq = 1;
    Bytes fragment(60000, 0x11);
    // One type-specific byte, a three-byte offset, the type, Q, and width and height divided by 8:
    // 40 and 30 mean 320x240.
    const Bytes mainHeader = {0, 0, 0, 0, 1, 50, 40, 30};
    std::copy(mainHeader.begin(), mainHeader.end(), fragment.begin());
    for (int i = 0; i < 300; ++i) {
        // This is the high byte of the offset, so 1 means offset 65536 and 0 means offset 0.
        // Fragments 200 and 250 therefore look like the start of a new image after the limit has
        // been passed.
        fragment[1] = i == 0 || i == 200 || i == 250 ? 0 : 1;  // overflow at 175
        h.Feed(MakeRtp(seq++, 0, false, fragment));
    }
    h.Feed(MakeRtp(seq++, 0, true, fragment));
    EXPECT_TRUE(h.client.frames.empty());
    EXPECT_TRUE(h.driver.Logged(
        "velmora::CRTPMediaParser::CheckBufferSize: Frame buffer overflow detected, device 192.0.2.7:8080",
        1));
    h.Feed(packets);
    EXPECT_EQ(h.client.frames.size(), SplitImages(ReadFixture("jpeg/q95.mjpeg")).size());
}

// A one-packet image: main header, optional extra headers, scan data.
Bytes OnePacketImage(uint8_t type, uint8_t q, uint8_t w, uint8_t h, const Bytes& extra) {
    Bytes p = extra;
    p.insert(p.begin(), {0, 0, 0, 0, type, q, w, h});
    p.insert(p.end(), {0x12, 0x34, 0x56});
    return p;
}

TEST(JpegRTPMediaParser, BuildsTheHeaderFromTheMainHeader) {
    Harness h;
    uint16_t seq = 0;
    // Q 50: the tables of RFC 2435 unscaled.
    h.Feed(MakeRtp(seq++, 0, true, OnePacketImage(1, 50, 40, 30, {})));
    // Type 65: restart marker header with interval 4.
    h.Feed(MakeRtp(seq++, 3000, true, OnePacketImage(65, 50, 40, 30, {0x00, 0x04, 0xFF, 0xFF})));
    // 2560x1920 with both size bytes 0 on a channel set up for 2560x1920.
    h.client.resolution = {2560, 1920};
    h.Feed(MakeRtp(seq++, 6000, true, OnePacketImage(0, 50, 0, 0, {})));
    // Without a channel resolution a size byte of 0 stands for 256 units, so the width checked at
    // the end is 256 * 8 = 2048.
    h.client.resolution = {0, 0};
    h.Feed(MakeRtp(seq++, 9000, true, OnePacketImage(1, 50, 0, 0, {})));
    ASSERT_EQ(h.client.frames.size(), 4u);

    JpegParts q50 = ParseJpeg(h.client.frames[0].bytes);
    uint8_t luma[64], chroma[64];
    velmora::Utils::MakeJpegQuantizationTables(50, luma, chroma);
    // The expected tables come from the program's own function, so these fixed values catch an
    // error that the function and the parser would share.
    EXPECT_EQ(luma[0], 16);
    EXPECT_EQ(luma[63], 99);
    EXPECT_EQ(chroma[0], 17);
    Bytes lumaTable = {0}, chromaTable = {0};
    lumaTable.insert(lumaTable.end(), luma, luma + 64);
    chromaTable.insert(chromaTable.end(), chroma, chroma + 64);
    EXPECT_EQ(q50.quantTables[0], lumaTable);
    EXPECT_EQ(q50.quantTables[1], chromaTable);
    EXPECT_EQ(q50.width, 320u);
    EXPECT_EQ(q50.height, 240u);
    // Sampling and table id in turn: type 1 is 4:2:0, with 0x22 for luma and 0x11 for the two
    // chroma components, which share table 1.
    EXPECT_EQ(q50.components, (Bytes{0x22, 0, 0x11, 1, 0x11, 1}));
    EXPECT_EQ(q50.restartInterval, 0);
    EXPECT_EQ(q50.scan, (Bytes{0x12, 0x34, 0x56, 0xFF, 0xD9}));  // the end marker is added

    EXPECT_EQ(ParseJpeg(h.client.frames[1].bytes).restartInterval, 4);
    JpegParts large = ParseJpeg(h.client.frames[2].bytes);
    EXPECT_EQ(large.width, 2560u);
    EXPECT_EQ(large.height, 1920u);
    EXPECT_EQ(large.components[0], 0x21);  // type 0: 4:2:2
    EXPECT_EQ(h.client.frames[2].width, 2560u);
    EXPECT_EQ(ParseJpeg(h.client.frames[3].bytes).width, 2048u);
}

TEST(JpegRTPMediaParser, DamagedHeadersDropTheImage) {
    // Each payload stops inside a header. The fourth has 1 of the 4 bytes of a restart marker
    // header, and the last has 3 of the 4 bytes of the table header that Q 255 calls for.
    const Bytes cases[] = {
        {0, 0, 0},                              // shorter than 4 bytes
        {0, 0, 0, 0, 1, 50, 40},                // no room for the main header
        {0, 0, 0, 0, 65, 50, 40, 30, 0x00},     // restart marker header cut short
        {0, 0, 0, 0, 1, 255, 40, 30, 0, 0, 0},  // table header cut short
    };
    for (const auto& payload : cases) {
        Harness h;
        h.Feed(MakeRtp(1, 0, true, payload));
        EXPECT_TRUE(h.client.frames.empty());
        // The next image starts clean.
        h.Feed(MakeRtp(2, 3000, true, OnePacketImage(1, 50, 40, 30, {})));
        EXPECT_EQ(h.client.frames.size(), 1u);
    }
}

TEST(JpegRTPMediaParser, ARefusingHostIsLoggedForEachImage) {
    Harness h;
    h.allocator.SetRefuseFrames(true);
    h.Feed(MakeRtp(1, 0, true, OnePacketImage(1, 50, 40, 30, {})));
    h.Feed(MakeRtp(2, 3000, true, OnePacketImage(1, 50, 40, 30, {})));
    EXPECT_TRUE(h.client.frames.empty());
    // Counting the records shows that each refused image gets its own message, not just the first.
    size_t logged = 0;
    for (const auto& r : h.driver.Records())
        logged += r.text ==
                  "velmora::CJpegRTPMediaParser::ProcessFrame: Frame allocation error, device 192.0.2.7:8080";
    EXPECT_EQ(logged, 2u);
}

}  // namespace
}  // namespace tessarine::test
