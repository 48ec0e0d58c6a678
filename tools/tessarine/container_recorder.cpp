#include "container_recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "host_video_sink.h"

namespace tessarine::tool {

namespace {

const char* AudioCodecName(AudioCodec codec) {
    switch (codec) {
        case AudioCodec::G711ALaw:
        case AudioCodec::G711MuLaw:
            return "G.711";
        case AudioCodec::G726:
            return "G.726";
        case AudioCodec::Aac:
            return "AAC";
    }
    return "?";
}

int64_t Rate(const AudioTrack& track) {
    return track.sampleRate ? track.sampleRate : 8000;
}

}  // namespace

std::string UtcStamp(int64_t unixMs) {
    const std::time_t seconds = static_cast<std::time_t>(unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

ContainerRecorder::ContainerRecorder(RecordingOptions options) : m_options(std::move(options)) {}

ContainerRecorder::~ContainerRecorder() {
    Finish();
}

bool ContainerRecorder::Failed(const std::string& error) {
    if (m_error.empty())
        m_error = error;
    return false;
}

bool ContainerRecorder::Open(const HeldFrame& first) {
    std::optional<AudioTrack> audio;
    if (m_options.audio && m_audio) {
        if (ContainerTakes(m_options.format, m_audio->codec))
            audio = m_audio;
        else
            m_audioNote = std::string(AudioCodecName(m_audio->codec)) + " audio does not fit " +
                          ContainerName(m_options.format) + " (record it with --format mkv)";
    }
    const std::string stem = m_options.inputName + "-" + UtcStamp(first.captureMs);
    std::string name = stem;
    for (int n = 2; m_stems.count(name); ++n)
        name = stem + "-" + std::to_string(n);
    m_stems.insert(name);
    const std::string path =
        (std::filesystem::path(m_options.folder) / (name + "." + ContainerExtension(m_options.format)))
            .string();
    std::string error;
    m_writer = ContainerWriter::Create(path, m_options.format, m_video, audio ? &*audio : nullptr,
                                       m_options.overwrite, error);
    if (!m_writer && audio) {
        // The video is never lost for its audio: the file goes on without the track.
        m_writer =
            ContainerWriter::Create(path, m_options.format, m_video, nullptr, m_options.overwrite, error);
        if (m_writer)
            m_audioNote = "the audio track could not be made (" + error + "): the audio is left out";
        audio.reset();
    }
    if (!m_writer)
        return Failed(error);
    m_files.push_back(path);
    m_fileAudio = audio;
    m_originMs = first.captureMs;
    m_lastCaptureMs = first.captureMs;
    m_lastGivenMs = m_lastWrittenMs = -1;
    m_intervals.clear();
    m_nextInterval = 0;
    return true;
}

bool ContainerRecorder::CloseFile() {
    m_held.clear();
    m_heldAudio.clear();
    if (!m_writer)
        return m_error.empty();
    const bool closed = m_writer->Close();
    if (!closed)
        Failed(m_writer->Error());
    m_writer.reset();
    m_fileAudio.reset();
    return closed;
}

int64_t ContainerRecorder::Steady(int64_t fileMs) {
    constexpr size_t kIntervals = 15;
    int64_t written = fileMs;
    if (m_lastGivenMs >= 0) {
        const int64_t step = fileMs - m_lastGivenMs;
        if (step > 0 && step <= 1000) {
            if (m_intervals.size() < kIntervals)
                m_intervals.push_back(step);
            else
                m_intervals[m_nextInterval++ % kIntervals] = step;
        }
        if (m_intervals.size() >= 5) {
            std::vector<int64_t> sorted = m_intervals;
            std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2),
                             sorted.end());
            const int64_t expected = m_lastWrittenMs + sorted[sorted.size() / 2];
            if (std::abs(fileMs - expected) <= kJitterMs)
                written = expected;
        }
    }
    m_lastGivenMs = fileMs;
    m_lastWrittenMs = written;
    return written;
}

bool ContainerRecorder::WriteFrame(const uint8_t* data, size_t size, bool key, int64_t captureMs) {
    m_lastCaptureMs = std::max(m_lastCaptureMs, captureMs);
    if (!m_writer->WriteVideo(data, size, key, Steady(captureMs - m_originMs)))
        return Failed(m_writer->Error());
    return true;
}

bool ContainerRecorder::WaitingForRate() const {
    return m_frameIntervalMs == 0 && !m_held.empty() &&
           m_held.back().captureMs - m_held.front().captureMs < kRateWaitMs;
}

bool ContainerRecorder::OpenHeld() {
    if (m_held.empty())
        return true;
    if (m_frameIntervalMs == 0 && m_held.size() >= 2) {
        // The mean of the middle intervals: a missed or late frame does not move it, and the
        // jitter of whole milliseconds averages out.
        std::vector<int64_t> steps;
        for (size_t k = 1; k < m_held.size(); ++k)
            if (m_held[k].captureMs > m_held[k - 1].captureMs)
                steps.push_back(m_held[k].captureMs - m_held[k - 1].captureMs);
        std::sort(steps.begin(), steps.end());
        const size_t trim = steps.size() / 5;
        double sum = 0;
        for (size_t k = trim; k + trim < steps.size(); ++k)
            sum += static_cast<double>(steps[k]);
        if (steps.size() > 2 * trim)
            m_frameIntervalMs = sum / static_cast<double>(steps.size() - 2 * trim);
    }
    m_video.frameRateNum = 0;
    m_video.frameRateDen = 1;
    if (m_frameIntervalMs > 0) {
        // A rate within 3 % of a whole number of frames a second is that number (40 ms: 25).
        const double fps = 1000.0 / m_frameIntervalMs;
        const double whole = std::round(fps);
        if (whole >= 1 && std::abs(fps - whole) <= 0.03 * fps) {
            m_video.frameRateNum = static_cast<uint32_t>(whole);
        } else {
            m_video.frameRateNum = 1000;
            m_video.frameRateDen = static_cast<uint32_t>(std::lround(m_frameIntervalMs));
        }
    }
    std::vector<HeldFrame> frames;
    frames.swap(m_held);
    if (!Open(frames.front()))
        return false;
    for (const HeldFrame& frame : frames)
        if (!WriteFrame(frame.data.data(), frame.data.size(), frame.key, frame.captureMs))
            return false;
    std::vector<HeldAudio> audio;
    audio.swap(m_heldAudio);
    for (const HeldAudio& frame : audio)
        if (!WriteAudio(frame.data.data(), frame.data.size(), frame.format, frame.firstSample))
            return false;
    return true;
}

bool ContainerRecorder::Video(const uint8_t* data, size_t size, uint32_t fourcc, uint32_t width,
                              uint32_t height, int64_t captureMs) {
    if (!m_error.empty())
        return false;
    const std::optional<VideoCodec> codec = VideoCodecOf(fourcc);
    if (!codec || !data || size == 0)
        return true;
    const bool key = IsKeyFrameCodec(fourcc);

    if (m_writer) {
        const int64_t step = captureMs - m_lastCaptureMs;
        const bool jump = step < -kBackwardToleranceMs || step > kMaxGapMs;
        const bool changed =
            key && (*codec != m_video.codec || width != m_video.width || height != m_video.height);
        const bool full = key && m_options.segmentMs > 0 && captureMs - m_originMs >= m_options.segmentMs;
        if (jump || changed || full) {
            if (jump || changed)
                m_frameIntervalMs = 0;  // the stream may not be the one it was
            if (!CloseFile())
                return false;
        } else {
            return WriteFrame(data, size, key, captureMs);
        }
    }

    if (m_held.empty()) {
        if (!key) {
            ++m_skipped;
            return true;
        }
        VideoTrack track{*codec, width, height, DecoderConfig(*codec, data, size)};
        if (*codec != VideoCodec::Jpeg && track.config.empty()) {
            ++m_skipped;  // a key frame without its configuration cannot start a file
            return true;
        }
        m_video = std::move(track);
    } else if (captureMs < m_held.back().captureMs - kBackwardToleranceMs ||
               captureMs > m_held.back().captureMs + kMaxGapMs) {
        m_held.clear();  // a break while waiting for the audio: start again at a key frame
        return Video(data, size, fourcc, width, height, captureMs);
    }
    m_held.push_back({std::vector<uint8_t>(data, data + size), key, captureMs});
    const bool waitForAudio =
        m_options.audio && !m_audio && m_held.back().captureMs - m_held.front().captureMs < kAudioWaitMs;
    return waitForAudio || WaitingForRate() || OpenHeld();
}

bool ContainerRecorder::Audio(const uint8_t* data, size_t size, const AudioTrack& format, int64_t arrivalMs) {
    if (!m_error.empty())
        return false;
    if (!m_options.audio || !data || size == 0)
        return true;
    const std::string problem = AudioTrackProblem(format);
    if (!problem.empty()) {
        m_audioNote = problem + ": the audio is left out";
        return true;
    }
    const uint32_t samples = AudioSamples(format, size);
    if (samples == 0)
        return true;
    const int64_t rate = Rate(format);
    const int64_t arrivalSample = arrivalMs * rate / 1000;
    const int64_t lateness = arrivalSample - (m_anchorSample + m_counted + samples);
    if (!m_audio || !(*m_audio == format) || std::abs(lateness) > kAudioResyncMs * rate / 1000) {
        m_audio = format;
        m_anchorSample = arrivalSample - samples;  // the frame arrives when its last sample is in
        m_counted = 0;
        m_lateness.clear();
    } else {
        // Frames arrive late by the network's and the driver's delay, never early: the least
        // lateness of the last few frames is how far the count has drifted from the wall clock
        // (the camera's audio clock is not the computer's). Past kAudioDriftMs the count follows.
        m_lateness.push_back(lateness);
        if (m_lateness.size() >= kDriftFrames) {
            const int64_t drift = *std::min_element(m_lateness.begin(), m_lateness.end());
            m_lateness.erase(m_lateness.begin());
            if (std::abs(drift) > kAudioDriftMs * rate / 1000) {
                m_anchorSample += drift;
                m_lateness.clear();
            }
        }
    }
    const int64_t firstSample = m_anchorSample + m_counted;
    m_counted += samples;

    if (!m_writer && !m_held.empty()) {
        if (WaitingForRate()) {
            m_heldAudio.push_back({std::vector<uint8_t>(data, data + size), format, firstSample});
            return true;
        }
        if (!OpenHeld())
            return false;
    }
    return WriteAudio(data, size, format, firstSample);
}

bool ContainerRecorder::WriteAudio(const uint8_t* data, size_t size, const AudioTrack& format,
                                   int64_t firstSample) {
    if (!m_writer || !m_fileAudio || !(*m_fileAudio == format))
        return true;
    const int64_t inFile = firstSample - m_originMs * Rate(format) / 1000;
    if (inFile < 0)
        return true;  // before the file's first picture
    if (!m_writer->WriteAudio(data, size, inFile))
        return Failed(m_writer->Error());
    return true;
}

bool ContainerRecorder::Break() {
    if (!m_error.empty())
        return false;
    m_frameIntervalMs = 0;
    return CloseFile();
}

bool ContainerRecorder::Flush() {
    if (!m_error.empty())
        return false;
    if (m_writer && !m_writer->Flush())
        return Failed(m_writer->Error());
    return true;
}

bool ContainerRecorder::Finish() {
    if (!m_error.empty()) {
        if (m_writer)
            m_writer->Close();
        m_writer.reset();
        return false;
    }
    // Frames still waiting for an audio format that never came go into a file without audio.
    if (!m_held.empty() && !OpenHeld())
        return false;
    return CloseFile();
}

}  // namespace tessarine::tool
