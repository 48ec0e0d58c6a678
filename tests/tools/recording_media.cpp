#include "recording_media.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tessarine::tool::test {

namespace fs = std::filesystem;

bool Shell(const std::string& command, std::string& out, bool withErrors) {
    out.clear();
    // The redirection is added at the end of the text, so in a pipeline it applies to the last
    // command only. The status pclose returns is that of the last command too.
    FILE* pipe = popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (!pipe)
        return false;
    std::array<char, 4096> buffer{};
    size_t n;
    // Reads until the command closes its output. Closing the pipe earlier could end a command that
    // is still writing.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    return pclose(pipe) == 0;
}

// A file that cannot be opened gives an empty result. The stream buffer iterator takes each byte
// as it is, without skipping white space.
Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

namespace {

// Keeps blanks and dollar signs from being interpreted by the shell. The path itself must not
// contain a single quote.
std::string Quote(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Returns the positions of each 00 00 01. The loop bound leaves out a start code with nothing
// after it, so callers may read the byte at position + 3 without a check of their own.
std::vector<size_t> StartCodes(const Bytes& data) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts.push_back(i);
            i += 2;
        }
    return starts;
}

// Cuts a stream of start-code units into frames: a frame ends before the first unit after its
// picture that is not a further part of that picture.
template <typename IsPicture, typename Continues>
std::vector<Bytes> Cut(const Bytes& data, IsPicture isPicture, Continues continues) {
    const std::vector<size_t> starts = StartCodes(data);
    std::vector<Bytes> frames;
    Bytes current;
    bool picture = false;
    for (size_t k = 0; k < starts.size(); ++k) {
        // A start code may have an extra zero in front, which belongs to its unit. In 00 00 00 01
        // 65 the match is at 1, the byte before it is 0, and the unit begins at 0. The end is
        // worked out in the same way, so units join without a gap or overlap.
        const size_t begin = k == 0 ? 0 : starts[k] - (data[starts[k] - 1] == 0 ? 1 : 0);
        size_t end = data.size();
        if (k + 1 < starts.size())
            end = starts[k + 1] - (data[starts[k + 1] - 1] == 0 ? 1 : 0);
        const size_t at = starts[k] + 3;
        // Take parameter sets, a key picture, then another picture. The sets are gathered until
        // the key picture sets the flag; the next picture does not continue it, so the frame is
        // closed first. Parameter sets after a picture close it too, and so end up in front of the
        // picture they precede.
        if (picture && !(isPicture(data, at) && continues(data, at))) {
            frames.push_back(current);
            current.clear();
            picture = false;
        }
        current.insert(current.end(), data.begin() + static_cast<long>(begin),
                       data.begin() + static_cast<long>(end));
        picture = picture || isPicture(data, at);
    }
    // No further unit follows the last frame to close it, so it is added here.
    if (!current.empty())
        frames.push_back(current);
    return frames;
}

// The mask selects the type bits of the byte after the start code: 0x1F keeps the low five bits
// for H.264, while 0xF0 lets a single value cover 0x20 to 0x2F for MPEG-4.
bool HasUnit(const Bytes& frame, uint8_t mask, uint8_t low, uint8_t high) {
    for (size_t at : StartCodes(frame)) {
        const uint8_t code = frame[at + 3] & mask;
        if (code >= low && code <= high)
            return true;
    }
    return false;
}

}  // namespace

const char* SourceDemuxer(SourceCodec codec) {
    return codec == SourceCodec::H264 ? "h264" : codec == SourceCodec::Mpeg4 ? "m4v" : "mjpeg";
}

std::vector<VideoFrame> MakeVideo(SourceCodec codec, const fs::path& path, unsigned frames, unsigned gop,
                                  const std::string& size, const std::string& h264Options) {
    const std::string g = std::to_string(gop);
    std::string encoder;
    switch (codec) {
        case SourceCodec::H264:
            encoder = "-c:v libx264 " + h264Options + " -bf 0 -g " + g + " -keyint_min " + g +
                      " -sc_threshold 0 -f h264";
            break;
        case SourceCodec::Mpeg4:
            encoder = "-c:v mpeg4 -bf 0 -q:v 5 -g " + g + " -f m4v";
            break;
        case SourceCodec::Jpeg:
            encoder = "-c:v mjpeg -q:v 5 -pix_fmt yuvj420p -f mjpeg";
            break;
    }
    std::string out;
    Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " +
              std::to_string(frames) + " " + encoder + " " + Quote(path),
          out);
    const Bytes data = ReadBytes(path);
    std::vector<VideoFrame> result;
    if (codec == SourceCodec::Jpeg) {
        std::vector<size_t> starts;
        for (size_t i = 0; i + 2 < data.size(); ++i)
            if (data[i] == 0xFF && data[i + 1] == 0xD8 && data[i + 2] == 0xFF)
                starts.push_back(i);
        for (size_t k = 0; k < starts.size(); ++k)
            result.push_back(
                {Bytes(data.begin() + static_cast<long>(starts[k]),
                       data.begin() + static_cast<long>(k + 1 < starts.size() ? starts[k + 1] : data.size())),
                 true});
        return result;
    }
    if (codec == SourceCodec::H264) {
        auto slice = [](const Bytes& d, size_t at) { return (d[at] & 0x1F) >= 1 && (d[at] & 0x1F) <= 5; };
        auto firstMb0 = [](const Bytes& d, size_t at) { return at + 1 < d.size() && !(d[at + 1] & 0x80); };
        for (Bytes& frame : Cut(data, slice, firstMb0)) {
            const bool key = HasUnit(frame, 0x1F, 7, 7);
            // The driver closes every access unit with a delimiter.
            for (uint8_t b : {0x00, 0x00, 0x00, 0x01, 0x09, 0x10})
                frame.push_back(b);
            result.push_back({std::move(frame), key});
        }
        return result;
    }
    auto vop = [](const Bytes& d, size_t at) { return d[at] == 0xB6; };
    auto never = [](const Bytes&, size_t) { return false; };
    for (Bytes& frame : Cut(data, vop, never)) {
        const bool key = HasUnit(frame, 0xF0, 0x20, 0x20);  // holds a VOL
        result.push_back({std::move(frame), key});
    }
    return result;
}

std::vector<std::string> DecodedFrameHashes(const fs::path& path, const std::string& inputOptions) {
    std::string out;
    // Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate, so there is
    // one hash for each decoded frame.
    Shell("ffmpeg -nostdin -v error " + inputOptions + " -i " + Quote(path) +
              " -map 0:v:0 -fps_mode passthrough -enc_time_base -1 -f framemd5 -",
          out);
    std::vector<std::string> hashes;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // The framemd5 format begins with header lines marked by a number sign.
        if (line.empty() || line[0] == '#')
            continue;
        // The hash is the last field of the line. The blank after the comma stays in it, which
        // does not matter when two results of this function are compared, but would against a bare
        // hash.
        const size_t comma = line.rfind(',');
        if (comma != std::string::npos)
            hashes.push_back(line.substr(comma + 1));
    }
    return hashes;
}

std::string DecodedAudioHash(const fs::path& path, const std::string& inputOptions) {
    std::string out;
    Shell("ffmpeg -nostdin -v error " + inputOptions + " -i " + Quote(path) +
              " -map 0:a:0 -f s16le -ac 1 - | md5sum",
          out);
    // md5sum prints 32 hex digits and then a name, which is cut off. If no samples are decoded the
    // result is still a hash, that of empty input, so it is not a sign of success.
    return out.substr(0, 32);
}

std::string DecodeErrors(const fs::path& path) {
    std::string out;
    // A failure without any message still gets a text, so an empty result means that ffmpeg exited
    // with 0 and printed nothing.
    if (!Shell("ffmpeg -nostdin -v error -xerror -i " + Quote(path) +
                   " -fps_mode passthrough -enc_time_base -1 -f null -",
               out, true) &&
        out.empty())
        out = "ffmpeg failed";
    return out;
}

std::map<std::string, std::string> ProbeStream(const fs::path& path, const std::string& stream) {
    std::string out;
    Shell("ffprobe -v error -select_streams " + stream + " -show_streams -of default=nw=1 " + Quote(path),
          out);
    std::map<std::string, std::string> entries;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        // Splits at the first equals sign, so a value may contain more of them. If a key occurs
        // twice, emplace keeps the first value.
        if (eq != std::string::npos)
            entries.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return entries;
}

double ProbeDuration(const fs::path& path) {
    std::string out;
    Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quote(path), out);
    try {
        // Throws on empty output or on N/A, and the caller then gets -1, which no real duration
        // can be.
        return std::stod(out);
    } catch (...) {
        return -1;
    }
}

double Rate(const std::string& fraction) {
    const size_t slash = fraction.find('/');
    try {
        // For "30000/1001" this gives about 29.97. Without a slash the whole text is divided by 1,
        // and a denominator of 0, as in "0/0", gives 0 instead of a division.
        const double den = slash == std::string::npos ? 1 : std::stod(fraction.substr(slash + 1));
        return den > 0 ? std::stod(fraction.substr(0, slash)) / den : 0;
    } catch (...) {
        return 0;
    }
}

std::vector<PacketInfo> ProbePackets(const fs::path& path, const std::string& stream) {
    std::string out;
    Shell("ffprobe -v error -select_streams " + stream +
              " -show_entries packet=pts_time,size,flags -of csv=p=0 " + Quote(path),
          out);
    std::vector<PacketInfo> packets;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t first = line.find(',');
        const size_t second = line.find(',', first + 1);
        if (second == std::string::npos)
            continue;
        try {
            // An elementary stream's packets have no time ("N/A").
            const std::string pts = line.substr(0, first);
            packets.push_back({pts == "N/A" ? std::nan("") : std::stod(pts),
                               line.find('K', second) != std::string::npos,
                               std::stoul(line.substr(first + 1, second - first - 1))});
        } catch (...) {
        }
    }
    return packets;
}

}  // namespace tessarine::tool::test
