/*
 * Writes one input's audio frames to its file and turns the counters into the text that the user
 * sees. Frames, flushes and the final close go through the one writer under m_mutex, so the file
 * sees them one at a time. Finish ends this for good: later frames are turned away before they
 * reach the writer. The free functions work only on an AudioCounters snapshot and need no lock.
 */
#include "host_audio_sink.h"

#include <cstdio>

#include "hostkit/host_codec_list.h"

namespace tessarine::tool {

namespace ip = velmora::ipcapture;

HostAudioSink::HostAudioSink(std::string base, bool wav, bool overwrite)
    : m_writer(std::move(base), wav, overwrite) {}

bool HostAudioSink::OnAudioFrame(const hostkit::AudioFrameCopy& frame) {
    std::lock_guard lock(m_mutex);
    if (m_finished)
        return false;
    // A refused frame only adds to m_rejected and leaves the sink in use, while a failed write
    // sets a flag that is never cleared and that Finish later reports.
    switch (m_writer.Write(frame)) {
        case AudioWriter::Result::Written:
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
    // These counts are taken before the lock, so a frame written in between can show in bytes and
    // not yet in frames. The started field is not set here and stays false, which
    // FormatAudioStatusLine prints as "start failed" unless the caller sets it.
    const hostkit::AudioSinkCounts counts = Counts();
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
    // Set before Close so that a second call returns the stored result and does not close the
    // writer again, even when the first Close failed.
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
    // Bits per sample times 8 kHz gives the usual rate name in kbit/s: 4 bits read as "G.726-32".
    if (counters.format == AudioFileFormat::G726)
        text += "-" + std::to_string(counters.g726Bits * 8);
    text += " " + std::to_string(counters.sampleRate) + " Hz " + (counters.stereo ? "stereo" : "mono");
    return text;
}

std::string FormatAudioStatusLine(uint32_t input, const AudioCounters& counters) {
    char head[96];
    // The longest text here, with a ten-digit input, "state 4294967295" and a 20-digit count, is
    // 67 characters, so 96 hold it. "start failed" fills the 12 columns exactly; a longer state
    // pushes the count to the right.
    std::snprintf(head, sizeof head, "input %u audio  %-12s%6llu frames", input,
                  (counters.started ? AudioStateName(counters.state) : std::string("start failed")).c_str(),
                  static_cast<unsigned long long>(counters.frames));
    std::string line = head;
    const std::string format = AudioFormatText(counters);
    if (!format.empty())
        line += "  " + format;
    line += "  last error: " + (counters.error.empty() ? std::string("-") : counters.error);
    return line;
}

std::string AudioPlayCommand(const AudioCounters& counters, const std::string& path) {
    // Empty options add nothing, so no double space appears before the quoted path.
    const std::string options = AudioDemuxerOptions(counters.format, counters.sampleRate, counters.g726Bits);
    return "ffplay " + (options.empty() ? std::string() : options + " ") + "'" + path + "'";
}

}  // namespace tessarine::tool
