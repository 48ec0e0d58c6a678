// The audio track of a recording: G.711, G.726 and AAC frames as the driver delivers them (cut from
// ffmpeg-encoded tones), timed by their samples from the first frame's arrival, beside H.264 video.

#include <gtest/gtest.h>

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
            ASSERT_TRUE(recorder.Audio(audio[a].data.data(), audio[a].data.size(), track, arrival))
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
                ASSERT_TRUE(recorder.Audio(piece.data(), piece.size(), c.track, now)) << recorder.Error();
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
                ASSERT_TRUE(recorder.Audio(piece.data(), piece.size(), track, arrival));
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

}  // namespace
}  // namespace tessarine::tool
