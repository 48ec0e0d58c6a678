#pragma once

// Encoded media for the recording tests, made with ffmpeg, cut into the frames the driver
// delivers, and what ffprobe and ffmpeg find in a recorded file.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tessarine::tool::test {

using Bytes = std::vector<uint8_t>;

// Runs a shell command; its standard output (and standard error with `withErrors`), and whether
// it exited with 0.
bool Shell(const std::string& command, std::string& out, bool withErrors = false);
Bytes ReadBytes(const std::filesystem::path& path);

struct VideoFrame {
    Bytes data;
    bool key = false;
};

enum class SourceCodec { H264, Mpeg4, Jpeg };

// `frames` frames of ffmpeg's test picture at 25 per second, a key frame every `gop`: H.264 as
// Annex B with the parameter sets before every key frame, MPEG-4 Visual with the configuration
// before every I-VOP, or JPEG pictures. Written to `path`, and cut into frames.
// `h264Options` replaces the H.264 encoder's preset and pixel format.
std::vector<VideoFrame> MakeVideo(SourceCodec codec, const std::filesystem::path& path, unsigned frames,
                                  unsigned gop = 25, const std::string& size = "320x240",
                                  const std::string& h264Options = "-preset ultrafast -pix_fmt yuv420p");
// The demuxer ffmpeg needs to read that file.
const char* SourceDemuxer(SourceCodec codec);

// The MD5 of every video frame ffmpeg decodes from the file (the first video track).
std::vector<std::string> DecodedFrameHashes(const std::filesystem::path& path,
                                            const std::string& inputOptions = {});
// The MD5 of all the audio ffmpeg decodes, as signed 16-bit samples.
std::string DecodedAudioHash(const std::filesystem::path& path, const std::string& inputOptions = {});
// What ffmpeg says when it decodes the whole file (empty: no error).
std::string DecodeErrors(const std::filesystem::path& path);

// ffprobe's "key=value" entries for one track ("v:0", "a:0") and the format.
std::map<std::string, std::string> ProbeStream(const std::filesystem::path& path, const std::string& stream);
double ProbeDuration(const std::filesystem::path& path);
// "25/1" as 25; 0 for anything else.
double Rate(const std::string& fraction);
struct PacketInfo {
    double pts = 0;  // NaN in an elementary stream
    bool key = false;
    size_t size = 0;
};
// Every packet of one track, in file order.
std::vector<PacketInfo> ProbePackets(const std::filesystem::path& path, const std::string& stream);

}  // namespace tessarine::tool::test
