#include "host_video_sink.h"

#include <cxxabi.h>

#include <cstdio>

namespace tessarine::tool {

bool CodecFitsFormat(uint32_t codec, FileFormat format) {
    switch (format) {
        case FileFormat::H264AnnexB:
            return codec == ip::kCodecH264Key || codec == ip::kCodecH264;
        case FileFormat::Mpeg4Elementary:
            return codec == ip::kCodecMpeg4Key || codec == ip::kCodecMpeg4;
        case FileFormat::MjpegMultipart:
        case FileFormat::MjpegConcatenated:
            return codec == ip::kCodecJpeg;
    }
    return false;
}

bool IsKeyFrameCodec(uint32_t codec) {
    return codec == ip::kCodecH264Key || codec == ip::kCodecMpeg4Key || codec == ip::kCodecJpeg;
}

std::string CodecName(uint32_t codec) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((codec >> (8 * i)) & 0xFF);
        if (c < 0x20 || c > 0x7E) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", codec);
            return hex;
        }
        name += c;
    }
    return name;
}

HostVideoSink::HostVideoSink(uint32_t channelIndex, std::unique_ptr<FrameWriter> writer)
    : channelIndex_(channelIndex),
      path_(writer ? writer->Path() : std::string()),
      format_(writer ? writer->Format() : FileFormat::H264AnnexB),
      writer_(std::move(writer)) {}

InputCounters HostVideoSink::Counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

void HostVideoSink::Flush() {
    std::lock_guard lock(mutex_);
    if (writer_ && !finished_ && !counters_.writeFailed && !writer_->Flush()) {
        counters_.writeFailed = true;
        counters_.error = writer_->Error();
    }
}

bool HostVideoSink::Finish() {
    std::lock_guard lock(mutex_);
    if (finished_)
        return !counters_.writeFailed;
    finished_ = true;
    if (writer_ && !writer_->Close() && !counters_.writeFailed) {
        counters_.writeFailed = true;
        counters_.error = writer_->Error();
    }
    return !counters_.writeFailed;
}

bool HostVideoSink::DeliverVideoFrame(ip::IVideoFrame* frame) {
    if (!frame)
        return false;
    try {
        const uint32_t codec = frame->GetCodec();
        const uint8_t* data = frame->GetBuffer();
        uint32_t size = frame->GetDataSize();
        if (size > frame->GetSize())
            size = frame->GetSize();
        const bool key = IsKeyFrameCodec(codec);

        std::lock_guard lock(mutex_);
        if (finished_ || counters_.writeFailed || !writer_)
            return false;
        if (!data || size == 0) {
            ++counters_.rejected;
            counters_.error = "empty " + CodecName(codec) + " frame";
            return false;
        }
        if (!CodecFitsFormat(codec, format_)) {
            ++counters_.rejected;
            counters_.error = CodecName(codec) + " frame in a " + FormatName(format_) + " recording";
            return false;
        }
        // A file starts with a key frame, so that players can decode it from its first byte.
        if (counters_.frames == 0 && !key) {
            ++counters_.skipped;
            return false;
        }
        if (!writer_->Write(data, size)) {
            counters_.writeFailed = true;
            counters_.error = writer_->Error();
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (counters_.frames == 0)
            counters_.firstFrame = now;
        counters_.lastFrame = now;
        ++counters_.frames;
        counters_.bytes += size;
        if (key)
            ++counters_.keyFrames;
        counters_.width = frame->GetWidth();
        counters_.height = frame->GetHeight();
        counters_.codec = codec;
        return true;
    } catch (abi::__forced_unwind&) {
        throw;  // the driver is ending its thread
    } catch (...) {
        // The driver must never see a host exception.
        return false;
    }
}

void HostVideoSink::VideoSignalLost() {
    std::lock_guard lock(mutex_);
    ++counters_.signalLost;
}

}  // namespace tessarine::tool
