/*
 * Writes the encoded frames of one input to a file through a large stdio buffer, reshaping them
 * where the format calls for it. Create opens the file and hands it to a FrameWriter; Write sends
 * its bytes through Put, and the first failure is kept and blocks later writes. For H.264, a frame
 * first passes through the NAL unit scan that drops repeated parameter sets, then its closing
 * delimiter is held back until the next frame. Close reports whether everything reached the file,
 * so callers that care about the last bytes call it instead of relying on the destructor.
 */
#include "frame_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tessarine::tool {

namespace {

constexpr size_t kFileBufferSize = 256 * 1024;
constexpr size_t kDelimiterSize = 5;

// An access unit delimiter NAL unit (type 9: primary_pic_type, then the stop bit) closing the frame.
bool EndsWithDelimiter(const uint8_t* data, size_t size) {
    if (size < kDelimiterSize)
        return false;
    const uint8_t* d = data + size - kDelimiterSize;
    // The low five bits of the fourth byte are the NAL type. In the fifth, the top three bits are
    // the picture type and may vary, while the rest must be the stop bit and zeros: 00 00 01 09 F0
    // matches, as F0 & 1F is 10 hex.
    return d[0] == 0 && d[1] == 0 && d[2] == 1 && (d[3] & 0x1F) == 9 && (d[4] & 0x1F) == 0x10;
}

}  // namespace

namespace {

// The next 00 00 01 at or after `from`, or `size`. memchr finds the 01 bytes, so slice data is not
// walked byte by byte in C++; the units found are those of a plain left-to-right scan.
size_t FindStartCode(const uint8_t* data, size_t size, size_t from) {
    // `at` is where the 01 byte may lie, so starting at from + 2 keeps both look-back reads at or
    // after `from`. In 00 00 00 01 67 the 01 is found at index 3 and the result is 1.
    for (size_t at = from + 2; at < size;) {
        const void* one = std::memchr(data + at, 1, size - at);
        if (!one)
            return size;
        at = static_cast<size_t>(static_cast<const uint8_t*>(one) - data);
        if (data[at - 1] == 0 && data[at - 2] == 0)
            return at - 2;
        ++at;
    }
    return size;
}

bool IsSliceType(uint8_t type) {
    return type >= 1 && type <= 5;
}

// Units from the start of the frame; with `untilSlice` the walk ends at the first slice, whose end
// is then left at the frame's end.
std::vector<NalUnit> WalkNalUnits(const uint8_t* data, size_t size, bool untilSlice) {
    std::vector<NalUnit> units;
    for (size_t i = FindStartCode(data, size, 0); i < size; i = FindStartCode(data, size, i + 3)) {
        // A zero in front makes it a four-byte start code and goes to this unit, not the one
        // before. For 00 00 00 01 67 the unit begins at 0 and its payload at 4.
        const size_t begin = i > 0 && data[i - 1] == 0 ? i - 1 : i;
        if (!units.empty())
            units.back().end = begin;
        // The end is provisional: the next unit found pulls it back to its own beginning, and the
        // last unit keeps the frame's end. A start code that closes the frame gives payload ==
        // size, so users compare payload with end before reading the header.
        units.push_back({begin, i + 3, size});
        if (untilSlice && i + 3 < size && IsSliceType(data[i + 3] & 0x1F))
            break;
    }
    return units;
}

}  // namespace

std::vector<NalUnit> NalUnits(const uint8_t* data, size_t size) {
    return WalkNalUnits(data, size, false);
}

std::vector<NalUnit> LeadingNalUnits(const uint8_t* data, size_t size) {
    return WalkNalUnits(data, size, true);
}

bool RemoveRepeatedParameterSets(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    // A repeat needs a parameter set before the first slice: the servers that repeat them send
    // them before every slice of a key picture. Other frames are not walked past that slice.
    const std::vector<NalUnit> leading = LeadingNalUnits(data, size);
    // The last leading unit is the first slice if there is one. Without a slice, or with no SPS
    // (7) or PPS (8) in front of it, the frame is left alone and the full walk is saved.
    if (leading.empty() || leading.back().payload >= size ||
        !IsSliceType(data[leading.back().payload] & 0x1F) ||
        std::none_of(leading.begin(), leading.end() - 1, [&](const NalUnit& u) {
            const uint8_t type = u.payload < u.end ? data[u.payload] & 0x1F : 0;
            return type == 7 || type == 8;
        }))
        return false;
    const std::vector<NalUnit> units = NalUnits(data, size);
    std::vector<bool> drop(units.size(), false);
    bool slice = false;
    bool any = false;
    for (size_t k = 0; k < units.size(); ++k) {
        const NalUnit& unit = units[k];
        if (unit.payload >= unit.end)
            continue;
        const uint8_t type = data[unit.payload] & 0x1F;
        if (IsSliceType(type)) {
            slice = true;
            continue;
        }
        // Sets ahead of the first slice are kept even when they repeat each other; those after it
        // are candidates for removal.
        if (!slice || (type != 7 && type != 8))
            continue;
        const size_t length = unit.end - unit.payload;
        for (size_t j = 0; j < k && !drop[k]; ++j) {
            const NalUnit& earlier = units[j];
            // Payloads are compared without their start codes, so a repeat behind a three-byte
            // code matches one behind a four-byte code. For SPS PPS IDR SPS PPS IDR, units 3 and 4
            // are dropped, leaving SPS PPS IDR IDR; a PPS with different bytes stays.
            if (!drop[j] && earlier.end - earlier.payload == length &&
                std::memcmp(data + earlier.payload, data + unit.payload, length) == 0)
                drop[k] = any = true;
        }
    }
    if (!any)
        return false;
    out.clear();
    out.reserve(size);
    // Bytes in front of the first start code belong to no unit and are carried over as they are.
    if (!units.empty())
        out.insert(out.end(), data, data + units.front().begin);
    for (size_t k = 0; k < units.size(); ++k)
        if (!drop[k])
            out.insert(out.end(), data + units[k].begin, data + units[k].end);
    return true;
}

namespace {

struct FormatNames {
    FileFormat format;
    const char* extension;
    const char* name;
    const char* demuxer;  // ffprobe's and ffplay's
};

constexpr FormatNames kFormats[] = {
    {FileFormat::H264AnnexB, "h264", "H.264 (Annex B)", "h264"},
    {FileFormat::Mpeg4Elementary, "m4v", "MPEG-4 Visual (elementary stream)", "m4v"},
    {FileFormat::MjpegMultipart, "mjpg", "MJPEG (multipart)", "mpjpeg"},
    {FileFormat::MjpegConcatenated, "mjpeg", "MJPEG (concatenated JPEG)", "mjpeg"},
};

// The names of a format; those of an unknown one are "bin", "?" and "".
const FormatNames& NamesOf(FileFormat format) {
    static constexpr FormatNames kUnknown = {FileFormat::H264AnnexB, "bin", "?", ""};
    for (const FormatNames& names : kFormats)
        if (names.format == format)
            return names;
    return kUnknown;
}

}  // namespace

const char* FileExtension(FileFormat format) {
    return NamesOf(format).extension;
}

const char* FormatName(FileFormat format) {
    return NamesOf(format).name;
}

const char* DemuxerName(FileFormat format) {
    return NamesOf(format).demuxer;
}

std::unique_ptr<FrameWriter> FrameWriter::Create(const std::string& path, FileFormat format, bool overwrite,
                                                 std::string& error) {
    // O_EXCL together with O_CREAT makes the existence check and the creation one step, so a file
    // that appears in between is not overwritten.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        // Saved at once, because building the message may change errno.
        const int code = errno;
        error = code == EEXIST ? "cannot create " + path + ": the file exists (use --overwrite)"
                               : "cannot create " + path + ": " + std::strerror(code);
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FrameWriter>(new FrameWriter(path, format, file));
}

FrameWriter::FrameWriter(std::string path, FileFormat format, FILE* file)
    : m_path(std::move(path)), m_format(format), m_file(file), m_buffer(new char[kFileBufferSize]) {
    // setvbuf has to come before any other operation on the stream. The buffer must also outlive
    // the stream, which holds because the destructor closes the file before the members go.
    std::setvbuf(m_file, m_buffer.get(), _IOFBF, kFileBufferSize);
}

FrameWriter::~FrameWriter() {
    Close();
}

void FrameWriter::Fail(const char* what, int error) {
    // The first error is kept, since later ones tend to follow from it. An errno of 0 is reported
    // as EIO so the message does not end in "Success".
    if (m_error.empty())
        m_error = std::string("cannot ") + what + " " + m_path + ": " + std::strerror(error ? error : EIO);
}

bool FrameWriter::Put(const void* data, size_t size) {
    if (size == 0)
        return true;
    if (std::fwrite(data, 1, size, m_file) != size) {
        Fail("write", errno);
        return false;
    }
    // Counts bytes accepted by stdio, multipart headers included; some may still be in the buffer,
    // and a held-back delimiter is not counted yet.
    m_bytes += size;
    return true;
}

bool FrameWriter::Write(const uint8_t* data, size_t size) {
    if (!m_file || !m_error.empty())
        return false;
    if (m_format == FileFormat::MjpegMultipart) {
        char header[128];
        // The header takes at most 79 characters, even with a 20-digit length, so it fits the
        // array and `length` is its true size.
        const int length = std::snprintf(header, sizeof header,
                                         "--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %zu\r\n\r\n",
                                         kMultipartBoundary, size);
        return Put(header, static_cast<size_t>(length)) && Put(data, size) && Put("\r\n", 2);
    }
    if (m_format == FileFormat::H264AnnexB) {
        if (RemoveRepeatedParameterSets(data, size, m_scratch)) {
            data = m_scratch.data();
            size = m_scratch.size();
        }
        // The previous frame's delimiter goes out ahead of this frame's data. Two frames of 1000
        // and 800 bytes, each ending in a delimiter, are written as 995, then 5 and 795 bytes,
        // with the last 5 still held.
        if (!Put(m_pendingDelimiter.data(), m_pendingDelimiter.size()))
            return false;
        m_pendingDelimiter.clear();
        if (EndsWithDelimiter(data, size)) {
            size -= kDelimiterSize;
            m_pendingDelimiter.assign(reinterpret_cast<const char*>(data) + size, kDelimiterSize);
        }
    }
    return Put(data, size);
}

bool FrameWriter::Flush() {
    if (!m_file || !m_error.empty())
        return false;
    // A held-back H.264 delimiter is not pushed out here; it waits for the next frame.
    if (std::fflush(m_file) != 0) {
        Fail("write", errno);
        return false;
    }
    return true;
}

bool FrameWriter::Close() {
    if (!m_file)
        return m_error.empty();
    // A multipart file ends after its last part: ffmpeg's demuxer takes a closing "--boundary--"
    // line for the start of a part and reports invalid data.
    const bool flushed = std::fflush(m_file) == 0;
    // errno is saved right after each call, since fclose could overwrite the reason fflush left.
    const int flushError = errno;
    const bool closed = std::fclose(m_file) == 0;
    const int closeError = errno;
    // The stream is gone even if fclose failed, so the pointer is cleared either way; a second
    // Close then just repeats the result.
    m_file = nullptr;
    if (!flushed)
        Fail("write", flushError);
    else if (!closed)
        Fail("close", closeError);
    return m_error.empty();
}

}  // namespace tessarine::tool
