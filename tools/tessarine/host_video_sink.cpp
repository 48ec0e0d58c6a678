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
    : CVideoSink(channelIndex),
      m_path(writer ? writer->Path() : std::string()),
      m_format(writer ? writer->Format() : FileFormat::H264AnnexB),
      m_writer(std::move(writer)) {}

InputCounters HostVideoSink::Counters() const {
    std::lock_guard lock(m_mutex);
    InputCounters counters = m_counters;
    counters.signalLost = SignalLostCount();
    return counters;
}

void HostVideoSink::Flush() {
    std::lock_guard lock(m_mutex);
    if (m_writer && !m_finished && !m_counters.writeFailed && !m_writer->Flush()) {
        m_counters.writeFailed = true;
        m_counters.error = m_writer->Error();
    }
}

bool HostVideoSink::Finish() {
    std::lock_guard lock(m_mutex);
    if (m_finished)
        return !m_counters.writeFailed;
    m_finished = true;
    if (m_writer && !m_writer->Close() && !m_counters.writeFailed) {
        m_counters.writeFailed = true;
        m_counters.error = m_writer->Error();
    }
    return !m_counters.writeFailed;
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

        std::lock_guard lock(m_mutex);
        if (m_finished || m_counters.writeFailed || !m_writer)
            return false;
        if (!data || size == 0) {
            ++m_counters.rejected;
            m_counters.error = "empty " + CodecName(codec) + " frame";
            return false;
        }
        if (!CodecFitsFormat(codec, m_format)) {
            ++m_counters.rejected;
            m_counters.error = CodecName(codec) + " frame in a " + FormatName(m_format) + " recording";
            return false;
        }
        // A file starts with a key frame, so that players can decode it from its first byte.
        if (m_counters.frames == 0 && !key) {
            ++m_counters.skipped;
            return false;
        }
        if (!m_writer->Write(data, size)) {
            m_counters.writeFailed = true;
            m_counters.error = m_writer->Error();
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (m_counters.frames == 0)
            m_counters.firstFrame = now;
        m_counters.lastFrame = now;
        ++m_counters.frames;
        m_counters.bytes += size;
        if (key)
            ++m_counters.keyFrames;
        m_counters.width = frame->GetWidth();
        m_counters.height = frame->GetHeight();
        m_counters.codec = codec;
        return true;
    } catch (abi::__forced_unwind&) {
        throw;  // the driver is ending its thread
    } catch (...) {
        // The driver must never see a host exception.
        return false;
    }
}

}  // namespace tessarine::tool
