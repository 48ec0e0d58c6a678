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

// The writer falls back to the same 8000 Hz for a track without a sample rate; the two must agree,
// or the audio would slide against the video.
int64_t Rate(const AudioTrack& track) {
    return track.sampleRate ? track.sampleRate : 8000;
}

}  // namespace

std::string UtcStamp(int64_t unixMs) {
    // Rounds down for times before 1970 too: -1 ms gives (-1 - 999) / 1000 = -1 second, where
    // plain division would give 0.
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

// Keeps the first error, since later ones tend to follow from it, and returns false so that
// callers can return its result directly.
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
    if (m_endMs < 0 && m_options.durationMs > 0)
        m_endMs = first.captureMs + m_options.durationMs;
    m_fileAudio = audio;
    m_originMs = first.captureMs;
    m_lastCaptureMs = first.captureMs;
    m_lastGivenMs = m_lastWrittenMs = -1;
    m_intervals.clear();
    m_nextInterval = 0;
    m_line = TimeLine{};
    return true;
}

namespace {

// The earliest file time for a picture after one at `lastMs`: a frame interval (in whole
// milliseconds) on, and on a tick of the frame rate of its own. The frame rate in the file's header
// is the grid players put the pictures on: ffmpeg rounds a time to the nearest tick, halves up.
// Where the interval is no whole number of milliseconds (30 fps), one whole interval on can still
// round to the same tick.
int64_t EarliestAfter(int64_t lastMs, int64_t num, int64_t den) {
    if (num <= 0 || den <= 0)
        return lastMs + 1;
    const int64_t step = std::max<int64_t>(1, 1000 * den / num);
    const int64_t tick = (2 * lastMs * num + 1000 * den) / (2000 * den);
    const int64_t nextTick = ((2 * tick + 1) * 1000 * den + 2 * num - 1) / (2 * num);
    return std::max(lastMs + step, nextTick);
}

}  // namespace

int64_t ContainerRecorder::TimeLine::Picture(int64_t captureMs, int64_t fileMs, uint32_t rateNum,
                                             uint32_t rateDen) {
    constexpr int64_t kKeptMs = 3000;  // longer than audio waits for its pictures
    if (lastMs >= 0) {
        fileMs += owedMs;
        const int64_t earliest = EarliestAfter(lastMs, rateNum, rateDen);
        if (fileMs < earliest) {
            owedMs += earliest - fileMs;
            fileMs = earliest;
        } else if (owedMs > 0) {
            const int64_t paid = std::min(owedMs, fileMs - earliest);
            owedMs -= paid;
            fileMs -= paid;
        }
    }
    lastMs = fileMs;
    while (!pictures.empty() && pictures.front().first < captureMs - kKeptMs)
        pictures.pop_front();
    if (pictures.empty() || captureMs > pictures.back().first)
        pictures.emplace_back(captureMs, fileMs);
    return fileMs;
}

double ContainerRecorder::TimeLine::At(double captureMs, int64_t originMs) const {
    if (pictures.empty())
        return captureMs - static_cast<double>(originMs);
    auto next = std::upper_bound(pictures.begin(), pictures.end(), captureMs,
                                 [](double c, const std::pair<int64_t, int64_t>& p) { return c < p.first; });
    if (next == pictures.begin())
        return static_cast<double>(next->second) + (captureMs - static_cast<double>(next->first));
    const auto& before = *std::prev(next);
    const double since = captureMs - static_cast<double>(before.first);
    if (next == pictures.end())
        return static_cast<double>(before.second) + since;
    const double captureStep = static_cast<double>(next->first - before.first);
    const double fileStep = static_cast<double>(next->second - before.second);
    // Where the pictures were moved apart the sound between them is too; where the file closed
    // a gap, the sound of the gap keeps its pace up to the next picture.
    if (fileStep > captureStep)
        return static_cast<double>(before.second) + since * fileStep / captureStep;
    return static_cast<double>(before.second) + std::min(since, fileStep);
}

int64_t ContainerRecorder::FileLengthMs() const {
    return m_writer ? m_writer->LengthMs() : 0;
}

void ContainerRecorder::CountClosed(const ContainerWriter& writer) {
    m_audioClosed += writer.AudioFrames();
    m_videoClosed += writer.VideoFrames();
    m_keyClosed += writer.KeyFrames();
    m_audioBytesClosed += writer.AudioBytes();
}

bool ContainerRecorder::CloseEnding() {
    if (!m_ending.writer)
        return true;
    const bool closed = m_ending.writer->Close();
    if (!closed)
        Failed(m_ending.writer->Error());
    CountClosed(*m_ending.writer);
    m_ending = File{};
    return closed;
}

bool ContainerRecorder::CloseFile() {
    m_held.clear();
    // The sound recorded before the break belongs to the pictures before it.
    const bool written = WritePendingAudio(true);
    m_pendingAudio.clear();
    if (!m_writer)
        return written && m_error.empty();
    m_recordedMs += m_writer->LengthMs();
    const bool closed = m_writer->Close();
    if (!closed)
        Failed(m_writer->Error());
    CountClosed(*m_writer);
    m_writer.reset();
    m_fileAudio.reset();
    return written && closed;
}

// Moves a time onto the beat of the stream. With frames given at 0, 40, 80, 120, 160 and 203 ms
// the intervals are 40, 40, 40, 40 and 43, their median is 40, and 160 + 40 = 200 is within
// kJitterMs of 203, so 200 is written. A time further off is written as given, so the shifts
// cannot add up.
int64_t ContainerRecorder::Steady(int64_t fileMs) {
    constexpr size_t kIntervals = 15;
    int64_t written = fileMs;
    if (m_lastGivenMs >= 0) {
        // Measured between given times, not written ones, so that the median does not feed on its
        // own corrections.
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
    const int64_t fileMs =
        m_line.Picture(captureMs, Steady(captureMs - m_originMs), m_video.frameRateNum, m_video.frameRateDen);
    if (!m_writer->WriteVideo(data, size, key, fileMs))
        return Failed(m_writer->Error());
    if (m_ending.writer && captureMs >= m_endingUntilMs + kAudioWaitMs && !CloseEnding())
        return false;
    return WritePendingAudio(false);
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
    if (m_endMs >= 0 && captureMs >= m_endMs) {
        m_videoEnded = true;
        ++m_pastEnd;
        return true;
    }

    if (m_writer) {
        const int64_t step = captureMs - m_lastCaptureMs;
        const bool jump = step < -kBackwardToleranceMs || step > kMaxGapMs;
        const bool changed =
            key && (*codec != m_video.codec || width != m_video.width || height != m_video.height);
        const bool full = key && m_options.segmentMs > 0 && captureMs - m_originMs >= m_options.segmentMs;
        if (jump || changed || full) {
            if (jump || changed) {
                m_frameIntervalMs = 0;  // the stream may not be the one it was
                m_audioSinceBreak = false;
                const bool closed = CloseFile();
                if (!CloseEnding() || !closed)
                    return false;
            } else {
                // The file stays open for the sound of its last moments, which may come later
                // than this picture.
                if (!CloseEnding())
                    return false;
                m_recordedMs += m_writer->LengthMs();
                m_ending = File{std::move(m_writer), m_fileAudio, m_originMs, std::move(m_line)};
                m_line = TimeLine{};
                m_endingUntilMs = captureMs;
                m_lastCaptureMs = captureMs;
                m_fileAudio.reset();
                m_held.clear();
                if (!WritePendingAudio(false))
                    return false;
            }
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
    const bool waitForAudio = m_options.audio && !m_audioSinceBreak &&
                              m_held.back().captureMs - m_held.front().captureMs < kAudioWaitMs;
    return waitForAudio || WaitingForRate() || OpenHeld();
}

bool ContainerRecorder::Audio(const uint8_t* data, size_t size, const AudioTrack& format,
                              std::optional<int64_t> captureMs, int64_t arrivalMs) {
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
    const bool newFormat = !m_audio || !(*m_audio == format);
    if (captureMs) {
        // Capture times come in whole milliseconds: a frame that follows the last one within that
        // jitter is put right behind it.
        const int64_t captureSample = *captureMs * rate / 1000;
        const int64_t expected = m_anchorSample + m_counted;
        if (newFormat || std::abs(captureSample - expected) > kAudioCaptureJitterMs * rate / 1000) {
            m_anchorSample = captureSample;
            m_counted = 0;
        }
        m_lateness.clear();
        m_audio = format;
    } else {
        const int64_t arrivalSample = arrivalMs * rate / 1000;
        const int64_t lateness = arrivalSample - (m_anchorSample + m_counted + samples);
        if (newFormat || std::abs(lateness) > kAudioResyncMs * rate / 1000) {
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
    }
    const int64_t firstSample = m_anchorSample + m_counted;
    const int64_t captureSample = captureMs ? *captureMs * rate / 1000 : firstSample;
    m_counted += samples;
    m_audioSinceBreak = true;

    const int64_t middleMs = (firstSample + samples / 2) * 1000 / rate;
    if (m_endMs >= 0 && middleMs >= m_endMs) {
        m_audioEnded = true;
        return true;
    }
    HeldAudio frame{std::vector<uint8_t>(data, data + size), format, firstSample, captureSample};
    if (m_ending.writer) {
        if (middleMs < m_endingUntilMs)
            return WriteAudio(*m_ending.writer, m_ending.audio, m_ending.originMs, m_ending.line, frame);
        if (!CloseEnding())
            return false;
    }
    m_pendingAudio.push_back(std::move(frame));
    if (!m_writer && !m_held.empty() && !WaitingForRate() && !OpenHeld())
        return false;
    return WritePendingAudio(false);
}

bool ContainerRecorder::WritePendingAudio(bool all) {
    size_t done = 0;
    for (; done < m_pendingAudio.size(); ++done) {
        const HeldAudio& frame = m_pendingAudio[done];
        const int64_t rate = Rate(frame.format);
        const int64_t startMs = frame.firstSample * 1000 / rate;
        const int64_t middleMs =
            (frame.firstSample + AudioSamples(frame.format, frame.data.size()) / 2) * 1000 / rate;
        if (m_ending.writer && middleMs < m_endingUntilMs) {
            if (!WriteAudio(*m_ending.writer, m_ending.audio, m_ending.originMs, m_ending.line, frame))
                return false;
            continue;
        }
        // Held until the pictures reach it, but not for longer than the file would wait for
        // them (before the file opens, as long as it waits for the audio and the rate).
        const int64_t newestMs = m_pendingAudio.back().firstSample * 1000 / rate;
        const int64_t longest = m_writer ? kAudioAheadMs : kAudioWaitMs + kRateWaitMs;
        if (!all && (!m_writer || startMs > m_lastCaptureMs) && newestMs - startMs < longest)
            break;
        if (m_writer && !WriteAudio(*m_writer, m_fileAudio, m_originMs, m_line, frame))
            return false;
    }
    m_pendingAudio.erase(m_pendingAudio.begin(), m_pendingAudio.begin() + static_cast<long>(done));
    return true;
}

bool ContainerRecorder::WriteAudio(ContainerWriter& writer, const std::optional<AudioTrack>& track,
                                   int64_t originMs, TimeLine& line, const HeldAudio& frame) {
    if (!track || !(*track == frame.format))
        return true;
    const int64_t rate = Rate(frame.format);
    // Mapped from its own capture time: the file's time line may stretch where the capture times
    // squeeze, and the sample count keeps the frames back to back there.
    const double captureMs = static_cast<double>(frame.captureSample) * 1000.0 / static_cast<double>(rate);
    int64_t inFile = std::llround(line.At(captureMs, originMs) * static_cast<double>(rate) / 1000.0);
    // Steady sound stays sample by sample behind the frame before, also where the pictures around
    // it were moved apart by a few milliseconds.
    if (line.nextSample >= 0 && std::abs(inFile - line.nextSample) <= kAudioPlaceMs * rate / 1000)
        inFile = line.nextSample;
    line.nextSample = inFile + AudioSamples(frame.format, frame.data.size());
    // A frame that begins before the file's first picture loses the samples before it (AAC: is
    // left out when most of it is before); the writer cuts them.
    if (!writer.WriteAudio(frame.data.data(), frame.data.size(), inFile))
        return Failed(writer.Error());
    return true;
}

bool ContainerRecorder::Complete() const {
    if (m_endMs < 0 || !m_videoEnded)
        return false;
    return !m_options.audio || !m_fileAudio || m_audioEnded;
}

bool ContainerRecorder::Break() {
    if (!m_error.empty())
        return false;
    m_frameIntervalMs = 0;
    m_audioSinceBreak = false;
    const bool closed = CloseFile();
    return CloseEnding() && closed;
}

bool ContainerRecorder::Flush() {
    if (!m_error.empty())
        return false;
    if (m_writer && !m_writer->Flush())
        return Failed(m_writer->Error());
    if (m_ending.writer && !m_ending.writer->Flush())
        return Failed(m_ending.writer->Error());
    return true;
}

bool ContainerRecorder::Finish() {
    if (!m_error.empty()) {
        if (m_writer)
            m_writer->Close();
        m_writer.reset();
        if (m_ending.writer)
            m_ending.writer->Close();
        m_ending = File{};
        return false;
    }
    // Frames still waiting for an audio format that never came go into a file without audio.
    if (!m_held.empty() && !OpenHeld())
        return false;
    const bool closed = CloseFile();
    return CloseEnding() && closed;
}

}  // namespace tessarine::tool
