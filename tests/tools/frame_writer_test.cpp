#include "frame_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host_video_sink.h"
#include "hostkit/frame_allocator.h"
#include "tessarine/types.h"

namespace tessarine::tool {
namespace {

namespace ip = velmora::ipcapture;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty result and no error, which is why the tests assert a
// count of units or pictures before they go on.
Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Access units of an Annex B stream: a new one starts at an SPS, PPS, SEI or AUD after a slice,
// and at a slice whose first_mb_in_slice is 0 after a slice.
std::vector<Bytes> SplitAccessUnits(const Bytes& data) {
    // These are the positions of the three-byte pattern 00 00 01. For 00 00 00 01 at offset 0 the
    // position is 1, and the extra zero is dealt with below.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts.push_back(i);
            // Together with the loop's own step this moves past the three bytes just matched.
            i += 2;
        }
    }
    // A unit begins with the zero of a four-byte start code, if there is one.
    std::vector<size_t> begins;
    // The first unit begins at 0, so bytes before the first start code are kept and no byte before
    // the data is read. With this, the units joined together give back the input exactly, which
    // the file comparisons rely on.
    for (size_t k = 0; k < starts.size(); ++k)
        begins.push_back(k == 0 ? 0 : starts[k] - (data[starts[k] - 1] == 0 ? 1 : 0));
    std::vector<Bytes> units;
    Bytes current;
    bool slice = false;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t begin = begins[k];
        const size_t end = k + 1 < starts.size() ? begins[k + 1] : data.size();
        // The low five bits of the byte after the start code are the NAL unit type: 0x67 gives 7,
        // an SPS, and 0x65 gives 5, a slice of an IDR picture.
        const uint8_t type = data[starts[k] + 3] & 0x1F;
        const bool isSlice = type >= 1 && type <= 5;
        // first_mb_in_slice is an Exp-Golomb number, in which 0 is the single bit 1. A set top bit
        // therefore means macroblock 0: 0x88 starts a picture, 0x00 continues one.
        const bool firstSlice = isSlice && starts[k] + 4 < data.size() && (data[starts[k] + 4] & 0x80);
        // Nothing is cut until the current unit has a slice, so SPS, PPS and SEI stay with the
        // picture that follows them. SPS, PPS, slice, SPS is cut before the second SPS.
        if (slice && (!isSlice || firstSlice)) {
            units.push_back(current);
            current.clear();
            slice = false;
        }
        current.insert(current.end(), data.begin() + static_cast<long>(begin),
                       data.begin() + static_cast<long>(end));
        slice = slice || isSlice;
    }
    // No later NAL unit closes the last access unit, so it is added here.
    if (!current.empty())
        units.push_back(current);
    return units;
}

// A picture runs from one FF D8 FF to the next. Inside entropy-coded data an FF byte is followed
// by a stuffed 00 or a restart marker, so the pattern does not turn up there. Bytes before the
// first picture are dropped.
std::vector<Bytes> SplitJpegs(const Bytes& data) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < data.size(); ++i)
        if (data[i] == 0xFF && data[i + 1] == 0xD8 && data[i + 2] == 0xFF)
            starts.push_back(i);
    std::vector<Bytes> pictures;
    for (size_t k = 0; k < starts.size(); ++k)
        pictures.emplace_back(
            data.begin() + static_cast<long>(starts[k]),
            data.begin() + static_cast<long>(k + 1 < starts.size() ? starts[k + 1] : data.size()));
    return pictures;
}

// Looks at the first 64 positions only, so it tells whether the data begins with an SPS, not
// whether it has one somewhere. The tests use it to choose the key frame codec and to check how a
// file starts.
bool HasSps(const Bytes& unit) {
    for (size_t i = 0; i + 3 < unit.size() && i < 64; ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 7)
            return true;
    return false;
}

// The fields keep their zero values unless ffprobe prints them, and ran becomes true only after an
// exit status of 0.
struct Probe {
    bool ran = false;
    std::string codec;
    unsigned width = 0;
    unsigned height = 0;
    unsigned frames = 0;
    std::string errors;
};

// What ffprobe reads from the file, decoding every frame.
Probe FfProbe(const fs::path& path, const char* demuxer) {
    // The demuxer is forced, so the result does not depend on ffprobe guessing the format.
    // Standard error is joined to standard output, so complaints arrive in the same pipe as the
    // values.
    const std::string command = std::string("ffprobe -v error -f ") + demuxer +
                                " -count_frames -show_entries stream=codec_name,width,height,nb_read_frames"
                                " -of default=noprint_wrappers=1 '" +
                                path.string() + "' 2>&1";
    Probe probe;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return probe;
    std::array<char, 512> line{};
    // The calls to rfind with position 0 are prefix tests. A line that starts with none of the
    // four keys is kept as an error, so an empty errors means that ffprobe had nothing to say
    // beyond the values.
    while (std::fgets(line.data(), line.size(), pipe)) {
        std::string text(line.data());
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (text.rfind("codec_name=", 0) == 0)
            probe.codec = text.substr(11);
        else if (text.rfind("width=", 0) == 0)
            probe.width = static_cast<unsigned>(std::stoul(text.substr(6)));
        else if (text.rfind("height=", 0) == 0)
            probe.height = static_cast<unsigned>(std::stoul(text.substr(7)));
        else if (text.rfind("nb_read_frames=", 0) == 0)
            probe.frames = static_cast<unsigned>(std::stoul(text.substr(15)));
        else
            probe.errors += text + "\n";
    }
    probe.ran = pclose(pipe) == 0;
    return probe;
}

class FrameFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time in separate
        // folders.
        dir_ = fs::temp_directory_path() / ("tessarine-writer-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left a folder under the same name, and its files would
        // make Create refuse.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Creates the writer without leave to overwrite and hands its ownership to the sink, so from
    // then on the file is reached through the sink.
    std::unique_ptr<HostVideoSink> Sink(const std::string& name, FileFormat format, uint32_t input = 0) {
        std::string error;
        auto writer = FrameWriter::Create((dir_ / name).string(), format, false, error);
        EXPECT_TRUE(writer) << error;
        return std::make_unique<HostVideoSink>(input, std::move(writer));
    }

    // Delivers a frame the way the driver does: allocate, fill, deliver, release.
    bool Deliver(HostVideoSink& sink, const Bytes& data, uint32_t codec, uint32_t width = 176,
                 uint32_t height = 144) {
        // An empty frame is allocated too; the test of refused frames needs it to get as far as
        // the sink.
        ip::IVideoFrame* frame =
            allocator_.CreateVideoFrame(codec, static_cast<uint32_t>(data.size()), "test");
        EXPECT_NE(frame, nullptr);
        if (!frame)
            return false;
        std::copy(data.begin(), data.end(), frame->GetBuffer());
        frame->SetDataSize(static_cast<uint32_t>(data.size()));
        frame->SetCodec(codec);
        frame->SetWidth(width);
        frame->SetHeight(height);
        const bool taken = sink.DeliverVideoFrame(frame);
        // The frame is released whether or not it was taken, so the sink must be done with its
        // bytes by the time DeliverVideoFrame returns.
        allocator_.ReleaseVideoFrame(frame);
        return taken;
    }

    fs::path dir_;
    hostkit::CFrameAllocator allocator_;
};

TEST_F(FrameFiles, H264FramesMakeAnAnnexBFileThatDecodesWithTheFrameCountAndSize) {
    const auto units =
        SplitAccessUnits(ReadFile(fs::path(TESSARINE_FIXTURES_DIR) / "h264/inband_baseline.h264"));
    ASSERT_GT(units.size(), 10u);
    ASSERT_TRUE(HasSps(units.front()));
    auto sink = Sink("input0.h264", FileFormat::H264AnnexB);
    for (const Bytes& unit : units)
        EXPECT_TRUE(Deliver(*sink, unit, HasSps(unit) ? ip::kCodecH264Key : ip::kCodecH264));
    ASSERT_TRUE(sink->Finish());

    const InputCounters counters = sink->Counters();
    EXPECT_EQ(counters.frames, units.size());
    EXPECT_GE(counters.keyFrames, 1u);
    EXPECT_EQ(counters.width, 176u);
    EXPECT_EQ(counters.height, 144u);
    // The bytes must equal the fixture, so the writer adds and removes nothing here. This holds
    // because the fixture's first unit carries an SPS and no frame is skipped.
    EXPECT_EQ(ReadFile(dir_ / "input0.h264"),
              ReadFile(fs::path(TESSARINE_FIXTURES_DIR) / "h264/inband_baseline.h264"));

    const Probe probe = FfProbe(dir_ / "input0.h264", DemuxerName(FileFormat::H264AnnexB));
    ASSERT_TRUE(probe.ran) << probe.errors;
    EXPECT_EQ(probe.errors, "");
    EXPECT_EQ(probe.codec, "h264");
    EXPECT_EQ(probe.frames, counters.frames);
    EXPECT_EQ(probe.width, counters.width);
    EXPECT_EQ(probe.height, counters.height);
    // Each frame that Deliver created has been given back.
    EXPECT_EQ(allocator_.Counts().live, 0u);
}

// Each frame ends with an access unit delimiter (NAL type 9), which in the file serves as the
// start of the next frame. After the last frame there is no next one, so Finish must leave a file
// without those five bytes.
TEST_F(FrameFiles, TheDelimiterClosingEachFrameOpensTheNextAndTheFileDoesNotEndWithOne) {
    const auto units =
        SplitAccessUnits(ReadFile(fs::path(TESSARINE_FIXTURES_DIR) / "h264/inband_baseline.h264"));
    const Bytes delimiter = {0, 0, 1, 0x09, 0x30};
    auto sink = Sink("delimited.h264", FileFormat::H264AnnexB);
    Bytes expected;
    for (const Bytes& unit : units) {
        Bytes frame = unit;
        frame.insert(frame.end(), delimiter.begin(), delimiter.end());
        EXPECT_TRUE(Deliver(*sink, frame, HasSps(unit) ? ip::kCodecH264Key : ip::kCodecH264));
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(sink->Finish());
    // With n units the file holds n - 1 delimiters.
    expected.resize(expected.size() - delimiter.size());
    EXPECT_EQ(ReadFile(dir_ / "delimited.h264"), expected);
    EXPECT_EQ(sink->Counters().frames, units.size());
    const Probe probe = FfProbe(dir_ / "delimited.h264", "h264");
    ASSERT_TRUE(probe.ran) << probe.errors;
    EXPECT_EQ(probe.errors, "");
    EXPECT_EQ(probe.frames, units.size());
}

TEST(RepeatedParameterSets, ThoseBetweenTheSlicesOfAPictureAreLeftOut) {
    // The bytes after the NAL headers matter only as far as they are equal or differ. The
    // exceptions are the slices: slice1 goes on with 0x88, the start of a picture, and slice2 with
    // 0x00, a later slice of the same picture.
    const Bytes sps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E};
    const Bytes pps = {0, 0, 0, 1, 0x68, 0xCE, 0x05};
    // Differs from pps in its last byte, so it is a new parameter set and not a repeat.
    const Bytes otherPps = {0, 0, 1, 0x68, 0xCE, 0x06};
    const Bytes slice1 = {0, 0, 1, 0x65, 0x88, 0x84, 0x21};
    const Bytes slice2 = {0, 0, 1, 0x65, 0x00, 0x11, 0x22};
    const Bytes aud = {0, 0, 1, 0x09, 0x30};
    // 01 bytes and escaped zeros inside a slice are no start codes.
    const Bytes oneBytes = {0,    0,    1,    0x65, 0x01, 0x00, 0x01, 0x00,
                            0x00, 0x03, 0x01, 0x01, 0x00, 0x00, 0x03, 0x00};
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Case {
        const char* name;
        Bytes frame;
        Bytes expected;  // empty: unchanged
    };
    // A set is dropped when a slice has come before it and the same content was seen earlier in
    // the frame. Start code length does not count in that comparison. Repeats ahead of the first
    // slice stay, as does the closing delimiter.
    const Case cases[] = {
        {"repeated before each slice", join({sps, pps, slice1, sps, pps, slice2, aud}),
         join({sps, pps, slice1, slice2, aud})},
        {"a three-byte start code repeats a four-byte one",
         join({sps, pps, slice1, Bytes(sps.begin() + 1, sps.end()), slice2}),
         join({sps, pps, slice1, slice2})},
        {"01 bytes in a slice", join({sps, pps, oneBytes, sps, pps, slice2, aud}),
         join({sps, pps, oneBytes, slice2, aud})},
        {"a different parameter set stays", join({sps, pps, slice1, otherPps, slice2}), {}},
        {"before the first slice they stay", join({sps, pps, sps, pps, slice1}), {}},
        {"no parameter sets", join({slice1, slice2, aud}), {}},
        {"no start code", {0x65, 0x88}, {}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        // The marker byte shows that out is left untouched when the function returns false, so a
        // caller must then go on using the original frame.
        Bytes out = {0xEE};
        const bool changed = RemoveRepeatedParameterSets(c.frame.data(), c.frame.size(), out);
        EXPECT_EQ(changed, !c.expected.empty()) << c.name;
        EXPECT_EQ(out, changed ? c.expected : Bytes{0xEE}) << c.name;
    }
}

TEST_F(FrameFiles, TheFileStartsAtTheFirstKeyFrame) {
    const auto units =
        SplitAccessUnits(ReadFile(fs::path(TESSARINE_FIXTURES_DIR) / "h264/inband_baseline.h264"));
    auto sink = Sink("late.h264", FileFormat::H264AnnexB);
    // Join in the middle of a group of pictures.
    size_t first = 1;
    // Unit 0 is left out, and so are units with an SPS right after it, so the first frame
    // delivered is not a key frame.
    while (first < units.size() && HasSps(units[first]))
        ++first;
    // The return values are not checked, because this test judges the skipped frames by the
    // counter and the file.
    for (size_t i = first; i < units.size(); ++i)
        Deliver(*sink, units[i], HasSps(units[i]) ? ip::kCodecH264Key : ip::kCodecH264);
    ASSERT_TRUE(sink->Finish());
    const InputCounters counters = sink->Counters();
    EXPECT_GT(counters.skipped, 0u);
    const Bytes file = ReadFile(dir_ / "late.h264");
    ASSERT_FALSE(file.empty());
    // HasSps looks only near the start, so this proves that the file begins with the key frame and
    // not just that it contains one.
    EXPECT_TRUE(HasSps(file));
    const Probe probe = FfProbe(dir_ / "late.h264", "h264");
    ASSERT_TRUE(probe.ran);
    EXPECT_EQ(probe.errors, "");
    EXPECT_EQ(probe.frames, counters.frames);
}

TEST_F(FrameFiles, Mpeg4FramesMakeAnElementaryStream) {
    const Bytes stream = ReadFile(fs::path(TESSARINE_FIXTURES_DIR) / "mpeg4/simple.m4v");
    // Frames: the configuration with the first VOP, then one VOP each.
    std::vector<size_t> vops;
    // 00 00 01 B6 is the start code of an MPEG-4 VOP, that is, of one coded picture.
    for (size_t i = 0; i + 3 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 0xB6)
            vops.push_back(i);
    ASSERT_GT(vops.size(), 2u);
    auto sink = Sink("input0.m4v", FileFormat::Mpeg4Elementary);
    for (size_t k = 0; k < vops.size(); ++k) {
        // The first frame begins at 0 to take in the configuration headers, without which the file
        // could not be decoded.
        const size_t begin = k == 0 ? 0 : vops[k];
        const size_t end = k + 1 < vops.size() ? vops[k + 1] : stream.size();
        const Bytes frame(stream.begin() + static_cast<long>(begin), stream.begin() + static_cast<long>(end));
        // The two bits after the VOP start code are its coding type, and 0 means intra. For
        // example, 0x10 >> 6 is 0, an intra picture, and 0x50 >> 6 is 1, a predicted one.
        const bool intra = (stream[vops[k] + 4] >> 6) == 0;
        EXPECT_TRUE(Deliver(*sink, frame, intra ? ip::kCodecMpeg4Key : ip::kCodecMpeg4));
    }
    ASSERT_TRUE(sink->Finish());
    EXPECT_EQ(ReadFile(dir_ / "input0.m4v"), stream);
    const Probe probe = FfProbe(dir_ / "input0.m4v", DemuxerName(FileFormat::Mpeg4Elementary));
    ASSERT_TRUE(probe.ran) << probe.errors;
    EXPECT_EQ(probe.errors, "");
    EXPECT_EQ(probe.codec, "mpeg4");
    EXPECT_EQ(probe.frames, sink->Counters().frames);
}

// What ffmpeg says on a whole decode of the file at -v error; empty when it finds nothing wrong.
std::string FfmpegErrors(const fs::path& path, const char* demuxer) {
    // The null output decodes the whole file and throws the pictures away, so only error messages
    // reach the pipe.
    const std::string command =
        std::string("ffmpeg -nostdin -v error -f ") + demuxer + " -i '" + path.string() + "' -f null - 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "cannot run ffmpeg";
    std::array<char, 512> line{};
    while (std::fgets(line.data(), line.size(), pipe))
        output += line.data();
    // A failed exit adds text of its own, so a run that fails without a message does not pass as
    // an empty result.
    if (pclose(pipe) != 0)
        output += "ffmpeg failed";
    return output;
}

TEST_F(FrameFiles, MjpegMultipartAndConcatenatedFilesDecode) {
    const auto pictures = SplitJpegs(ReadFile(fs::path(TESSARINE_FIXTURES_DIR) / "jpeg/q50.mjpeg"));
    ASSERT_EQ(pictures.size(), 3u);
    for (FileFormat format : {FileFormat::MjpegMultipart, FileFormat::MjpegConcatenated}) {
        const std::string name = std::string("input0.") + FileExtension(format);
        auto sink = Sink(name, format);
        // Three pictures in four rounds make the 12 frames expected below. Each JPEG stands alone,
        // so all 12 count as key frames.
        for (int round = 0; round < 4; ++round)
            for (const Bytes& picture : pictures)
                EXPECT_TRUE(Deliver(*sink, picture, ip::kCodecJpeg, 160, 120));
        ASSERT_TRUE(sink->Finish());
        EXPECT_EQ(sink->Counters().frames, 12u);
        EXPECT_EQ(sink->Counters().keyFrames, 12u);
        const Probe probe = FfProbe(dir_ / name, DemuxerName(format));
        ASSERT_TRUE(probe.ran) << FormatName(format) << ": " << probe.errors;
        EXPECT_EQ(probe.errors, "") << FormatName(format);
        EXPECT_EQ(probe.codec, "mjpeg");
        EXPECT_EQ(probe.frames, 12u) << FormatName(format);
        EXPECT_EQ(probe.width, 160u);
        EXPECT_EQ(probe.height, 120u);
        EXPECT_EQ(FfmpegErrors(dir_ / name, DemuxerName(format)), "") << FormatName(format);
    }
}

// The first boundary opens the file without a line break before it, and each part ends with one
// after its data. The lengths 4 and 6 count the picture bytes alone, without that break. No
// closing boundary follows the last part.
TEST_F(FrameFiles, MultipartPartsCarryTheirLengthAndTheFileEndsAfterTheLastPart) {
    auto sink = Sink("parts.mjpg", FileFormat::MjpegMultipart);
    const Bytes a = {0xFF, 0xD8, 0xFF, 0xD9};
    const Bytes b = {0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9};
    Deliver(*sink, a, ip::kCodecJpeg);
    Deliver(*sink, b, ip::kCodecJpeg);
    ASSERT_TRUE(sink->Finish());
    const std::string expected =
        "--tessarine\r\nContent-Type: image/jpeg\r\nContent-Length: 4\r\n\r\n" + Text(a) +
        "\r\n--tessarine\r\nContent-Type: image/jpeg\r\nContent-Length: 6\r\n\r\n" + Text(b) + "\r\n";
    EXPECT_EQ(Text(ReadFile(dir_ / "parts.mjpg")), expected);
}

// A wrong codec and an empty frame each add to rejected and leave the sink in use: the H264 key
// frame after them is still taken. Finish ends that for good.
TEST_F(FrameFiles, FramesOfAnotherCodecOrWithoutDataAreRefused) {
    auto sink = Sink("mixed.h264", FileFormat::H264AnnexB);
    EXPECT_FALSE(Deliver(*sink, {0xFF, 0xD8, 0xFF, 0xD9}, ip::kCodecJpeg));
    EXPECT_FALSE(Deliver(*sink, {}, ip::kCodecH264Key));
    EXPECT_TRUE(Deliver(*sink, {0, 0, 0, 1, 0x67, 0x42}, ip::kCodecH264Key));
    const InputCounters counters = sink->Counters();
    EXPECT_EQ(counters.rejected, 2u);
    EXPECT_EQ(counters.frames, 1u);
    EXPECT_NE(counters.error.find("H264"), std::string::npos) << counters.error;
    sink->Finish();
    EXPECT_FALSE(Deliver(*sink, {0, 0, 0, 1, 0x67, 0x42}, ip::kCodecH264Key))
        << "a finished file takes nothing";
}

TEST_F(FrameFiles, AnExistingFileIsKeptUnlessOverwriteIsAsked) {
    std::ofstream(dir_ / "input0.h264") << "keep me";
    std::string error;
    // The refusal must come from Create, before anything is written, since the old content is
    // compared right after.
    EXPECT_FALSE(FrameWriter::Create((dir_ / "input0.h264").string(), FileFormat::H264AnnexB, false, error));
    EXPECT_NE(error.find("--overwrite"), std::string::npos) << error;
    EXPECT_EQ(Text(ReadFile(dir_ / "input0.h264")), "keep me");
    auto writer = FrameWriter::Create((dir_ / "input0.h264").string(), FileFormat::H264AnnexB, true, error);
    ASSERT_TRUE(writer) << error;
    EXPECT_TRUE(writer->Close());
    // No frame was delivered, so the empty file shows that overwriting removes the old content and
    // does not write over part of it.
    EXPECT_TRUE(ReadFile(dir_ / "input0.h264").empty());
}

// A path component that is a plain file makes the open fail, and the system's own reason must
// reach the caller.
TEST_F(FrameFiles, AFolderThatIsAFileCannotTakeFiles) {
    std::ofstream(dir_ / "plain") << "x";
    std::string error;
    EXPECT_FALSE(
        FrameWriter::Create((dir_ / "plain" / "input0.h264").string(), FileFormat::H264AnnexB, false, error));
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
}

TEST_F(FrameFiles, AFullDiskStopsTheRecordingOfThatInputWithTheReason) {
    std::string error;
    // On Linux /dev/full can be opened but fails every write for lack of space. It already exists,
    // so Create needs the overwrite flag.
    auto writer = FrameWriter::Create("/dev/full", FileFormat::H264AnnexB, true, error);
    ASSERT_TRUE(writer) << error;
    HostVideoSink sink(0, std::move(writer));
    // The frames are marked as key frames so that they are not skipped while the sink waits for
    // one.
    const Bytes big(512 * 1024, 0x11);
    bool refused = false;
    for (int i = 0; i < 4 && !refused; ++i)
        refused = !Deliver(sink, big, ip::kCodecH264Key);
    // With buffering the error may appear later than the delivery that caused it. Four frames make
    // 2 MiB; if all were accepted, the flush forces the write and brings the error out.
    if (!refused) {
        sink.Flush();
    }
    const InputCounters counters = sink.Counters();
    EXPECT_TRUE(counters.writeFailed);
    EXPECT_NE(counters.error.find("No space left on device"), std::string::npos) << counters.error;
    // The failure is lasting: Finish reports it and later frames are refused.
    EXPECT_FALSE(sink.Finish());
    EXPECT_FALSE(Deliver(sink, big, ip::kCodecH264Key));
}

// The limit is inclusive: 1024 bytes are granted and 1025 give a null pointer, counted as refused
// and not as created.
TEST(FrameAllocator, RefusesFramesAboveItsMaximumAndCountsLiveFrames) {
    hostkit::CFrameAllocator allocator(1024);
    EXPECT_EQ(allocator.GetMaxFrameSize(), 1024u);
    EXPECT_EQ(allocator.CreateVideoFrame(ip::kCodecJpeg, 1025, "x"), nullptr);
    ip::IVideoFrame* video = allocator.CreateVideoFrame(ip::kCodecJpeg, 1024, "cam");
    ip::IAudioFrame* audio = allocator.CreateAudioFrame(ip::kCodecG711MuLaw, 160, "cam");
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(video->GetSize(), 1024u);
    EXPECT_STREQ(video->GetSourceName(), "cam");
    video->SetDataSize(5000);
    EXPECT_EQ(video->GetDataSize(), 1024u) << "the data size never exceeds the room";
    const uint8_t samples[200] = {};
    audio->SetData(samples, sizeof samples);
    // 200 samples are offered to a frame with room for 160, and the surplus is cut off.
    EXPECT_EQ(audio->GetDataSize(), 160u);
    EXPECT_EQ(allocator.GetFrameCount(), 2u);
    allocator.ReleaseVideoFrame(video);
    allocator.ReleaseFrame(audio);
    // The live count falls back to 0 on release, while the created and refused counts below are
    // totals that do not go down.
    EXPECT_EQ(allocator.GetFrameCount(), 0u);
    EXPECT_EQ(allocator.Counts().refused, 1u);
    EXPECT_EQ(allocator.Counts().videoCreated, 1u);
    EXPECT_EQ(allocator.Counts().audioCreated, 1u);
}

// Capture times become milliseconds since 1970 as timegm makes them, fields out of range included
// (they carry over into the next field).
TEST(CaptureTime, MillisecondsSince1970AreTimegms) {
    const SYSTEMTIME cases[] = {
        {1970, 1, 4, 1, 0, 0, 0, 0},      {2026, 12, 4, 31, 23, 59, 59, 999},
        {2024, 2, 4, 29, 12, 0, 0, 5},    {2100, 3, 1, 1, 0, 0, 0, 0},
        {2000, 2, 2, 29, 6, 30, 15, 250}, {1601, 1, 1, 1, 0, 0, 0, 0},
        {2025, 0, 0, 10, 0, 0, 0, 0},     {2025, 13, 0, 1, 0, 0, 0, 0},
        {2025, 2, 0, 30, 25, 61, 61, 0},  {30827, 12, 0, 31, 23, 59, 59, 999},
    };
    for (const SYSTEMTIME& t : cases) {
        std::tm tm{};
        tm.tm_year = t.wYear - 1900;
        tm.tm_mon = t.wMonth - 1;
        tm.tm_mday = t.wDay;
        tm.tm_hour = t.wHour;
        tm.tm_min = t.wMinute;
        tm.tm_sec = t.wSecond;
        EXPECT_EQ(UnixMilliseconds(t), static_cast<int64_t>(timegm(&tm)) * 1000 + t.wMilliseconds)
            << t.wYear << "-" << t.wMonth << "-" << t.wDay;
    }
}

}  // namespace
}  // namespace tessarine::tool
