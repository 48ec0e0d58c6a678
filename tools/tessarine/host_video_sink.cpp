#include "host_video_sink.h"

#include <cstdio>

#include "hostkit/exception_guard.h"

namespace tessarine::tool {

// The H.264 and MPEG-4 formats take two codes, one for key frames and one for the rest; JPEG has a
// single code for both multipart and concatenated files.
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

// A JPEG picture decodes without any other, so each one counts as a key frame and an MJPEG
// recording starts at once.
bool IsKeyFrameCodec(uint32_t codec) {
    return codec == ip::kCodecH264Key || codec == ip::kCodecMpeg4Key || codec == ip::kCodecJpeg;
}

std::string CodecName(uint32_t codec) {
    std::string name;
    // The lowest byte is the first character: 0x34363248 gives "H264". One unprintable byte
    // discards the text so far and turns the whole code into hex.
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

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (month 1 to 12), without
// timegm's time zone machinery: this runs for every frame.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

int64_t UnixMilliseconds(const SYSTEMTIME& time) {
    // Out-of-range fields carry over as timegm's do.
    int64_t month = int64_t{time.wMonth} - 1;
    int64_t year = int64_t{time.wYear} + (month >= 0 ? month / 12 : (month - 11) / 12);
    month -= (year - time.wYear) * 12;
    const int64_t days = DaysFromCivil(year, month + 1, 1) + time.wDay - 1;
    const int64_t seconds =
        days * 86400 + int64_t{time.wHour} * 3600 + int64_t{time.wMinute} * 60 + time.wSecond;
    return seconds * 1000 + time.wMilliseconds;
}

// The format is only a filler here: DeliverVideoFrame() does not consult it when there is a
// recorder. The path stays empty, and Files() asks the recorder instead.
HostVideoSink::HostVideoSink(uint32_t channelIndex, std::unique_ptr<ContainerRecorder> recorder)
    : CVideoSink(channelIndex), m_format(FileFormat::H264AnnexB), m_recorder(std::move(recorder)) {}

std::vector<std::string> HostVideoSink::Files() const {
    std::lock_guard lock(m_mutex);
    if (m_recorder)
        return m_recorder->Files();
    return m_path.empty() ? std::vector<std::string>{} : std::vector<std::string>{m_path};
}

std::string HostVideoSink::AudioNote() const {
    std::lock_guard lock(m_mutex);
    return m_recorder ? m_recorder->AudioNote() : std::string();
}

bool HostVideoSink::DeliverAudio(const hostkit::AudioFrameCopy& frame) {
    return hostkit::CallSwallowingExceptions(
        [&] {
            const int64_t arrival = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count();
            const std::optional<AudioCodec> codec = AudioCodecOf(frame.codec);
            if (!codec || frame.data.empty())
                return false;
            AudioTrack track;
            track.codec = *codec;
            track.sampleRate = frame.sampleRate;
            track.channels = frame.stereo ? 2 : 1;
            track.bitRate = frame.bitrate;
            track.config = frame.codecConfig;
            std::optional<int64_t> captureMs;
            if (frame.hasCaptureTime)
                captureMs = UnixMilliseconds(frame.captureTime);
            std::lock_guard lock(m_mutex);
            if (!m_recorder || m_finished || m_counters.writeFailed)
                return false;
            if (!m_recorder->Audio(frame.data.data(), frame.data.size(), track, captureMs, arrival)) {
                m_counters.writeFailed = true;
                m_counters.error = m_recorder->Error();
                return false;
            }
            return true;
        },
        false);
}

void HostVideoSink::VideoSignalLost() {
    CVideoSink::VideoSignalLost();
    hostkit::CallSwallowingExceptions([&] {
        // The next picture starts a new file rather than stretching the time line over the gap.
        std::lock_guard lock(m_mutex);
        if (m_recorder && !m_finished && !m_counters.writeFailed && !m_recorder->Break()) {
            m_counters.writeFailed = true;
            m_counters.error = m_recorder->Error();
        }
    });
}

// Path and format are read before the writer is moved from, which relies on m_path and m_format
// being declared ahead of m_writer. A null writer is allowed: the sink then refuses all frames.
HostVideoSink::HostVideoSink(uint32_t channelIndex, std::unique_ptr<FrameWriter> writer)
    : CVideoSink(channelIndex),
      m_path(writer ? writer->Path() : std::string()),
      m_format(writer ? writer->Format() : FileFormat::H264AnnexB),
      m_writer(std::move(writer)) {}

InputCounters HostVideoSink::Counters() const {
    std::lock_guard lock(m_mutex);
    InputCounters counters = m_counters;
    counters.signalLost = SignalLostCount();
    counters.framesInFiles = counters.frames;
    counters.keyFramesInFiles = counters.keyFrames;
    if (m_recorder) {
        counters.recordedMs = m_recorder->RecordedMs();
        counters.complete = m_recorder->Complete();
        counters.audioInFiles = m_recorder->AudioFramesInFiles();
        counters.framesInFiles = m_recorder->VideoFramesInFiles();
        counters.keyFramesInFiles = m_recorder->KeyFramesInFiles();
        counters.audioBytesInFiles = m_recorder->AudioBytesInFiles();
    }
    return counters;
}

void HostVideoSink::Flush() {
    std::lock_guard lock(m_mutex);
    if (m_recorder && !m_finished && !m_counters.writeFailed && !m_recorder->Flush()) {
        m_counters.writeFailed = true;
        m_counters.error = m_recorder->Error();
    }
    if (m_writer && !m_finished && !m_counters.writeFailed && !m_writer->Flush()) {
        m_counters.writeFailed = true;
        m_counters.error = m_writer->Error();
    }
}

bool HostVideoSink::Finish() {
    std::lock_guard lock(m_mutex);
    // A repeated call closes nothing again and returns the first outcome.
    if (m_finished)
        return !m_counters.writeFailed;
    m_finished = true;
    // The close comes before the writeFailed test in the condition, so the output is closed even
    // after an earlier failure, whose error text is then kept.
    if (m_recorder && !m_recorder->Finish() && !m_counters.writeFailed) {
        m_counters.writeFailed = true;
        m_counters.error = m_recorder->Error();
    }
    if (m_writer && !m_writer->Close() && !m_counters.writeFailed) {
        m_counters.writeFailed = true;
        m_counters.error = m_writer->Error();
    }
    return !m_counters.writeFailed;
}

bool HostVideoSink::DeliverVideoFrame(ip::IVideoFrame* frame) {
    if (!frame)
        return false;
    return hostkit::CallSwallowingExceptions(
        [&] {
            const uint32_t codec = frame->GetCodec();
            const uint8_t* data = frame->GetBuffer();
            uint32_t size = frame->GetDataSize();
            if (size > frame->GetSize())
                size = frame->GetSize();
            const bool key = IsKeyFrameCodec(codec);
            const int64_t captureMs = UnixMilliseconds(frame->GetCaptureTime());

            std::lock_guard lock(m_mutex);
            if (m_finished || m_counters.writeFailed || (!m_writer && !m_recorder))
                return false;
            if (!data || size == 0) {
                ++m_counters.rejected;
                m_counters.error = "empty " + CodecName(codec) + " frame";
                return false;
            }
            if (m_recorder) {
                if (!VideoCodecOf(codec)) {
                    ++m_counters.rejected;
                    m_counters.error = CodecName(codec) + " frame: not a video codec";
                    return false;
                }
                const uint64_t skipped = m_recorder->SkippedFrames();
                const uint64_t pastEnd = m_recorder->PastEndFrames();
                if (!m_recorder->Video(data, size, codec, frame->GetWidth(), frame->GetHeight(), captureMs)) {
                    m_counters.writeFailed = true;
                    m_counters.error = m_recorder->Error();
                    return false;
                }
                if (m_recorder->SkippedFrames() != skipped) {
                    ++m_counters.skipped;
                    return false;
                }
                if (m_recorder->PastEndFrames() != pastEnd)
                    return false;  // the recording has its length

            } else if (!CodecFitsFormat(codec, m_format)) {
                ++m_counters.rejected;
                m_counters.error = CodecName(codec) + " frame in a " + FormatName(m_format) + " recording";
                return false;
            }
            // A file starts with a key frame, so that players can decode it from its first byte.
            if (!m_recorder && m_counters.frames == 0 && !key) {
                ++m_counters.skipped;
                return false;
            }
            if (m_writer && !m_writer->Write(data, size)) {
                m_counters.writeFailed = true;
                m_counters.error = m_writer->Error();
                return false;
            }
            const auto now = std::chrono::steady_clock::now();
            if (m_counters.frames == 0) {
                m_counters.firstFrame = now;
                m_counters.firstCaptureMs = captureMs;
            }
            m_counters.lastFrame = now;
            ++m_counters.frames;
            m_counters.bytes += size;
            if (key)
                ++m_counters.keyFrames;
            m_counters.width = frame->GetWidth();
            m_counters.height = frame->GetHeight();
            m_counters.codec = codec;
            return true;
        },
        false);
}

}  // namespace tessarine::tool
