// What the depacketizers deliver decodes with ffmpeg without a single error.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "media/h264_rtp_media_parser.h"
#include "media/jpeg_rtp_media_parser.h"
#include "media/mpeg4_rtp_media_parser.h"
#include "media_test_util.h"

namespace tessarine::test {
namespace {

// The H.264 and MPEG-4 rows leave the resolution at 0 by 0; the JPEG rows give a real one. The
// RTP/JPEG header holds the width in one byte as units of 8 pixels, at most 2040, so a picture
// 2560 wide needs the channel's value.
struct DecodeCase {
    const char* capture;
    const char* format;      // ffmpeg's demuxer for the delivered frames, one after the other
    const char* codecData;   // NAME.sps/NAME.pps, NAME.config, or null
    uint32_t width, height;  // the channel's resolution
};

// Runs ffmpeg on `file`; returns what it printed (errors only) and its exit code.
std::pair<std::string, int> Decode(const std::string& file, const char* format) {
    // The null muxer decodes everything and writes nothing. Standard error is joined to standard
    // output because popen reads only the latter.
    std::string command =
        std::string("ffmpeg -nostdin -v error -f ") + format + " -i '" + file + "' -f null - 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {"popen failed", -1};
    std::string output;
    char buffer[512];
    // fread returns 0 at the end of the output, which ends the loop. Reading to the end before
    // pclose keeps ffmpeg from blocking on a full pipe.
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    // An ffmpeg ended by a signal has no exit code and gives -1, so it cannot pass for success.
    int status = pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The frames are copied out before the harness goes; its destructor then checks that the parser
// released what it allocated.
template <class Parser>
std::vector<DeliveredFrame> Depacketize(const DecodeCase& c) {
    ParserHarness<Parser> h;
    h.client.resolution = {c.width, c.height};
    if (c.codecData) {
        std::string name = c.codecData;
        // The suffix picks the argument: "mpeg4/asp.config" is read as one file, while
        // "h264/outband_main" is a stem for an .sps and a .pps file.
        if (name.ends_with(".config"))
            h.parser->SetCodecData({}, {}, ReadFixture(name));
        else
            h.parser->SetCodecData(ReadFixture(name + ".sps"), ReadFixture(name + ".pps"), {});
    }
    h.Feed(ReadCapture(c.capture));
    return h.client.frames;
}

class DeliveredStreams : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DeliveredStreams, DecodeWithFfmpegWithoutErrors) {
    const DecodeCase& c = GetParam();
    std::string format = c.format;
    // Any format other than the two named here goes to the JPEG parser, so a new format needs its
    // own branch.
    auto frames = format == "h264"  ? Depacketize<velmora::CH264RTPMediaParser>(c)
                  : format == "m4v" ? Depacketize<velmora::CMpeg4RTPMediaParser>(c)
                                    : Depacketize<velmora::CJpegRTPMediaParser>(c);
    ASSERT_FALSE(frames.empty());
    // Each H.264 frame ends with an access unit delimiter that opens the next one; after the last
    // frame of a file no access unit follows, so that delimiter goes.
    if (format == "h264")
        frames.back().bytes.resize(frames.back().bytes.size() - 5);
    // mkstemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/tessarine-media-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The enclosing block closes the stream, which flushes it, before ffmpeg opens the file.
        std::ofstream out(path, std::ios::binary);
        for (const auto& f : frames)
            out.write(reinterpret_cast<const char*>(f.bytes.data()),
                      static_cast<std::streamsize>(f.bytes.size()));
    }
    auto [output, code] = Decode(path, c.format);
    unlink(path);
    // Both checks are needed, as ffmpeg can report a damaged frame and still exit with 0.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(output, "");
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DeliveredStreams,
    ::testing::Values(DecodeCase{"h264/inband_baseline.ffmpeg.rtp", "h264", nullptr, 0, 0},
                      DecodeCase{"h264/inband_baseline.gst.rtp", "h264", nullptr, 0, 0},
                      DecodeCase{"h264/outband_main.ffmpeg.rtp", "h264", "h264/outband_main", 0, 0},
                      DecodeCase{"h264/crop_1080p.ffmpeg.rtp", "h264", nullptr, 0, 0},
                      DecodeCase{"h264/high_cqm.gst.rtp", "h264", nullptr, 0, 0},
                      DecodeCase{"h264/interlaced.gst.rtp", "h264", nullptr, 0, 0},
                      DecodeCase{"h264/sei_first.gst.rtp", "h264", nullptr, 0, 0},
                      DecodeCase{"mpeg4/simple.ffmpeg.rtp", "m4v", nullptr, 0, 0},
                      DecodeCase{"mpeg4/asp.gst.rtp", "m4v", nullptr, 0, 0},
                      DecodeCase{"mpeg4/asp_outband.gst.rtp", "m4v", "mpeg4/asp.config", 0, 0},
                      DecodeCase{"jpeg/q10.gst.rtp", "mjpeg", nullptr, 160, 120},
                      DecodeCase{"jpeg/q95.gst.rtp", "mjpeg", nullptr, 160, 120},
                      DecodeCase{"jpeg/restart_422.gst.rtp", "mjpeg", nullptr, 320, 240},
                      DecodeCase{"jpeg/restart_420.gst.rtp", "mjpeg", nullptr, 320, 240},
                      DecodeCase{"jpeg/ffmpeg_q255.ffmpeg.rtp", "mjpeg", nullptr, 320, 240},
                      DecodeCase{"jpeg/wide_2560x160.gst.rtp", "mjpeg", nullptr, 2560, 160}),
    [](const auto& info) {
        // GoogleTest names take only letters, digits and underscores: "h264/sei_first.gst.rtp"
        // becomes "h264_sei_first_gst_rtp", then loses its last four characters.
        std::string name = info.param.capture;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name.substr(0, name.size() - 4);
    });

}  // namespace
}  // namespace tessarine::test
