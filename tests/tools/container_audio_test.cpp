// The audio track of a recording: G.711, G.726 and AAC frames as the driver delivers them (cut from
// ffmpeg-encoded tones), timed by the driver's capture times or, without them, by their samples from
// the first frame's arrival, beside H.264 video.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "container_recorder.h"
#include "recording_media.h"
#include "tessarine/types.h"
#include "tool_runner.h"

namespace tessarine::tool {
namespace {

namespace fs = std::filesystem;
using namespace tessarine::tool::test;

constexpr int64_t kStartMs = 1797589800000;  // 2026-12-18 10:30:00 UTC
constexpr int64_t kFrameMs = 40;
constexpr double kSeconds = 4.0;

struct AudioCase {
    const char* name;
    AudioCodec codec;
    uint32_t sampleRate;
    uint32_t bitRate;
    ContainerFormat format;
    const char* encoder;        // ffmpeg output options for the source
    const char* sourceDemuxer;  // ffmpeg input options to read the source back
    const char* codecName;      // what ffprobe must find; empty: no audio track
};

struct AudioFrame {
    Bytes data;
};

// The frames the driver would deliver: G.711 and G.726 in 250 ms pieces, AAC one access unit each
// (the ADTS headers taken off; their fields give the AudioSpecificConfig).
std::vector<AudioFrame> CutAudio(const AudioCase& c, const Bytes& source, AudioTrack& track) {
    std::vector<AudioFrame> frames;
    track = AudioTrack{c.codec, c.sampleRate, 1, c.bitRate, {}};
    if (c.codec != AudioCodec::Aac) {
        const size_t piece = c.codec == AudioCodec::G726 ? c.bitRate / 8 / 4 : c.sampleRate / 4;
        for (size_t at = 0; at + piece <= source.size(); at += piece)
            frames.push_back({Bytes(source.begin() + static_cast<long>(at),
                                    source.begin() + static_cast<long>(at + piece))});
        return frames;
    }
    for (size_t at = 0; at + 7 <= source.size();) {
        const size_t length = ((source[at + 3] & 3u) << 11) | (source[at + 4] << 3) | (source[at + 5] >> 5);
        const size_t header = (source[at + 1] & 1) ? 7 : 9;
        if (length < header || at + length > source.size())
            break;
        if (track.config.empty()) {
            const unsigned object = ((source[at + 2] >> 6) & 3u) + 1;
            const unsigned frequency = (source[at + 2] >> 2) & 0xFu;
            const unsigned channels = ((source[at + 2] & 1u) << 2) | (source[at + 3] >> 6);
            track.config = {static_cast<uint8_t>((object << 3) | (frequency >> 1)),
                            static_cast<uint8_t>(((frequency & 1u) << 7) | (channels << 3))};
        }
        frames.push_back({Bytes(source.begin() + static_cast<long>(at + header),
                                source.begin() + static_cast<long>(at + length))});
        at += length;
    }
    return frames;
}

class AudioRecording : public ::testing::TestWithParam<AudioCase> {
  protected:
    TestFolder folder_;
};

// Four seconds of video with a tone: the audio track has the stream's codec and rate, decodes to
// exactly the source's samples, starts with the video and ends with it (within 100 ms).
TEST_P(AudioRecording, KeepsTheAudioWithTheVideo) {
    const AudioCase c = GetParam();
    const auto video = MakeVideo(SourceCodec::H264, folder_.Path() / "video.h264", 100);
    const fs::path source = folder_.Path() / "audio.src";
    std::string out;
    ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=" + std::to_string(c.sampleRate) +
                          " -t 5 " + c.encoder + " '" + source.string() + "'",
                      out));
    AudioTrack track;
    const std::vector<AudioFrame> audio = CutAudio(c, ReadBytes(source), track);
    ASSERT_FALSE(audio.empty());

    RecordingOptions options;
    options.folder = folder_.Path().string();
    options.format = c.format;
    options.audio = true;
    ContainerRecorder recorder(options);
    // Both streams as they would arrive, in order of arrival: a video frame at its capture time,
    // an audio frame when its last sample is in, a little late.
    size_t a = 0;
    double audioSeconds = 0;
    for (size_t v = 0; v < video.size(); ++v) {
        const int64_t now = kStartMs + static_cast<int64_t>(v) * kFrameMs;
        while (a < audio.size()) {
            const double end =
                audioSeconds + AudioSamples(track, audio[a].data.size()) / double(c.sampleRate);
            const int64_t arrival = kStartMs + static_cast<int64_t>(std::llround(end * 1000)) + 15 * (a % 3);
            if (arrival > now || end > kSeconds)
                break;
            ASSERT_TRUE(
                recorder.Audio(audio[a].data.data(), audio[a].data.size(), track, std::nullopt, arrival))
                << recorder.Error();
            audioSeconds = end;
            ++a;
        }
        ASSERT_TRUE(recorder.Video(
            video[v].data.data(), video[v].data.size(),
            video[v].key ? velmora::ipcapture::kCodecH264Key : velmora::ipcapture::kCodecH264, 320, 240, now))
            << recorder.Error();
    }
    ASSERT_TRUE(recorder.Finish()) << recorder.Error();
    ASSERT_EQ(recorder.Files().size(), 1u);
    const fs::path file = recorder.Files()[0];
    EXPECT_EQ(DecodeErrors(file), "");

    auto stream = ProbeStream(file, "a:0");
    if (std::string(c.codecName).empty()) {
        EXPECT_TRUE(stream.empty());
        EXPECT_NE(recorder.AudioNote().find("does not fit"), std::string::npos) << recorder.AudioNote();
        EXPECT_EQ(DecodedFrameHashes(file).size(), video.size());
        return;
    }
    EXPECT_EQ(stream["codec_name"], c.codecName);
    EXPECT_EQ(stream["sample_rate"], std::to_string(c.sampleRate));
    EXPECT_EQ(stream["channels"], "1");

    const auto packets = ProbePackets(file, "a:0");
    ASSERT_FALSE(packets.empty());
    EXPECT_NEAR(packets.front().pts, 0.0, 0.100);
    const double lastFrame = AudioSamples(track, audio[a - 1].data.size()) / double(c.sampleRate);
    // The last sample delivered plays at the time it was taken.
    EXPECT_NEAR(packets.back().pts + lastFrame, audioSeconds, 0.100);
    EXPECT_EQ(packets.size(), a);

    // Every sample the driver delivered, unchanged: compared with decoding the same pieces.
    Bytes delivered;
    for (size_t k = 0; k < a; ++k)
        delivered.insert(delivered.end(), audio[k].data.begin(), audio[k].data.end());
    if (c.codec != AudioCodec::Aac) {
        const fs::path pieces = folder_.Path() / "delivered.raw";
        FILE* f = std::fopen(pieces.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(delivered.data(), 1, delivered.size(), f);
        std::fclose(f);
        const std::string hash = DecodedAudioHash(file);
        EXPECT_NE(hash, "d41d8cd98f00b204e9800998ecf8427e");  // of nothing
        EXPECT_EQ(hash, DecodedAudioHash(pieces, c.sourceDemuxer));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, AudioRecording,
    ::testing::Values(AudioCase{"g711a_mkv", AudioCodec::G711ALaw, 8000, 64000, ContainerFormat::Matroska,
                                "-f alaw", "-f alaw -ar 8000", "pcm_alaw"},
                      AudioCase{"g711u_mkv", AudioCodec::G711MuLaw, 8000, 64000, ContainerFormat::Matroska,
                                "-f mulaw", "-f mulaw -ar 8000", "pcm_mulaw"},
                      AudioCase{"g726_16k_mkv", AudioCodec::G726, 8000, 16000, ContainerFormat::Matroska,
                                "-c:a g726le -b:a 16k -f g726le", "-f g726le -code_size 2", "adpcm_g726"},
                      AudioCase{"g726_24k_mkv", AudioCodec::G726, 8000, 24000, ContainerFormat::Matroska,
                                "-c:a g726le -b:a 24k -f g726le", "-f g726le -code_size 3", "adpcm_g726"},
                      AudioCase{"g726_32k_mkv", AudioCodec::G726, 8000, 32000, ContainerFormat::Matroska,
                                "-c:a g726le -b:a 32k -f g726le", "-f g726le -code_size 4", "adpcm_g726"},
                      AudioCase{"g726_40k_mkv", AudioCodec::G726, 8000, 40000, ContainerFormat::Matroska,
                                "-c:a g726le -b:a 40k -f g726le", "-f g726le -code_size 5", "adpcm_g726"},
                      AudioCase{"aac_mkv", AudioCodec::Aac, 16000, 32000, ContainerFormat::Matroska,
                                "-c:a aac -b:a 32k -f adts", "", "aac"},
                      AudioCase{"aac_mp4", AudioCodec::Aac, 16000, 32000, ContainerFormat::FragmentedMp4,
                                "-c:a aac -b:a 32k -f adts", "", "aac"},
                      AudioCase{"g711u_mp4", AudioCodec::G711MuLaw, 8000, 64000,
                                ContainerFormat::FragmentedMp4, "-f mulaw", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Audio the recording cannot time or hold: every video frame is kept in one file without an audio
// track, and the note says why. Rates like these overflowed the sample count of the time line.
TEST(HostileAudio, IsLeftOutAndTheVideoKept) {
    struct Case {
        const char* what;
        AudioTrack track;
        const char* note;
    } cases[] = {
        {"a rate of 6 MHz",
         {AudioCodec::G711MuLaw, 6000000, 1, 64000, {}},
         "audio at 6000000 Hz cannot be timed"},
        {"the highest rate",
         {AudioCodec::Aac, 4294967295u, 2, 0, {0x12, 0x10}},
         "audio at 4294967295 Hz cannot be timed"},
        {"AAC channel configuration 0",
         {AudioCodec::Aac, 16000, 1, 32000, {0x14, 0x00}},
         "AAC with channel configuration 0 cannot be decoded from the file"},
        {"AAC without configuration",
         {AudioCodec::Aac, 16000, 1, 32000, {}},
         "AAC without an AudioSpecificConfig cannot be recorded"},
    };
    TestFolder folder;
    const auto video = MakeVideo(SourceCodec::H264, folder.Path() / "video.h264", 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingOptions options;
        options.folder = (folder.Path() / std::to_string(&c - cases)).string();
        fs::create_directories(options.folder);
        options.audio = true;
        ContainerRecorder recorder(options);
        const Bytes piece(2000, 0xFF);
        for (size_t v = 0; v < video.size(); ++v) {
            const int64_t now = kStartMs + static_cast<int64_t>(v) * kFrameMs;
            if (v % 5 == 0) {
                ASSERT_TRUE(recorder.Audio(piece.data(), piece.size(), c.track, std::nullopt, now))
                    << recorder.Error();
            }
            ASSERT_TRUE(recorder.Video(
                video[v].data.data(), video[v].data.size(),
                video[v].key ? velmora::ipcapture::kCodecH264Key : velmora::ipcapture::kCodecH264, 320, 240,
                now))
                << recorder.Error();
        }
        ASSERT_TRUE(recorder.Finish()) << recorder.Error();
        ASSERT_EQ(recorder.Files().size(), 1u);
        EXPECT_EQ(recorder.AudioNote(), std::string(c.note) + ": the audio is left out");
        EXPECT_TRUE(ProbeStream(recorder.Files()[0], "a:0").empty());
        EXPECT_EQ(DecodedFrameHashes(recorder.Files()[0]).size(), video.size());
    }
}

// Five minutes with the camera's audio clock 0.1 % off the computer's, either way, and frames
// arriving up to 60 ms late: every audio packet plays within 100 ms of when its first sample was
// taken, on the video's time line.
TEST(AudioSync, StaysWithinATenthOfASecondOverFiveMinutes) {
    TestFolder folder;
    const auto gop = MakeVideo(SourceCodec::H264, folder.Path() / "gop.h264", 25);
    ASSERT_EQ(gop.size(), 25u);
    constexpr int64_t kFrames = 5 * 60 * 25;
    constexpr size_t kPiece = 2000;  // 250 ms of G.711
    const AudioTrack track{AudioCodec::G711MuLaw, 8000, 1, 64000, {}};
    const Bytes piece(kPiece, 0xFF);
    for (double drift : {+0.001, -0.001}) {
        SCOPED_TRACE(drift);
        RecordingOptions options;
        options.folder = (folder.Path() / (drift > 0 ? "slow" : "fast")).string();
        fs::create_directories(options.folder);
        options.audio = true;
        ContainerRecorder recorder(options);
        // Original sample n is taken at n / 8000 * (1 + drift) s on the wall clock.
        auto taken = [drift](int64_t n) { return n / 8000.0 * (1 + drift); };
        uint32_t random = 12345;
        int64_t next = 0;  // audio frames delivered
        for (int64_t v = 0; v < kFrames; ++v) {
            const int64_t now = kStartMs + v * kFrameMs;
            for (;;) {
                random = random * 1103515245u + 12345u;
                const int64_t arrival =
                    kStartMs + static_cast<int64_t>(taken((next + 1) * kPiece) * 1000) + (random >> 16) % 60;
                if (arrival > now)
                    break;
                ASSERT_TRUE(recorder.Audio(piece.data(), piece.size(), track, std::nullopt, arrival));
                ++next;
            }
            const VideoFrame& frame = gop[static_cast<size_t>(v % 25)];
            ASSERT_TRUE(
                recorder.Video(frame.data.data(), frame.data.size(),
                               frame.key ? velmora::ipcapture::kCodecH264Key : velmora::ipcapture::kCodecH264,
                               320, 240, now));
        }
        ASSERT_TRUE(recorder.Finish());
        ASSERT_EQ(recorder.Files().size(), 1u);
        const auto packets = ProbePackets(recorder.Files()[0], "a:0");
        ASSERT_GT(packets.size(), static_cast<size_t>(next) - 2);
        // A packet is frame j less the samples cut from its start.
        double worst = 0;
        for (size_t j = 0; j < packets.size(); ++j) {
            const int64_t first = static_cast<int64_t>((j + 1) * kPiece - packets[j].size);
            worst = std::max(worst, std::abs(packets[j].pts - taken(first)));
        }
        EXPECT_LE(worst, 0.100);
        EXPECT_EQ(DecodeErrors(recorder.Files()[0]), "");
    }
}

// What a user runs to check a file: `ffmpeg -v error -i FILE -f null -` as it stands (it puts the
// pictures on the declared rate's grid), empty when it is clean.
std::string PlainDecodeErrors(const fs::path& file) {
    std::string out;
    Shell("ffmpeg -nostdin -v error -i '" + file.string() + "' -f null - 2>&1", out);
    return out;
}

// A recording fed with both streams in the order they arrive: video at 25 frames a second, G.711
// in 20 ms frames, each with the capture time the driver gives it and the time it arrives.
struct Arrival {
    int64_t arrivalMs;
    bool video;
    size_t index;
    int64_t captureMs;
};

struct Feed {
    std::vector<VideoFrame> gop;
    int64_t videoFrames = 0;
    int64_t audioFrames = 0;
    static constexpr size_t kAudioBytes = 160;  // 20 ms of G.711 at 8 kHz
    // Capture time of video frame v and audio frame a, and how late each arrives.
    std::function<int64_t(int64_t)> videoTime = [](int64_t v) { return kStartMs + v * kFrameMs; };
    std::function<int64_t(int64_t)> audioTime = [](int64_t a) { return kStartMs + a * 20; };
    std::function<int64_t(int64_t)> delay = [](int64_t) { return int64_t{30}; };
    int64_t audioLateMs = 0;  // the sound's frames come this much later still

    // Returns the audio frames delivered.
    int64_t Run(ContainerRecorder& recorder, bool withTimes = true) const {
        std::vector<Arrival> arrivals;
        for (int64_t v = 0; v < videoFrames; ++v)
            arrivals.push_back(
                {videoTime(v) + delay(videoTime(v)), true, static_cast<size_t>(v), videoTime(v)});
        for (int64_t a = 0; a < audioFrames; ++a)
            arrivals.push_back({audioTime(a) + 20 + delay(audioTime(a)) + audioLateMs, false,
                                static_cast<size_t>(a), audioTime(a)});
        std::stable_sort(arrivals.begin(), arrivals.end(),
                         [](const Arrival& x, const Arrival& y) { return x.arrivalMs < y.arrivalMs; });
        const AudioTrack track{AudioCodec::G711MuLaw, 8000, 1, 64000, {}};
        const Bytes piece(kAudioBytes, 0xFF);
        for (const Arrival& e : arrivals) {
            if (e.video) {
                const VideoFrame& frame = gop[e.index % gop.size()];
                EXPECT_TRUE(recorder.Video(
                    frame.data.data(), frame.data.size(),
                    frame.key ? velmora::ipcapture::kCodecH264Key : velmora::ipcapture::kCodecH264, 320, 240,
                    e.captureMs))
                    << recorder.Error();
            } else {
                EXPECT_TRUE(recorder.Audio(piece.data(), piece.size(), track,
                                           withTimes ? std::optional<int64_t>(e.captureMs) : std::nullopt,
                                           e.arrivalMs))
                    << recorder.Error();
            }
        }
        EXPECT_TRUE(recorder.Finish()) << recorder.Error();
        return audioFrames;
    }
};

class AudioTimes : public ::testing::Test {
  protected:
    void SetUp() override {
        feed_.gop = MakeVideo(SourceCodec::H264, folder_.Path() / "gop.h264", 25);
        ASSERT_EQ(feed_.gop.size(), 25u);
    }
    RecordingOptions Options(const std::string& name) {
        RecordingOptions options;
        options.folder = (folder_.Path() / name).string();
        fs::create_directories(options.folder);
        options.audio = true;
        return options;
    }
    TestFolder folder_;
    Feed feed_;
};

// The driver's capture times place the sound, not its arrival, through a 300 ms stall of both
// streams (they come late and in a burst): the late picture comes 150 ms after its time, and the
// driver's times then run 150 ms ahead and take it back by a tenth of each step, pictures 36 ms
// apart for a while; the sound's capture times carry the same lead (the driver's media clock).
// The file keeps the gap of the stall in both tracks, puts the pictures no closer than the frame
// rate, and every audio packet plays with the picture of its moment, back to back with the one
// before; ffmpeg reads the file without a complaint.
TEST_F(AudioTimes, FollowTheDriversCaptureTimesThroughAStall) {
    constexpr int64_t kLateMs = 3320;  // the real time of the late picture
    const auto lead = [](int64_t realMs) {
        return realMs < kLateMs ? int64_t{0} : std::max<int64_t>(0, 150 - (realMs - kLateMs) / 10);
    };
    for (ContainerFormat format : {ContainerFormat::Matroska, ContainerFormat::FragmentedMp4}) {
        SCOPED_TRACE(ContainerName(format));
        RecordingOptions options = Options(ContainerExtension(format));
        options.format = format;
        options.audio = format == ContainerFormat::Matroska;  // MP4 takes no G.711: the video alone
        ContainerRecorder recorder(options);
        Feed feed = feed_;
        feed.videoFrames = 6 * 25;
        feed.audioFrames = 6 * 50;
        feed.videoTime = [&](int64_t v) { return kStartMs + v * kFrameMs + lead(v * kFrameMs); };
        // The whole-millisecond capture times of G.711 run a little off the sample count.
        feed.audioTime = [&](int64_t a) {
            const int64_t real = 10 + a * 20;
            return kStartMs + real + lead(real) + (a % 3 == 1 ? 1 : 0);
        };
        // From 3.0 s to 3.3 s nothing comes; then it all arrives at once.
        feed.delay = [](int64_t t) {
            const int64_t at = t - kStartMs;
            return at >= 3000 && at < 3300 ? 3300 - at + 30 : int64_t{30};
        };
        feed.Run(recorder);
        ASSERT_EQ(recorder.Files().size(), 1u);
        const fs::path file = recorder.Files()[0];
        EXPECT_EQ(PlainDecodeErrors(file), "");
        EXPECT_EQ(DecodeErrors(file), "");
        const auto video = ProbePackets(file, "v:0");
        ASSERT_EQ(video.size(), static_cast<size_t>(feed.videoFrames));
        for (size_t k = 1; k < video.size(); ++k)
            EXPECT_GE(video[k].pts - video[k - 1].pts, 0.040 - 1e-6) << k;
        // The stall's gap, then the pictures on the frame rate's grid again.
        EXPECT_NEAR(video.back().pts, 0.040 * (feed.videoFrames - 1) + 0.150, 0.0015);
        if (format == ContainerFormat::FragmentedMp4)
            continue;
        const auto audio = ProbePackets(file, "a:0");
        ASSERT_EQ(audio.size(), static_cast<size_t>(feed.audioFrames));
        for (size_t k = 0; k < audio.size(); ++k) {
            const int64_t real = 10 + static_cast<int64_t>(k) * 20;
            const double expected = static_cast<double>(real) / 1000 + (real >= kLateMs ? 0.150 : 0.0);
            EXPECT_NEAR(audio[k].pts, expected, 0.0015) << k;
            EXPECT_EQ(audio[k].size, Feed::kAudioBytes) << k;
        }
    }
}

// A driver that sets no audio capture time: the tool's own clock (the arrivals) still times the sound.
TEST_F(AudioTimes, WithoutCaptureTimesTheArrivalsTimeTheSound) {
    ContainerRecorder recorder(Options("arrival"));
    Feed feed = feed_;
    feed.videoFrames = 3 * 25;
    feed.audioFrames = 3 * 50;
    feed.Run(recorder, false);
    ASSERT_EQ(recorder.Files().size(), 1u);
    const auto audio = ProbePackets(recorder.Files()[0], "a:0");
    ASSERT_EQ(audio.size(), static_cast<size_t>(feed.audioFrames));
    // The first frame is timed by its arrival less its length, the delay of the network included.
    EXPECT_NEAR(audio.front().pts, 0.030, 0.002);
    EXPECT_NEAR(audio.back().pts - audio.front().pts, 0.020 * (feed.audioFrames - 1), 0.002);
}

// Segments of 2 s with the sound arriving 150 ms after the pictures of the same moment: every audio
// frame is in exactly one file, and each file's sound ends where its pictures end (within half a
// frame) and the next file's starts with its first picture.
TEST_F(AudioTimes, SegmentJoinsLoseNoAudioFrame) {
    RecordingOptions options = Options("segments");
    options.segmentMs = 2000;
    ContainerRecorder recorder(options);
    Feed feed = feed_;
    feed.videoFrames = 7 * 25;
    feed.audioFrames = 7 * 50;
    feed.audioTime = [](int64_t a) { return kStartMs + 5 + a * 20; };
    feed.audioLateMs = 150;
    const int64_t delivered = feed.Run(recorder);
    const auto& files = recorder.Files();
    ASSERT_EQ(files.size(), 4u);
    size_t inFiles = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(PlainDecodeErrors(files[i]), "");
        const auto video = ProbePackets(files[i], "v:0");
        const auto audio = ProbePackets(files[i], "a:0");
        ASSERT_FALSE(video.empty());
        ASSERT_FALSE(audio.empty());
        inFiles += audio.size();
        EXPECT_NEAR(audio.front().pts, 0.005, 0.011);
        if (i + 1 < files.size()) {
            const double end = video.back().pts + 0.040;
            EXPECT_NEAR(audio.back().pts + 0.020, end, 0.011);
        }
    }
    EXPECT_EQ(inFiles, static_cast<size_t>(delivered));
}

// -t: the recording ends the duration after its first picture, sound and pictures alike, however
// late the frames come; the recorder says when both have reached the end.
TEST_F(AudioTimes, ADurationEndsBothTracksAtTheSameMoment) {
    RecordingOptions options = Options("duration");
    options.durationMs = 3000;
    ContainerRecorder recorder(options);
    Feed feed = feed_;
    feed.videoFrames = 4 * 25;
    feed.audioFrames = 4 * 50;
    feed.audioTime = [](int64_t a) { return kStartMs + 10 + a * 20; };
    feed.Run(recorder);
    EXPECT_TRUE(recorder.Complete());
    EXPECT_EQ(recorder.RecordedMs(), 3000);
    ASSERT_EQ(recorder.Files().size(), 1u);
    const fs::path file = recorder.Files()[0];
    EXPECT_NEAR(ProbeDuration(file), 3.0, 0.040);
    const auto video = ProbePackets(file, "v:0");
    const auto audio = ProbePackets(file, "a:0");
    EXPECT_EQ(video.size(), 75u);
    ASSERT_FALSE(audio.empty());
    EXPECT_NEAR(audio.back().pts + 0.020, 3.0, 0.011);
}

// MP4 with AAC whose first frame starts 30 ms after the first picture: the first frames are
// spaced by their length (a fragmented file's first audio sample is not stretched back to 0).
TEST(AacInMp4, TheFirstFramesAreSpacedByTheirLength) {
    TestFolder folder;
    const auto video = MakeVideo(SourceCodec::H264, folder.Path() / "video.h264", 50);
    const fs::path source = folder.Path() / "audio.aac";
    std::string out;
    ASSERT_TRUE(
        Shell("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=16000 -t 3 -c:a aac -b:a 32k -f adts '" +
                  source.string() + "'",
              out));
    const AudioCase c{"aac", AudioCodec::Aac, 16000, 32000, ContainerFormat::FragmentedMp4, "", "", "aac"};
    AudioTrack track;
    const std::vector<AudioFrame> audio = CutAudio(c, ReadBytes(source), track);
    ASSERT_GE(audio.size(), 20u);
    RecordingOptions options;
    options.folder = folder.Path().string();
    options.format = ContainerFormat::FragmentedMp4;
    options.audio = true;
    ContainerRecorder recorder(options);
    size_t a = 0;
    for (size_t v = 0; v < video.size(); ++v) {
        const int64_t now = kStartMs + static_cast<int64_t>(v) * kFrameMs;
        for (; a < audio.size(); ++a) {
            const int64_t capture = kStartMs + 30 + static_cast<int64_t>(a) * 64;
            if (capture + 64 > now)
                break;
            ASSERT_TRUE(
                recorder.Audio(audio[a].data.data(), audio[a].data.size(), track, capture, capture + 64));
        }
        ASSERT_TRUE(
            recorder.Video(video[v].data.data(), video[v].data.size(),
                           video[v].key ? velmora::ipcapture::kCodecH264Key : velmora::ipcapture::kCodecH264,
                           320, 240, now));
    }
    ASSERT_TRUE(recorder.Finish()) << recorder.Error();
    ASSERT_EQ(recorder.Files().size(), 1u);
    EXPECT_EQ(PlainDecodeErrors(recorder.Files()[0]), "");
    const auto packets = ProbePackets(recorder.Files()[0], "a:0");
    ASSERT_GE(packets.size(), 3u);
    EXPECT_NEAR(packets[0].pts, 0.030, 0.002);
    EXPECT_NEAR(packets[1].pts - packets[0].pts, 0.064, 0.001);
    EXPECT_NEAR(packets[2].pts - packets[1].pts, 0.064, 0.001);
}

}  // namespace
}  // namespace tessarine::tool