#include "frame_writer.h"

#include <fcntl.h>
#include <unistd.h>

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
    return d[0] == 0 && d[1] == 0 && d[2] == 1 && (d[3] & 0x1F) == 9 && (d[4] & 0x1F) == 0x10;
}

}  // namespace

const char* FileExtension(FileFormat format) {
    switch (format) {
        case FileFormat::H264AnnexB:
            return "h264";
        case FileFormat::Mpeg4Elementary:
            return "m4v";
        case FileFormat::MjpegMultipart:
            return "mjpg";
        case FileFormat::MjpegConcatenated:
            return "mjpeg";
    }
    return "bin";
}

const char* FormatName(FileFormat format) {
    switch (format) {
        case FileFormat::H264AnnexB:
            return "H.264 (Annex B)";
        case FileFormat::Mpeg4Elementary:
            return "MPEG-4 Visual (elementary stream)";
        case FileFormat::MjpegMultipart:
            return "MJPEG (multipart)";
        case FileFormat::MjpegConcatenated:
            return "MJPEG (concatenated JPEG)";
    }
    return "?";
}

const char* DemuxerName(FileFormat format) {
    switch (format) {
        case FileFormat::H264AnnexB:
            return "h264";
        case FileFormat::Mpeg4Elementary:
            return "m4v";
        case FileFormat::MjpegMultipart:
            return "mpjpeg";
        case FileFormat::MjpegConcatenated:
            return "mjpeg";
    }
    return "";
}

std::unique_ptr<FrameWriter> FrameWriter::Create(const std::string& path, FileFormat format, bool overwrite,
                                                 std::string& error) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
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
    : path_(std::move(path)), format_(format), file_(file), buffer_(new char[kFileBufferSize]) {
    std::setvbuf(file_, buffer_.get(), _IOFBF, kFileBufferSize);
}

FrameWriter::~FrameWriter() {
    Close();
}

void FrameWriter::Fail(const char* what, int error) {
    if (error_.empty())
        error_ = std::string("cannot ") + what + " " + path_ + ": " + std::strerror(error ? error : EIO);
}

bool FrameWriter::Put(const void* data, size_t size) {
    if (size == 0)
        return true;
    if (std::fwrite(data, 1, size, file_) != size) {
        Fail("write", errno);
        return false;
    }
    bytes_ += size;
    return true;
}

bool FrameWriter::Write(const uint8_t* data, size_t size) {
    if (!file_ || !error_.empty())
        return false;
    if (format_ == FileFormat::MjpegMultipart) {
        char header[128];
        const int length = std::snprintf(header, sizeof header,
                                         "--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %zu\r\n\r\n",
                                         kMultipartBoundary, size);
        return Put(header, static_cast<size_t>(length)) && Put(data, size) && Put("\r\n", 2);
    }
    if (format_ == FileFormat::H264AnnexB) {
        if (!Put(pendingDelimiter_.data(), pendingDelimiter_.size()))
            return false;
        pendingDelimiter_.clear();
        if (EndsWithDelimiter(data, size)) {
            size -= kDelimiterSize;
            pendingDelimiter_.assign(reinterpret_cast<const char*>(data) + size, kDelimiterSize);
        }
    }
    return Put(data, size);
}

bool FrameWriter::Flush() {
    if (!file_ || !error_.empty())
        return false;
    if (std::fflush(file_) != 0) {
        Fail("write", errno);
        return false;
    }
    return true;
}

bool FrameWriter::Close() {
    if (!file_)
        return error_.empty();
    if (format_ == FileFormat::MjpegMultipart && error_.empty() && bytes_ > 0) {
        char trailer[64];
        const int length = std::snprintf(trailer, sizeof trailer, "--%s--\r\n", kMultipartBoundary);
        Put(trailer, static_cast<size_t>(length));
    }
    const bool flushed = std::fflush(file_) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(file_) == 0;
    const int closeError = errno;
    file_ = nullptr;
    if (!flushed)
        Fail("write", flushError);
    else if (!closed)
        Fail("close", closeError);
    return error_.empty();
}

}  // namespace tessarine::tool
