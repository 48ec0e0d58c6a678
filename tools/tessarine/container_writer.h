#pragma once

// Writes one recording file through libavformat: a video track and, optionally, an audio track,
// each packet with its time.
//   Matroska (.mkv)            clusters of at most about a second, each written out when it closes
//   fragmented MP4 (.mp4)      an empty moov, then a fragment at every key frame or second
// Either way a file cut off at any byte (the process killed, the power gone) is readable up to its
// last completed cluster or fragment.
//
// Video packets are the driver's frames: H.264 access units in Annex B form (the SPS and PPS of
// the first key frame become the decoder configuration, an avcC record; each unit is written with
// its length in front in place of its start code; access unit delimiters and parameter sets
// repeated within a frame are left out), MPEG-4 Visual frames (the configuration before the first
// VOP of the key frame becomes the decoder configuration) or JPEG pictures. Audio packets are
// G.711 A-law or µ-law, G.726 (packed as the driver delivers it: first code word in the lowest
// bits; written in the packing Matroska players expect) or AAC access units with their
// AudioSpecificConfig.
//
// Not thread-safe: the owner serialises calls.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessarine::tool {

enum class ContainerFormat { Matroska, FragmentedMp4 };
enum class VideoCodec { H264, Mpeg4, Jpeg };
enum class AudioCodec { G711ALaw, G711MuLaw, G726, Aac };

const char* ContainerExtension(ContainerFormat format);  // "mkv", "mp4"
const char* ContainerName(ContainerFormat format);       // "Matroska", "fragmented MP4"

struct VideoTrack {
    VideoCodec codec = VideoCodec::H264;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> config;  // the decoder configuration (empty for JPEG)
    // The stream's usual frame rate (0: not known), a hint for players; every frame has its time.
    uint32_t frameRateNum = 0;
    uint32_t frameRateDen = 1;
};

struct AudioTrack {
    AudioCodec codec = AudioCodec::G711MuLaw;
    uint32_t sampleRate = 8000;
    uint32_t channels = 1;
    uint32_t bitRate = 0;         // G.726: 16000, 24000, 32000 or 40000
    std::vector<uint8_t> config;  // AAC: the AudioSpecificConfig
    bool operator==(const AudioTrack&) const = default;
};

// The codec of a driver's four-character code; none for a code this writer does not take.
std::optional<VideoCodec> VideoCodecOf(uint32_t fourcc);
std::optional<AudioCodec> AudioCodecOf(uint32_t fourcc);
// The decoder configuration in a key frame: H.264 its SPS and PPS (with start codes), MPEG-4 the
// bytes before its first VOP. Empty when the frame holds none (and always for JPEG).
std::vector<uint8_t> DecoderConfig(VideoCodec codec, const uint8_t* data, size_t size);
// The samples of one channel that `size` bytes of audio hold (AAC: one access unit, 1024).
uint32_t AudioSamples(const AudioTrack& track, size_t size);
// Whether the container can hold that audio codec.
bool ContainerTakes(ContainerFormat format, AudioCodec codec);
// The highest audio rate a recording takes: the time line counts samples since 1970 in 64 bits.
constexpr uint32_t kMaxAudioRate = 192000;
// Why a recording cannot time or hold that audio track ("AAC with channel configuration 0 ..."),
// empty when it can.
std::string AudioTrackProblem(const AudioTrack& track);

class ContainerWriter {
  public:
    // Creates `path` (mode 0644; without `overwrite` an existing file is an error) and writes the
    // file header. Null, with the reason in `error`, when it cannot.
    static std::unique_ptr<ContainerWriter> Create(const std::string& path, ContainerFormat format,
                                                   const VideoTrack& video, const AudioTrack* audio,
                                                   bool overwrite, std::string& error);
    ~ContainerWriter();
    ContainerWriter(const ContainerWriter&) = delete;
    ContainerWriter& operator=(const ContainerWriter&) = delete;

    // One video frame, `timeMs` after the start of the file. A time not after the last one is
    // moved to 1 ms after it, so that time never goes backwards in the file. False when the file
    // could not be written; `Error()` then says why and every later call fails too.
    bool WriteVideo(const uint8_t* data, size_t size, bool key, int64_t timeMs);
    // One audio frame whose first sample is sample `firstSample` of the file's audio time line
    // (in samples at the track's rate, 0 at the start of the file). Frames that would overlap
    // the one before, or begin before the file, lose their first samples (AAC: are moved behind
    // it, or left out when more than half overlaps).
    bool WriteAudio(const uint8_t* data, size_t size, int64_t firstSample);
    // Completes the open cluster or fragment and pushes it to the disk.
    bool Flush();
    // Writes the last frame, the index and the trailer and closes the file.
    bool Close();

    const std::string& Path() const { return m_path; }
    bool HasAudio() const { return m_audioIndex >= 0; }
    uint64_t VideoFrames() const { return m_videoFrames; }
    uint64_t KeyFrames() const { return m_keyFrames; }      // of the video frames written
    uint64_t AudioFrames() const { return m_audioFrames; }  // packets written
    uint64_t AudioBytes() const { return m_audioBytes; }    // of the audio packets written
    // The time of the last video frame written, from the start of the file (-1 before any).
    int64_t LastVideoMs() const { return m_lastVideoMs; }
    // The pictures' length: the last one's time and its duration (0 before any).
    int64_t LengthMs() const { return m_lastVideoMs < 0 ? 0 : m_lastVideoMs + m_lastInterval; }
    const std::string& Error() const { return m_error; }

    struct Muxer;

  private:
    ContainerWriter() = default;
    bool WriteHeldVideo(int64_t durationMs);
    bool Fail(const std::string& what, int code);

    std::string m_path;
    ContainerFormat m_format = ContainerFormat::Matroska;
    VideoCodec m_videoCodec = VideoCodec::H264;
    AudioTrack m_audio;
    std::unique_ptr<Muxer> m_muxer;
    int m_audioIndex = -1;
    // A video frame is written when the next one comes, so that it carries its duration; it
    // waits in the muxer's held packet.
    bool m_heldKey = false;
    int64_t m_heldMs = -1;
    int64_t m_lastVideoMs = -1;
    int64_t m_lastInterval = 40;
    int64_t m_nextAudioSample = 0;
    int64_t m_lastAudioPts = INT64_MIN;  // in the track's time base
    uint64_t m_videoFrames = 0;
    uint64_t m_keyFrames = 0;
    uint64_t m_audioFrames = 0;
    uint64_t m_audioBytes = 0;
    std::vector<uint8_t> m_scratch;
    std::vector<std::pair<size_t, size_t>> m_spans;  // of the frame being taken, kept in the file
    std::string m_error;
};

}  // namespace tessarine::tool
