/*
 * Feeds a multipart HTTP body of JPEG images to the parser in pieces and compares the delivered
 * frames with the images cut out of the same body by their markers. The harness connects the
 * parser to a fake driver, an allocator and a receiver that keeps the frames. Further tests join a
 * stream inside an image, leave out the frame header and exceed the size limit.
 */
#include "media/jpeg_media_parser.h"

#include <gtest/gtest.h>

#include "media_test_util.h"

namespace tessarine::test {
namespace {

namespace ip = velmora::ipcapture;

// The parser is handed pointers to other members, so it is declared last and destroyed first. The
// check in the destructor body runs before that, while the parser still exists.
struct HttpHarness {
    FakeDriver driver;
    FakeFrameAllocator allocator;
    RecordingClient receiver;
    velmora::CJpegMediaParser parser{&driver};
    HttpHarness() {
        driver.allocator = &allocator;
        parser.SetReceiver(&receiver);
    }
    ~HttpHarness() { allocator.ExpectAllFramesReleased(); }
    void Feed(const Bytes& body, size_t piece) {
        for (size_t i = 0; i < body.size(); i += piece)
            parser.ProcessData(body.data() + i, std::min(piece, body.size() - i));
    }
};

// The images of the multipart body, found by their SOI and EOI.
std::vector<Bytes> ImagesOf(const Bytes& body) {
    std::vector<Bytes> images;
    // An image runs from the latest SOI to the end of the EOI: markers at 40 and 100 give bytes 40
    // to 101.
    size_t soi = 0;
    for (size_t i = 0; i + 1 < body.size(); ++i) {
        if (body[i] == 0xFF && body[i + 1] == 0xD8)
            soi = i;
        if (body[i] == 0xFF && body[i + 1] == 0xD9)
            images.emplace_back(body.begin() + soi, body.begin() + i + 2);
    }
    return images;
}

TEST(JpegMediaParser, DeliversEveryImageOfAMultipartBodyInAnyPieces) {
    Bytes body = ReadFixture("http/mjpeg.multipart");
    auto images = ImagesOf(body);
    ASSERT_EQ(images.size(), 5u);
    // Pieces of 1 byte split every two-byte marker over two calls, so the parser has to remember
    // an 0xFF that ends a piece.
    for (size_t piece : {body.size(), size_t{40000}, size_t{4096}, size_t{1000}, size_t{7}, size_t{1}}) {
        SCOPED_TRACE(piece);
        HttpHarness h;
        h.Feed(body, piece);
        ASSERT_EQ(h.receiver.frames.size(), images.size());
        for (size_t i = 0; i < images.size(); ++i) {
            EXPECT_EQ(h.receiver.frames[i].bytes, images[i]);
            EXPECT_EQ(h.receiver.frames[i].codec, ip::kCodecJpeg);
            EXPECT_EQ(h.receiver.frames[i].width, 160u);
            EXPECT_EQ(h.receiver.frames[i].height, 120u);
            EXPECT_EQ(h.receiver.frames[i].sizeClass, 1u);
            EXPECT_TRUE(h.receiver.frames[i].captureTimeSet);
            EXPECT_EQ(h.receiver.frames[i].sourceName, "Tessarine");
        }
    }
}

TEST(JpegMediaParser, AStreamThatStartsInsideAnImageWaitsForTheNextSoi) {
    Bytes body = ReadFixture("http/mjpeg.multipart");
    auto images = ImagesOf(body);
    // Start in the middle of the first image, after its frame header.
    size_t middle = 600;
    Bytes cut(body.begin() + middle, body.end());
    HttpHarness h;
    h.Feed(cut, 4096);
    // The end of the first image arrives too, but an EOI without its SOI must yield no frame.
    ASSERT_EQ(h.receiver.frames.size(), images.size() - 1);
    EXPECT_EQ(h.receiver.frames[0].bytes, images[1]);
}

TEST(JpegMediaParser, AnImageWithoutAFrameHeaderSeenIsNotDelivered) {
    HttpHarness h;
    Bytes image = {0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9};
    h.parser.ProcessData(image.data(), image.size());
    EXPECT_TRUE(h.receiver.frames.empty());
}

TEST(JpegMediaParser, AnImageAboveTenMebibytesIsLoggedAndLost) {
    HttpHarness h;
    h.driver.device.host = "192.0.2.7";
    h.driver.device.port = 80;
    Bytes body = ReadFixture("http/mjpeg.multipart");
    auto images = ImagesOf(body);
    Bytes big = {0xFF, 0xD8};
    // 11 << 20 is 11534336 bytes, above the limit of 10485760. The zeros hold no marker, so the
    // image stays open until the EOI sent on its own.
    big.resize(11 << 20, 0x00);
    h.parser.ProcessData(images[0].data(), images[0].size());  // the picture size
    h.parser.ProcessData(big.data(), big.size());
    Bytes eoi = {0xFF, 0xD9};
    h.parser.ProcessData(eoi.data(), eoi.size());
    EXPECT_EQ(h.receiver.frames.size(), 1u);
    EXPECT_TRUE(h.driver.Logged(
        "velmora::CHttpMediaParser::CheckBufferSize: Frame buffer overflow detected, device 192.0.2.7:80",
        1));
    h.parser.ProcessData(images[1].data(), images[1].size());
    EXPECT_EQ(h.receiver.frames.size(), 2u);
}

}  // namespace
}  // namespace tessarine::test
