#pragma once

// Writes the frames of one video input to a file that standard players open:
//   H.264   Annex B elementary stream (.h264): the driver's frames are access units with start codes,
//           each ending with an access unit delimiter; that delimiter is written before the next
//           frame, so the file does not end with a delimiter of an access unit that never comes; a
//           parameter set repeated between the slices of one picture is left out (some servers send
//           SPS and PPS before every IDR slice, and players would split the picture there)
//   MPEG-4  elementary stream (.m4v): key frames carry the configuration (VOS/VO/VOL) before the VOP
//   MJPEG   multipart (.mjpg), each JPEG a part with its own length, or concatenated JPEG (.mjpeg)
// Not thread-safe: the owner serialises calls.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tessarine::tool {

// A NAL unit of an Annex B frame: where its start code begins (a four-byte start code's leading
// zero included), its header, and its end.
struct NalUnit {
    size_t begin;
    size_t payload;
    size_t end;
};
std::vector<NalUnit> NalUnits(const uint8_t* data, size_t size);
// The units in front of the first slice and that slice, whose end is left at the frame's end: the
// part of an access unit that holds its parameter sets, SEI and delimiter. All units when there is
// no slice.
std::vector<NalUnit> LeadingNalUnits(const uint8_t* data, size_t size);

enum class FileFormat { H264AnnexB, Mpeg4Elementary, MjpegMultipart, MjpegConcatenated };

// The multipart boundary; every part is "--tessarine" CRLF, its headers, a blank line, the JPEG, CRLF.
inline constexpr const char* kMultipartBoundary = "tessarine";

const char* FileExtension(FileFormat format);
const char* FormatName(FileFormat format);  // "H.264 (Annex B)", ...
// The ffprobe/ffplay demuxer name for the format.
const char* DemuxerName(FileFormat format);

// The H.264 frame without the SPS and PPS units that repeat, byte for byte, one that came before
// them in the frame, once a slice has come. False (and `out` untouched) when there is none. Only a
// frame with a parameter set before its first slice is looked at past that slice.
bool RemoveRepeatedParameterSets(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

class FrameWriter {
  public:
    // Creates `path` (mode 0644). Without `overwrite` an existing file is an error. Null, with the
    // reason in `error`, when the file cannot be created.
    static std::unique_ptr<FrameWriter> Create(const std::string& path, FileFormat format, bool overwrite,
                                               std::string& error);
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // One frame. False when the file could not be written; `Error()` then says why and every later
    // call fails too.
    bool Write(const uint8_t* data, size_t size);
    // Pushes buffered bytes to the file, so that a player can open it while recording goes on.
    bool Flush();
    // Ends the file and closes it (a multipart file has no closing boundary line). False with the reason
    // in `Error()` when the last bytes could not be written.
    bool Close();

    const std::string& Path() const { return m_path; }
    FileFormat Format() const { return m_format; }
    uint64_t BytesWritten() const { return m_bytes; }
    const std::string& Error() const { return m_error; }

  private:
    FrameWriter(std::string path, FileFormat format, FILE* file);
    bool Put(const void* data, size_t size);
    void Fail(const char* what, int error);

    std::string m_path;
    FileFormat m_format;
    FILE* m_file;
    std::unique_ptr<char[]> m_buffer;
    std::string m_pendingDelimiter;  // H.264: the last frame's closing delimiter, not written yet
    std::vector<uint8_t> m_scratch;
    uint64_t m_bytes = 0;
    std::string m_error;
};

}  // namespace tessarine::tool
