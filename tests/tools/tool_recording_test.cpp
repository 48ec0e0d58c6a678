// record into containers, as a user runs it against the simulated camera: what ffprobe and ffmpeg
// find in the files, segments, a recording killed mid-way, and a camera that restarts.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/version.h>
}

#include "camsim/camera.h"
#include "exit_codes.h"
#include "input_status.h"
#include "recording_media.h"
#include "tool_runner.h"

namespace tessarine::tool {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RunTool;
using test::ToolRun;

constexpr double kFrameSeconds = 0.040;

class ToolRecording : public ::testing::Test {
  protected:
    void SetUp() override {
        cam_ = std::make_unique<camsim::Camera>();
        std::string error;
        ASSERT_TRUE(cam_->Start(&error)) << error;
    }

    ToolRun Record(const std::vector<std::string>& more, const test::OutputWatcher& watcher = {},
                   const std::vector<std::string>& env = {}) {
        std::vector<std::string> args = {"record",
                                         "--host",
                                         "127.0.0.1",
                                         "--port",
                                         std::to_string(cam_->HttpPort()),
                                         "--rtsp-port",
                                         std::to_string(cam_->RtspPort()),
                                         "--size",
                                         "320x240",
                                         "--fps",
                                         "25",
                                         "-o",
                                         out_.string()};
        args.insert(args.end(), more.begin(), more.end());
        std::vector<std::string> environment = {"TESSARINE_PASSWORD=camsim"};
        environment.insert(environment.end(), env.begin(), env.end());
        return RunTool(args, environment, 90s, watcher);
    }

    std::vector<fs::path> Files() const {
        std::vector<fs::path> files;
        if (fs::exists(out_))
            for (const auto& entry : fs::directory_iterator(out_))
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    // Frames of input 0 in the summary.
    static unsigned SummaryFrames(const ToolRun& run) {
        std::smatch match;
        if (!std::regex_search(run.out, match, std::regex("input 0: (\\d+) frames")))
            return 0;
        return static_cast<unsigned>(std::stoul(match[1].str()));
    }

    // The frame rate of input 0 in the summary: frames less one over the time from the first to the
    // last, as the tool saw them arrive.
    static double SummaryFps(const ToolRun& run) {
        std::smatch match;
        if (!std::regex_search(run.out, match,
                               std::regex("input 0: \\d+ frames \\(\\d+ key\\), \\d+x\\d+, ([0-9.]+) fps")))
            return 0;
        return std::stod(match[1].str());
    }

    // Frames in the status lines so far.
    static unsigned StatusFrames(const ToolRun& run) {
        unsigned frames = 0;
        const std::regex line("input 0 +\\S+ +(\\d+) frames");
        for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), line);
             it != std::sregex_iterator(); ++it)
            frames = static_cast<unsigned>(std::stoul((*it)[1].str()));
        return frames;
    }

    // Every file starts with a key frame at time 0 and its time only grows.
    static void ExpectTimeLine(const fs::path& file) {
        const auto packets = test::ProbePackets(file, "v:0");
        ASSERT_FALSE(packets.empty()) << file;
        EXPECT_TRUE(packets.front().key) << file;
        EXPECT_NEAR(packets.front().pts, 0.0, 0.001) << file;
        for (size_t k = 1; k < packets.size(); ++k)
            ASSERT_GT(packets[k].pts, packets[k - 1].pts) << file << " packet " << k;
    }

    test::TestFolder folder_;
    const fs::path out_ = folder_.Path() / "out";
    std::unique_ptr<camsim::Camera> cam_;
};

struct StreamCase {
    const char* stream;
    const char* format;  // --format
    const char* codec;   // as ffprobe names it
    const char* extension;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.stream << "_" << c.format;
}

class ToolRecordingStreams : public ToolRecording, public ::testing::WithParamInterface<StreamCase> {};

// One file named by input and start, with the stream's codec, size and rate, as long as the time
// the frames took to arrive (and the last frame's interval), decoding without errors to every frame
// the summary counts.
TEST_P(ToolRecordingStreams, WritesAContainerThatKeepsTime) {
    const StreamCase c = GetParam();
    const ToolRun run = Record({"--stream", c.stream, "--format", c.format, "-t", "4", "--no-status"});
    ASSERT_EQ(run.code, kExitOk) << run.out << run.err;
    const auto files = Files();
    ASSERT_EQ(files.size(), 1u) << run.out;
    EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                 std::regex(std::string("input0-\\d{8}T\\d{6}Z\\.") + c.extension)))
        << files[0];
    EXPECT_NE(run.out.find(files[0].string()), std::string::npos) << run.out;

    auto video = test::ProbeStream(files[0], "v:0");
    EXPECT_EQ(video["codec_name"], c.codec);
    EXPECT_EQ(video["width"], "320");
    EXPECT_EQ(video["height"], "240");
    EXPECT_NEAR(test::Rate(video["r_frame_rate"]), 25.0, 0.5) << video["r_frame_rate"];
    const unsigned frames = SummaryFrames(run);
    ASSERT_GT(frames, 10u) << run.out;
    const double span = (frames - 1) / SummaryFps(run);
    // The span is measured at arrival; frames that arrive in a burst on a loaded machine make it
    // shorter than their capture times say (the recorder's own tests hold it to one interval).
    EXPECT_NEAR(test::ProbeDuration(files[0]), span + kFrameSeconds, 3 * kFrameSeconds) << run.out;
    EXPECT_EQ(test::DecodeErrors(files[0]), "");
    EXPECT_EQ(test::DecodedFrameHashes(files[0]).size(), frames);
    ExpectTimeLine(files[0]);
}

INSTANTIATE_TEST_SUITE_P(Camsim, ToolRecordingStreams,
                         ::testing::Values(StreamCase{"h264", "mkv", "h264", "mkv"},
                                           StreamCase{"mpeg4", "mkv", "mpeg4", "mkv"},
                                           StreamCase{"mjpeg", "mkv", "mjpeg", "mkv"},
                                           StreamCase{"mjpeg-http", "mkv", "mjpeg", "mkv"},
                                           StreamCase{"h264", "mp4", "h264", "mp4"}),
                         [](const auto& info) {
                             std::string name = std::string(info.param.stream) + "_" + info.param.format;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// 13 s in segments of 5 s: three files, each from a key frame, holding every frame once.
TEST_F(ToolRecording, SegmentsHoldEveryFrameOnce) {
    const ToolRun run = Record({"--stream", "h264", "-t", "13", "--segment", "5s", "--no-status"});
    ASSERT_EQ(run.code, kExitOk) << run.out << run.err;
    const auto files = Files();
    ASSERT_EQ(files.size(), 3u) << run.out;
    size_t frames = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        ExpectTimeLine(files[i]);
        EXPECT_EQ(test::DecodeErrors(files[i]), "") << files[i];
        frames += test::DecodedFrameHashes(files[i]).size();
        if (i + 1 < files.size()) {
            EXPECT_GE(test::ProbeDuration(files[i]), 5.0 - kFrameSeconds) << files[i];
            EXPECT_LT(test::ProbeDuration(files[i]), 7.0) << files[i];
        }
    }
    EXPECT_EQ(frames, SummaryFrames(run)) << run.out;
}

// Killed without warning after about 10 s: the file reads with all but the last second or so.
TEST_F(ToolRecording, KilledRecordingLeavesAReadableFile) {
    const ToolRun run = Record({"--stream", "h264", "-t", "60"}, [](pid_t pid, const ToolRun& sofar) {
        if (StatusFrames(sofar) >= 200)
            kill(pid, SIGKILL);
    });
    ASSERT_EQ(run.code, 128 + SIGKILL) << run.out << run.err;
    const unsigned shown = StatusFrames(run);
    const auto files = Files();
    ASSERT_EQ(files.size(), 1u);
    const auto packets = test::ProbePackets(files[0], "v:0");
    ASSERT_FALSE(packets.empty());
    EXPECT_GE(packets.back().pts, shown * kFrameSeconds - 2.0) << shown << " frames shown";
    EXPECT_GE(test::DecodedFrameHashes(files[0]).size(), packets.size() - 1);
}

// The camera goes away for a second mid-way (the driver notices when frames stop, and comes
// back some seconds later): the files' time only grows, each starts on a key frame, and together
// they hold every frame the summary counts, those after the restart too. The sound comes back with
// the picture: each file's audio starts with its video.
TEST_F(ToolRecording, CameraRestartKeepsTheTimeLine) {
    std::thread restart;
    unsigned before = 0;
    const std::vector<std::string> args = {"--stream", "h264", "--audio-codec", "g711", "-t", "24"};
    const ToolRun run = Record(args, [&](pid_t, const ToolRun& sofar) {
        if (!restart.joinable() && StatusFrames(sofar) > 0) {
            before = StatusFrames(sofar);
            restart = std::thread([this] { cam_->Restart(1000); });
        }
    });
    if (restart.joinable())
        restart.join();
    ASSERT_EQ(run.code, kExitOk) << run.out << run.err;
    const auto files = Files();
    ASSERT_GE(files.size(), 1u);
    size_t frames = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file);
        ExpectTimeLine(file);
        EXPECT_EQ(test::DecodeErrors(file), "");
        frames += test::DecodedFrameHashes(file).size();
        const auto audio = test::ProbePackets(file, "a:0");
        const auto video = test::ProbePackets(file, "v:0");
        ASSERT_FALSE(audio.empty());
        ASSERT_FALSE(video.empty());
        EXPECT_LE(audio.front().pts, video.front().pts + 0.3);
        std::string errors;
        test::Shell("ffmpeg -nostdin -v error -i '" + file.string() + "' -f null - 2>&1", errors);
        EXPECT_EQ(errors, "");
    }
    EXPECT_GE(files.size(), 2u) << run.out;
    EXPECT_EQ(frames, SummaryFrames(run)) << run.out;
    EXPECT_GT(frames, before + 25u) << run.out << run.err;
}

// --audio: the camera's audio input (switched to G.711) becomes a track of the same file,
// starting with the video and ending with it.
TEST_F(ToolRecording, AudioGoesIntoTheInputsFile) {
    const ToolRun run = Record({"--stream", "h264", "--audio-codec", "g711", "-t", "6", "--no-status"});
    ASSERT_EQ(run.code, kExitOk) << run.out << run.err;
    const auto files = Files();
    ASSERT_EQ(files.size(), 1u) << run.out;
    EXPECT_EQ(test::ProbeStream(files[0], "a:0")["codec_name"], "pcm_mulaw") << run.out << run.err;
    const auto audio = test::ProbePackets(files[0], "a:0");
    const auto video = test::ProbePackets(files[0], "v:0");
    ASSERT_GT(audio.size(), 3u);
    ASSERT_FALSE(video.empty());
    // The audio channel has its own session, set up beside the video's.
    EXPECT_LT(audio.front().pts, 1.5);
    EXPECT_NEAR(audio.back().pts, video.back().pts, 0.5);
    EXPECT_EQ(test::DecodeErrors(files[0]), "");
}

// -t is the recording's length from its first frame (connecting does not count) and the summary
// says it. With --segment the sound runs on across the joins: each file's audio reaches its last
// picture's end and the next file's starts with its first picture (within half of the camera's
// 250 ms frames), with no gap inside; and each file reads without a complaint from ffmpeg as a user
// runs it. Pictures that came in a burst may stand up to one frame interval after their capture
// time at a file's end, while the sound keeps to its own; and a key frame just inside the duration
// can open a last file of that one picture, whose sound may all lie in the file before.
TEST_F(ToolRecording, ADurationCountsFromTheFirstFrameAndSegmentsKeepEveryAudioFrame) {
    const ToolRun run =
        Record({"--stream", "h264", "--audio-codec", "g711", "-t", "5", "--segment", "2s", "--no-status"});
    ASSERT_EQ(run.code, kExitOk) << run.out << run.err;
    EXPECT_NE(run.out.find("Recorded 5.0 s"), std::string::npos) << run.out;
    const auto files = Files();
    ASSERT_GE(files.size(), 2u) << run.out;
    constexpr double kHalfFrame = 0.125 + 0.005;
    double length = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const auto video = test::ProbePackets(files[i], "v:0");
        const auto audio = test::ProbePackets(files[i], "a:0");
        ASSERT_FALSE(video.empty());
        const double end = video.back().pts + kFrameSeconds;
        length += end;
        if (i + 1 == files.size() && video.size() == 1 && audio.empty())
            continue;
        ASSERT_FALSE(audio.empty()) << i << " of " << files.size() << ", " << video.size() << " pictures\n"
                                    << run.out << run.err;
        auto seconds = [](const test::PacketInfo& p) { return static_cast<double>(p.size) / 8000; };
        for (size_t k = 1; k < audio.size(); ++k)
            EXPECT_NEAR(audio[k].pts, audio[k - 1].pts + seconds(audio[k - 1]), 0.002) << k;
        if (i > 0) {
            EXPECT_LE(audio.front().pts, kHalfFrame);
        }
        EXPECT_NEAR(audio.back().pts + seconds(audio.back()), end, kHalfFrame + kFrameSeconds);
        std::string errors;
        test::Shell("ffmpeg -nostdin -v error -i '" + files[i].string() + "' -f null - 2>&1", errors);
        EXPECT_EQ(errors, "");
    }
    EXPECT_NEAR(length, 5.0, kFrameSeconds + 0.001) << run.out;
}

TEST_F(ToolRecording, RawFormatKeepsTheElementaryStream) {
    const ToolRun run = Record({"--stream", "h264", "--format", "raw", "-t", "2", "--no-status"});
    ASSERT_EQ(run.code, kExitOk) << run.out << run.err;
    ASSERT_EQ(Files(), std::vector<fs::path>{out_ / "input0.h264"});
    std::string size;
    EXPECT_EQ(test::FramesFfprobeReads(out_ / "input0.h264", size), SummaryFrames(run));
}

// The summary's figures are what ffprobe finds in the files: video packets, key packets and the
// files' size; with a container the audio packets and their bytes, with --format raw the size of
// the audio file. Segments and audio that comes before the first picture make the files differ
// from what the driver delivered.
struct SummaryCase {
    const char* name;
    std::vector<std::string> args;
    const char* audioFile;  // --format raw: the audio file; else the audio is a track
};

void PrintTo(const SummaryCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolRecordingSummary : public ToolRecording, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(ToolRecordingSummary, CountsWhatTheFilesHold) {
    const SummaryCase& c = GetParam();
    std::vector<std::string> args = {"--stream", "h264", "--no-status"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = Record(args);
    ASSERT_EQ(run.code, kExitOk) << run.out << run.err;

    std::smatch video, audio;
    ASSERT_TRUE(std::regex_search(
        run.out, video,
        std::regex("input 0: (\\d+) frames \\((\\d+) key\\), \\d+x\\d+, [0-9.]+ fps, [^,]+, ([^,]+) -> ")))
        << run.out;
    ASSERT_TRUE(std::regex_search(run.out, audio,
                                  std::regex("input 0 audio: (\\d+) frames, [^,]+, ([^,;]+) (in the input's "
                                             "files|-> (\\S+))")))
        << run.out;

    uint64_t bytes = 0, audioBytes = 0;
    size_t frames = 0, keys = 0, audioFrames = 0;
    for (const fs::path& file : Files()) {
        if (c.audioFile && file.filename() == c.audioFile) {
            audioBytes += fs::file_size(file);
            continue;
        }
        bytes += fs::file_size(file);
        for (const test::PacketInfo& packet : test::ProbePackets(file, "v:0")) {
            ++frames;
            keys += packet.key ? 1 : 0;
        }
        for (const test::PacketInfo& packet : test::ProbePackets(file, "a:0")) {
            ++audioFrames;
            audioBytes += packet.size;
        }
    }
    EXPECT_EQ(video[1].str(), std::to_string(frames)) << run.out;
    EXPECT_EQ(video[2].str(), std::to_string(keys)) << run.out;
    EXPECT_EQ(video[3].str(), FormatBytes(bytes)) << run.out;
    EXPECT_GT(audioBytes, 0u);
    EXPECT_EQ(audio[2].str(), FormatBytes(audioBytes)) << run.out;
    if (c.audioFile)
        EXPECT_EQ(fs::path(audio[4].str()).filename(), c.audioFile) << run.out;
    else
        EXPECT_EQ(audio[1].str(), std::to_string(audioFrames)) << run.out;
}

const SummaryCase kSummaryCases[] = {
    {"MatroskaSegmentsWithG711", {"--audio-codec", "g711", "-t", "3", "--segment", "1s"}, nullptr},
    {"Mp4WithAac", {"--format", "mp4", "--audio-codec", "aac", "-t", "2"}, nullptr},
    {"RawWithG711", {"--format", "raw", "--audio-codec", "g711", "-t", "2"}, "input0.ul"},
};

INSTANTIATE_TEST_SUITE_P(Each, ToolRecordingSummary, ::testing::ValuesIn(kSummaryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// By default the driver's records are its failures and warnings in plain words: no driver-opened
// record, no configuration requests, no method names. --log-level info shows every record as the
// driver wrote it.
TEST_F(ToolRecording, TheDefaultOutputHoldsNoDriverTrace) {
    const char* const trace[] = {"DRIVER IS OPENED", "velmora::", "[info]"};
    const ToolRun quiet = Record({"--stream", "h264", "--audio", "-t", "2", "--no-status"});
    ASSERT_EQ(quiet.code, kExitOk) << quiet.out << quiet.err;
    for (const char* text : trace)
        EXPECT_EQ((quiet.out + quiet.err).find(text), std::string::npos) << text << " in\n" << quiet.err;
    EXPECT_EQ((quiet.out + quiet.err).find("setparam.cgi"), std::string::npos) << quiet.err;

    fs::remove_all(out_);
    const ToolRun info =
        Record({"--stream", "h264", "--audio", "-t", "2", "--no-status", "--log-level", "info"});
    ASSERT_EQ(info.code, kExitOk) << info.out << info.err;
    for (const char* text : trace)
        EXPECT_NE(info.err.find(text), std::string::npos) << text << " not in\n" << info.err;
}

// libavformat and its companions are loaded only for containers: where the loader cannot load
// them, a container recording fails and says why, and an elementary stream is recorded as ever.
TEST_F(ToolRecording, WithoutTheMuxerLibrariesOnlyContainersFail) {
    const fs::path libraries = folder_.Path() / "libraries";
    fs::create_directories(libraries);
    const std::string avutil = "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);
    std::ofstream(libraries / avutil).put('\0');  // not a shared library: the loader refuses it
    const std::vector<std::string> env = {"LD_LIBRARY_PATH=" + libraries.string()};

    const ToolRun container =
        Record({"--stream", "h264", "--format", "mkv", "-t", "2", "--no-status"}, {}, env);
    EXPECT_EQ(container.code, kExitOutput) << container.out << container.err;
    EXPECT_NE((container.out + container.err).find("cannot load " + avutil), std::string::npos)
        << container.out << container.err;
    EXPECT_TRUE(Files().empty());

    const ToolRun raw = Record({"--stream", "h264", "--format", "raw", "-t", "2", "--no-status"}, {}, env);
    ASSERT_EQ(raw.code, kExitOk) << raw.out << raw.err;
    EXPECT_EQ(Files(), std::vector<fs::path>{out_ / "input0.h264"});
}

}  // namespace
}  // namespace tessarine::tool
