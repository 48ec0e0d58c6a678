// The recorder of one input into container files, fed with frames as the driver delivers them,
// and its files checked with ffprobe and ffmpeg.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "container_recorder.h"
#include "recording_media.h"
#include "tessarine/types.h"
#include "tool_runner.h"

namespace tessarine::tool {
namespace {

namespace ip = velmora::ipcapture;
namespace fs = std::filesystem;
using namespace tessarine::tool::test;

// 2026-12-18 10:30:00 UTC
constexpr int64_t kStartMs = 1797589800000;
constexpr int64_t kFrameMs = 40;

uint32_t FourCc(SourceCodec codec, bool key) {
    switch (codec) {
        case SourceCodec::H264:
            return key ? ip::kCodecH264Key : ip::kCodecH264;
        case SourceCodec::Mpeg4:
            return key ? ip::kCodecMpeg4Key : ip::kCodecMpeg4;
        case SourceCodec::Jpeg:
            return ip::kCodecJpeg;
    }
    return 0;
}

struct Clip {
    SourceCodec codec;
    fs::path source;
    std::vector<VideoFrame> frames;
    std::vector<std::string> hashes;  // of the source's decoded frames
};

class Recording : public ::testing::Test {
  protected:
    Clip MakeClip(SourceCodec codec, unsigned frames, unsigned gop = 25) {
        Clip clip{codec, folder_.Path() / (std::string("source.") + SourceDemuxer(codec)), {}, {}};
        clip.frames = MakeVideo(codec, clip.source, frames, gop);
        clip.hashes = DecodedFrameHashes(clip.source, std::string("-f ") + SourceDemuxer(codec));
        EXPECT_EQ(clip.frames.size(), frames);
        EXPECT_EQ(clip.hashes.size(), frames);
        return clip;
    }

    RecordingOptions Options(ContainerFormat format = ContainerFormat::Matroska) const {
        RecordingOptions options;
        options.folder = (folder_.Path() / "out").string();
        fs::create_directories(options.folder);
        options.format = format;
        return options;
    }

    // Frame k of the clip goes in with capture time times[k].
    static void Feed(ContainerRecorder& recorder, const Clip& clip, const std::vector<int64_t>& times) {
        for (size_t k = 0; k < clip.frames.size() && k < times.size(); ++k) {
            const VideoFrame& frame = clip.frames[k];
            ASSERT_TRUE(recorder.Video(frame.data.data(), frame.data.size(), FourCc(clip.codec, frame.key),
                                       320, 240, times[k]))
                << recorder.Error();
        }
    }

    static std::vector<int64_t> Steady(size_t count, int64_t start = kStartMs) {
        std::vector<int64_t> times;
        for (size_t k = 0; k < count; ++k)
            times.push_back(start + static_cast<int64_t>(k) * kFrameMs);
        return times;
    }

    TestFolder folder_;
};

struct VideoCase {
    SourceCodec codec;
    ContainerFormat format;
    const char* codecName;
};

class VideoRecording : public Recording, public ::testing::WithParamInterface<VideoCase> {};

// Three seconds at 25 frames a second: one file with the codec, size, rate and length of the
// stream, decoding without errors to exactly the source's pictures.
TEST_P(VideoRecording, HoldsTheStreamWithItsTime) {
    const VideoCase c = GetParam();
    const Clip clip = MakeClip(c.codec, 75);
    ContainerRecorder recorder(Options(c.format));
    Feed(recorder, clip, Steady(clip.frames.size()));
    ASSERT_TRUE(recorder.Finish()) << recorder.Error();

    ASSERT_EQ(recorder.Files().size(), 1u);
    const fs::path file = recorder.Files()[0];
    EXPECT_EQ(file.filename().string(),
              std::string("input0-20261218T103000Z.") + ContainerExtension(c.format));
    auto video = ProbeStream(file, "v:0");
    EXPECT_EQ(video["codec_name"], c.codecName);
    EXPECT_EQ(video["width"], "320");
    EXPECT_EQ(video["height"], "240");
    EXPECT_EQ(video["r_frame_rate"], "25/1");
    EXPECT_NEAR(ProbeDuration(file), 3.0, 0.040);
    EXPECT_EQ(DecodeErrors(file), "");
    EXPECT_EQ(DecodedFrameHashes(file), clip.hashes);
    const auto packets = ProbePackets(file, "v:0");
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(packets.front().key);
    EXPECT_DOUBLE_EQ(packets.front().pts, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, VideoRecording,
    ::testing::Values(VideoCase{SourceCodec::H264, ContainerFormat::Matroska, "h264"},
                      VideoCase{SourceCodec::Mpeg4, ContainerFormat::Matroska, "mpeg4"},
                      VideoCase{SourceCodec::Jpeg, ContainerFormat::Matroska, "mjpeg"},
                      VideoCase{SourceCodec::H264, ContainerFormat::FragmentedMp4, "h264"},
                      VideoCase{SourceCodec::Mpeg4, ContainerFormat::FragmentedMp4, "mpeg4"},
                      VideoCase{SourceCodec::Jpeg, ContainerFormat::FragmentedMp4, "mjpeg"}),
    [](const auto& info) {
        return std::string(info.param.codecName) + "_" + ContainerExtension(info.param.format);
    });

// Capture times with the jitter of a real stream (whole milliseconds, a clock a little slow, a
// few milliseconds either way): the file still has the stream's rate and its length.
// The decoder configuration ffprobe reads from the file's video track, as its hex dump.
std::string VideoConfiguration(const fs::path& file) {
    std::string out;
    Shell(
        "ffprobe -v error -select_streams v:0 -show_entries stream=extradata -show_data -of default=nw=1 '" +
            file.string() + "'",
        out);
    return out;
}

// The configuration record and packets are written the way libavformat writes them from the
// Annex B stream itself, for every profile, chroma format and bit depth the SPS can give.
TEST_F(Recording, H264TrackIsTheOneLibavformatMakesFromTheStream) {
    const char* encoders[] = {
        "-profile:v baseline -pix_fmt yuv420p", "-profile:v main -pix_fmt yuv420p",
        "-profile:v high -pix_fmt yuv420p",     "-profile:v high10 -pix_fmt yuv420p10le",
        "-profile:v high422 -pix_fmt yuv422p",  "-profile:v high444 -pix_fmt yuv444p",
        "-profile:v high444 -pix_fmt gray",
    };
    int run = 0;
    for (const char* encoder : encoders) {
        for (const ContainerFormat format : {ContainerFormat::Matroska, ContainerFormat::FragmentedMp4}) {
            SCOPED_TRACE(std::string(encoder) + " " + ContainerExtension(format));
            const fs::path source = folder_.Path() / ("source" + std::to_string(run) + ".h264");
            const fs::path reference =
                folder_.Path() / ("reference" + std::to_string(run) + "." + ContainerExtension(format));
            Clip clip{SourceCodec::H264,
                      source,
                      MakeVideo(SourceCodec::H264, source, 10, 25, "320x240", encoder),
                      {}};
            ASSERT_EQ(clip.frames.size(), 10u);
            std::string out;
            ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -f h264 -i '" + source.string() + "' -c copy '" +
                                  reference.string() + "'",
                              out, true))
                << out;
            RecordingOptions options = Options(format);
            options.folder = (folder_.Path() / ("out" + std::to_string(run++))).string();
            fs::create_directories(options.folder);
            ContainerRecorder recorder(options);
            Feed(recorder, clip, Steady(clip.frames.size()));
            ASSERT_TRUE(recorder.Finish()) << recorder.Error();
            ASSERT_EQ(recorder.Files().size(), 1u);
            const fs::path file = recorder.Files()[0];
            const std::string configuration = VideoConfiguration(file);
            EXPECT_NE(configuration.find("00000000: 01"), std::string::npos) << configuration;
            EXPECT_EQ(configuration, VideoConfiguration(reference));
            EXPECT_EQ(DecodeErrors(file), "");
            EXPECT_EQ(DecodedFrameHashes(file), DecodedFrameHashes(source, "-f h264"));
        }
    }
}

TEST_F(Recording, JitteryCaptureTimesKeepTheRate) {
    const Clip clip = MakeClip(SourceCodec::H264, 150);
    for (ContainerFormat format : {ContainerFormat::Matroska, ContainerFormat::FragmentedMp4}) {
        SCOPED_TRACE(ContainerName(format));
        RecordingOptions options = Options(format);
        options.folder = (folder_.Path() / ContainerExtension(format)).string();
        fs::create_directories(options.folder);
        ContainerRecorder recorder(options);
        std::vector<int64_t> times;
        const int jitter[] = {0, 3, -2, 1, -3, 2, 0, -1};
        for (size_t k = 0; k < clip.frames.size(); ++k)
            times.push_back(kStartMs + static_cast<int64_t>(k) * 39960 / 1000 + jitter[k % 8]);
        Feed(recorder, clip, times);
        ASSERT_TRUE(recorder.Finish());
        ASSERT_EQ(recorder.Files().size(), 1u);
        EXPECT_EQ(ProbeStream(recorder.Files()[0], "v:0")["r_frame_rate"], "25/1");
        EXPECT_NEAR(ProbeDuration(recorder.Files()[0]), 150 * 0.03996, 0.040);
    }
}

// Pictures that come closer together than the frame rate (the driver's times falling back after a
// stall) are put one frame interval apart, and a later gap pays the time back: the file's last
// picture is where its capture time puts it, and ffmpeg's null output at the file's rate finds no
// two pictures on one tick.
TEST_F(Recording, PicturesTooCloseAreMovedApartAndAGapPaysItBack) {
    const Clip clip = MakeClip(SourceCodec::H264, 100, 25);
    ContainerRecorder recorder(Options());
    std::vector<int64_t> times = Steady(clip.frames.size());
    for (size_t k = 40; k < times.size(); ++k)
        times[k] += 200 - 4 * static_cast<int64_t>(std::min<size_t>(k - 40, 50));  // a late picture at 40
    for (size_t k = 95; k < times.size(); ++k)
        times[k] += 200;  // five pictures lost
    Feed(recorder, clip, times);
    ASSERT_TRUE(recorder.Finish());
    ASSERT_EQ(recorder.Files().size(), 1u);
    const fs::path file = recorder.Files()[0];
    std::string errors;
    Shell("ffmpeg -nostdin -v error -i '" + file.string() + "' -f null - 2>&1", errors);
    EXPECT_EQ(errors, "");
    const auto packets = ProbePackets(file, "v:0");
    ASSERT_EQ(packets.size(), clip.frames.size());
    for (size_t k = 1; k < packets.size(); ++k)
        EXPECT_GE(packets[k].pts - packets[k - 1].pts, 0.040 - 1e-6) << k;
    EXPECT_NEAR(packets[40].pts, 1.800, 0.0015);  // the stall's gap is kept
    EXPECT_NEAR(packets[94].pts, 1.800 + 54 * 0.040, 0.0015);
    EXPECT_NEAR(packets.back().pts, static_cast<double>(times.back() - times.front()) / 1000, 0.0015);
}

// The same at 30 fps, whose frame interval is no whole number of milliseconds: a long fall-back
// after a late picture moves each picture on by the shortest step, and no two of them may still
// land on one tick of the file's rate.
TEST_F(Recording, PicturesTooCloseKeepTheirOwnTicksAtThirtyFps) {
    const Clip clip = MakeClip(SourceCodec::H264, 300, 30);
    ContainerRecorder recorder(Options());
    std::vector<int64_t> times;
    for (size_t k = 0; k < clip.frames.size(); ++k) {
        int64_t late = 0;
        if (k >= 60)  // a picture 250 ms late at 60, then 1 ms a picture taken back
            late = std::max<int64_t>(0, 250 - static_cast<int64_t>(k - 60));
        times.push_back(kStartMs + static_cast<int64_t>(k) * 1000 / 30 + late);
    }
    Feed(recorder, clip, times);
    ASSERT_TRUE(recorder.Finish());
    ASSERT_EQ(recorder.Files().size(), 1u);
    const fs::path file = recorder.Files()[0];
    EXPECT_EQ(ProbeStream(file, "v:0")["r_frame_rate"], "30/1");
    std::string errors;
    Shell("ffmpeg -nostdin -v error -i '" + file.string() + "' -f null - 2>&1", errors);
    EXPECT_EQ(errors, "");
    const auto packets = ProbePackets(file, "v:0");
    ASSERT_EQ(packets.size(), clip.frames.size());
    // The tick a time in milliseconds falls on at 30 fps, rounded as ffmpeg rounds it (halves up).
    auto tick = [](double seconds) { return (2 * std::llround(seconds * 1000) * 30 + 1000) / 2000; };
    for (size_t k = 1; k < packets.size(); ++k)
        EXPECT_GT(tick(packets[k].pts), tick(packets[k - 1].pts)) << k;
}

// Frames before the first key frame are left out; the file starts with the key frame at time 0.
TEST_F(Recording, StartsAtTheFirstKeyFrame) {
    Clip clip = MakeClip(SourceCodec::H264, 50);
    ContainerRecorder recorder(Options());
    std::vector<int64_t> times = Steady(clip.frames.size());
    // Start in the middle of the first group of pictures.
    for (size_t k = 10; k < clip.frames.size(); ++k) {
        ASSERT_TRUE(recorder.Video(clip.frames[k].data.data(), clip.frames[k].data.size(),
                                   FourCc(clip.codec, clip.frames[k].key), 320, 240, times[k]));
    }
    ASSERT_TRUE(recorder.Finish());
    EXPECT_EQ(recorder.SkippedFrames(), 15u);
    ASSERT_EQ(recorder.Files().size(), 1u);
    EXPECT_EQ(fs::path(recorder.Files()[0]).filename(), "input0-20261218T103001Z.mkv");
    EXPECT_EQ(DecodedFrameHashes(recorder.Files()[0]),
              std::vector<std::string>(clip.hashes.begin() + 25, clip.hashes.end()));
}

// 12 s in segments of 5 s: three files, each from a key frame, named by their first frame's
// capture time, that together hold every frame once and in order.
TEST_F(Recording, SegmentsCloseAtTheFirstKeyFramePastTheDuration) {
    const Clip clip = MakeClip(SourceCodec::H264, 300, 25);
    RecordingOptions options = Options();
    options.segmentMs = 5000;
    ContainerRecorder recorder(options);
    Feed(recorder, clip, Steady(clip.frames.size()));
    ASSERT_TRUE(recorder.Finish());

    ASSERT_EQ(recorder.Files().size(), 3u);
    const char* names[] = {"input0-20261218T103000Z.mkv", "input0-20261218T103005Z.mkv",
                           "input0-20261218T103010Z.mkv"};
    const double durations[] = {5.0, 5.0, 2.0};
    std::vector<std::string> all;
    for (size_t i = 0; i < 3; ++i) {
        const fs::path file = recorder.Files()[i];
        EXPECT_EQ(file.filename(), names[i]);
        EXPECT_NEAR(ProbeDuration(file), durations[i], 0.040) << file;
        const auto packets = ProbePackets(file, "v:0");
        ASSERT_FALSE(packets.empty());
        EXPECT_TRUE(packets.front().key) << file;
        EXPECT_EQ(DecodeErrors(file), "") << file;
        const auto hashes = DecodedFrameHashes(file);
        all.insert(all.end(), hashes.begin(), hashes.end());
    }
    EXPECT_EQ(all, clip.hashes);
}

// Breaks in the time line: each file's time only grows; a jump starts a new file at the next
// key frame, and small jitter does not.
TEST_F(Recording, TimeNeverGoesBackwardsInAFile) {
    const Clip clip = MakeClip(SourceCodec::H264, 100, 25);
    struct Case {
        const char* name;
        int64_t shiftFrom40;  // added to the capture times from frame 40 on
        bool breakAt40;       // the stream was interrupted before frame 40
        size_t files;
        size_t framesInFirst;
    };
    const Case cases[] = {
        // The file ends at the jump; frames 40..49 wait for the key frame at 50.
        {"clock back 10 s", -10000, false, 2, 40},
        {"clock forward 1 min", 60000, false, 2, 40},
        {"jitter back 100 ms", -100, false, 1, 100},  // kept, moved behind the frame before
        {"reconnect", 0, true, 2, 40},                //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingOptions options = Options();
        options.folder = (folder_.Path() / c.name).string();
        fs::create_directories(options.folder);
        ContainerRecorder recorder(options);
        std::vector<int64_t> times = Steady(clip.frames.size());
        for (size_t k = 40; k < times.size(); ++k)
            times[k] += c.shiftFrom40;
        for (size_t k = 0; k < clip.frames.size(); ++k) {
            if (k == 40 && c.breakAt40) {
                ASSERT_TRUE(recorder.Break());
            }
            ASSERT_TRUE(recorder.Video(clip.frames[k].data.data(), clip.frames[k].data.size(),
                                       FourCc(clip.codec, clip.frames[k].key), 320, 240, times[k]));
        }
        ASSERT_TRUE(recorder.Finish());
        ASSERT_EQ(recorder.Files().size(), c.files);
        for (const fs::path file : recorder.Files()) {
            const auto packets = ProbePackets(file, "v:0");
            ASSERT_FALSE(packets.empty());
            EXPECT_TRUE(packets.front().key) << file;
            for (size_t k = 1; k < packets.size(); ++k)
                ASSERT_GT(packets[k].pts, packets[k - 1].pts) << file << " packet " << k;
            EXPECT_EQ(DecodeErrors(file), "") << file;
        }
        EXPECT_EQ(ProbePackets(recorder.Files()[0], "v:0").size(), c.framesInFirst);
    }
}

// A recorder killed at any moment: the segments it closed are whole, and the open one reads up to
// its last completed cluster or fragment.
TEST_F(Recording, KilledRecordingLeavesReadableFiles) {
    const Clip clip = MakeClip(SourceCodec::H264, 275, 25);
    for (ContainerFormat format : {ContainerFormat::Matroska, ContainerFormat::FragmentedMp4}) {
        SCOPED_TRACE(ContainerName(format));
        RecordingOptions options = Options(format);
        options.folder = (folder_.Path() / ContainerExtension(format)).string();
        fs::create_directories(options.folder);
        options.segmentMs = 4000;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ContainerRecorder recorder(options);
            const std::vector<int64_t> times = Steady(clip.frames.size());
            // 8 s of video in two closed segments, then 2 s more, flushed each second as the tool
            // does, and 0.5 s that no flush pushed out.
            for (size_t k = 0; k < clip.frames.size() && k < 263; ++k) {
                const VideoFrame& frame = clip.frames[k];
                recorder.Video(frame.data.data(), frame.data.size(), FourCc(clip.codec, frame.key), 320, 240,
                               times[k]);
                if (k % 25 == 24)
                    recorder.Flush();
            }
            raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(options.folder))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        ASSERT_EQ(files.size(), 3u) << (files.empty() ? "" : files.back().string());
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(ProbeDuration(files[i]), 4.0, 0.040) << files[i];
            EXPECT_EQ(DecodeErrors(files[i]), "") << files[i];
        }
        const auto packets = ProbePackets(files[2], "v:0");
        ASSERT_GE(packets.size(), 25u) << files[2];
        EXPECT_GE(packets.back().pts, 1.0) << files[2];
        const auto hashes = DecodedFrameHashes(files[2]);
        ASSERT_GE(hashes.size(), 25u);
        EXPECT_TRUE(std::equal(hashes.begin(), hashes.end(), clip.hashes.begin() + 200));
    }
}

TEST_F(Recording, RefusesToOverwriteAFile) {
    const Clip clip = MakeClip(SourceCodec::Jpeg, 5);
    RecordingOptions options = Options();
    {
        ContainerRecorder recorder(options);
        Feed(recorder, clip, Steady(5));
        ASSERT_TRUE(recorder.Finish());
    }
    ContainerRecorder again(options);
    for (size_t k = 0; k < clip.frames.size() && again.Error().empty(); ++k)
        again.Video(clip.frames[k].data.data(), clip.frames[k].data.size(), ip::kCodecJpeg, 320, 240,
                    kStartMs + static_cast<int64_t>(k) * kFrameMs);
    EXPECT_FALSE(again.Finish());
    EXPECT_NE(again.Error().find("the file exists (use --overwrite)"), std::string::npos) << again.Error();

    options.overwrite = true;
    ContainerRecorder overwriting(options);
    Feed(overwriting, clip, Steady(2));
    ASSERT_TRUE(overwriting.Finish()) << overwriting.Error();
    EXPECT_EQ(DecodedFrameHashes(overwriting.Files()[0]).size(), 2u);
}

}  // namespace
}  // namespace tessarine::tool
