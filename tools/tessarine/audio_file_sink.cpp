#include "audio_file_sink.h"

#include <chrono>
#include <cstdio>

#include "container_writer.h"
#include "host_video_sink.h"
#include "hostkit/host_codec_list.h"

namespace tessarine::tool {

namespace ip = velmora::ipcapture;

HostAudioSink::HostAudioSink(std::string base, bool wav, bool overwrite, const HostVideoSink* video)
    : m_writer(std::move(base), wav, overwrite), m_video(video) {}

bool HostAudioSink::OnAudioFrame(const hostkit::AudioFrameCopy& frame) {
    std::lock_guard lock(m_mutex);
    if (m_finished)
        return false;
    if (!m_hasStart) {
        // When the file's first sample was taken: the driver's time, else its arrival less its
        // length (it arrives when its last sample is in).
        const uint32_t rate = frame.sampleRate ? frame.sampleRate : 8000;
        const std::optional<AudioCodec> codec = AudioCodecOf(frame.codec);
        const AudioTrack track{
            codec.value_or(AudioCodec::G711MuLaw), rate, frame.stereo ? 2u : 1u, frame.bitrate, {}};
        const int64_t lengthMs = int64_t{AudioSamples(track, frame.data.size())} * 1000 / rate;
        m_startMs = frame.hasCaptureTime ? UnixMilliseconds(frame.captureTime)
                                         : std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                                   .count() -
                                               lengthMs;
    }
    switch (m_writer.Write(frame)) {
        case AudioWriter::Result::Written:
            m_hasStart = true;
            return true;
        case AudioWriter::Result::Refused:
            ++m_rejected;
            return false;
        case AudioWriter::Result::Failed:
            m_writeFailed = true;
            return false;
    }
    return false;
}

AudioCounters HostAudioSink::Counters() const {
    const hostkit::AudioSinkCounts counts = Counts();
    // The video's counters first: the video sink's lock is never taken under this one.
    const InputCounters video = m_video ? m_video->Counters() : InputCounters{};
    AudioCounters out;
    out.state = counts.state;
    std::lock_guard lock(m_mutex);
    out.frames = counts.frames;
    out.bytes = m_writer.BytesWritten();
    out.rejected = m_rejected;
    out.path = m_writer.Path();
    out.format = m_writer.Format();
    out.sampleRate = m_writer.SampleRate();
    out.stereo = m_writer.Stereo();
    out.g726Bits = m_writer.G726Bits();
    out.writeFailed = m_writeFailed;
    out.error = m_writer.Error();
    out.hasOffset = m_video && m_hasStart && video.frames > 0;
    out.offsetMs = out.hasOffset ? m_startMs - video.firstCaptureMs : 0;
    return out;
}

void HostAudioSink::Flush() {
    std::lock_guard lock(m_mutex);
    if (!m_finished && !m_writer.Flush())
        m_writeFailed = true;
}

bool HostAudioSink::Finish() {
    std::lock_guard lock(m_mutex);
    if (m_finished)
        return !m_writeFailed;
    m_finished = true;
    if (!m_writer.Close())
        m_writeFailed = true;
    return !m_writeFailed;
}

std::string AudioStateName(uint32_t state) {
    switch (state) {
        case ip::kAudioStateStopped:
            return "stopped";
        case ip::kAudioStateConnecting:
            return "connecting";
        case ip::kAudioStateRunning:
            return "running";
        case ip::kAudioStateClosing:
            return "closing";
        case ip::kAudioStateError:
            return "error";
        case ip::kAudioStateSignalLost:
            return "signal lost";
        default:
            return "state " + std::to_string(state);
    }
}

std::string AudioFormatText(const AudioCounters& counters) {
    const char* name = "";
    switch (counters.format) {
        case AudioFileFormat::MuLaw:
        case AudioFileFormat::WavMuLaw:
            name = "G.711 µ-law";
            break;
        case AudioFileFormat::ALaw:
        case AudioFileFormat::WavALaw:
            name = "G.711 A-law";
            break;
        case AudioFileFormat::G726:
            name = "G.726";
            break;
        case AudioFileFormat::AacAdts:
            name = "AAC";
            break;
        case AudioFileFormat::None:
            return "";
    }
    std::string text = name;
    if (counters.format == AudioFileFormat::G726)
        text += "-" + std::to_string(counters.g726Bits * 8);
    text += " " + std::to_string(counters.sampleRate) + " Hz " + (counters.stereo ? "stereo" : "mono");
    return text;
}

std::string FormatAudioStatusLine(uint32_t input, const AudioCounters& counters) {
    // Until its first frame the channel is connecting, whatever state the driver reported last.
    const bool connecting = counters.frames == 0 && (counters.state == ip::kAudioStateStopped ||
                                                     counters.state == ip::kAudioStateSignalLost ||
                                                     counters.state == ip::kAudioStateConnecting);
    char head[96];
    std::snprintf(head, sizeof head, "input %u audio  %-12s%6llu frames", input,
                  (!counters.started ? std::string("start failed")
                   : connecting      ? std::string("connecting")
                                     : AudioStateName(counters.state))
                      .c_str(),
                  static_cast<unsigned long long>(counters.frames));
    std::string line = head;
    const std::string format = AudioFormatText(counters);
    if (!format.empty())
        line += "  " + format;
    line += "  last error: " + (counters.error.empty() ? std::string("-") : counters.error);
    return line;
}

std::string AudioPlayCommand(const AudioCounters& counters, const std::string& path) {
    const std::string options = AudioDemuxerOptions(counters.format, counters.sampleRate, counters.g726Bits);
    return "ffplay " + (options.empty() ? std::string() : options + " ") + "'" + path + "'";
}

}  // namespace tessarine::tool
