#include "container_recorder.h"

#include <algorithm>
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

ContainerRecorder::ContainerRecorder(RecordingOptions options) : options_(std::move(options)) {}

ContainerRecorder::~ContainerRecorder() {
    Finish();
}

bool ContainerRecorder::Failed(const std::string& error) {
    if (error_.empty())
        error_ = error;
    return false;
}

bool ContainerRecorder::Open(const HeldFrame& first) {
    std::optional<AudioTrack> audio;
    if (options_.audio && audio_) {
        if (ContainerTakes(options_.format, audio_->codec))
            audio = audio_;
        else
            audioNote_ = std::string(AudioCodecName(audio_->codec)) + " audio does not fit " +
                         ContainerName(options_.format) + " (record it with --format mkv)";
    }
    const std::string stem = options_.inputName + "-" + UtcStamp(first.captureMs);
    std::string name = stem;
    for (int n = 2; stems_.count(name); ++n)
        name = stem + "-" + std::to_string(n);
    stems_.insert(name);
    const std::string path =
        (std::filesystem::path(options_.folder) / (name + "." + ContainerExtension(options_.format)))
            .string();
    std::string error;
    writer_ = ContainerWriter::Create(path, options_.format, video_, audio ? &*audio : nullptr,
                                      options_.overwrite, error);
    if (!writer_)
        return Failed(error);
    files_.push_back(path);
    fileAudio_ = audio;
    originMs_ = first.captureMs;
    lastCaptureMs_ = first.captureMs;
    lastGivenMs_ = lastWrittenMs_ = -1;
    intervals_.clear();
    nextInterval_ = 0;
    return true;
}

bool ContainerRecorder::CloseFile() {
    held_.clear();
    if (!writer_)
        return error_.empty();
    const bool closed = writer_->Close();
    if (!closed)
        Failed(writer_->Error());
    writer_.reset();
    fileAudio_.reset();
    return closed;
}

int64_t ContainerRecorder::Steady(int64_t fileMs) {
    constexpr size_t kIntervals = 15;
    int64_t written = fileMs;
    if (lastGivenMs_ >= 0) {
        const int64_t step = fileMs - lastGivenMs_;
        if (step > 0 && step <= 1000) {
            if (intervals_.size() < kIntervals)
                intervals_.push_back(step);
            else
                intervals_[nextInterval_++ % kIntervals] = step;
        }
        if (intervals_.size() >= 5) {
            std::vector<int64_t> sorted = intervals_;
            std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2),
                             sorted.end());
            const int64_t expected = lastWrittenMs_ + sorted[sorted.size() / 2];
            if (std::abs(fileMs - expected) <= kJitterMs)
                written = expected;
        }
    }
    lastGivenMs_ = fileMs;
    lastWrittenMs_ = written;
    return written;
}

bool ContainerRecorder::WriteFrame(const uint8_t* data, size_t size, bool key, int64_t captureMs) {
    lastCaptureMs_ = std::max(lastCaptureMs_, captureMs);
    if (!writer_->WriteVideo(data, size, key, Steady(captureMs - originMs_)))
        return Failed(writer_->Error());
    return true;
}

bool ContainerRecorder::OpenHeld() {
    if (held_.empty())
        return true;
    std::vector<HeldFrame> frames;
    frames.swap(held_);
    if (!Open(frames.front()))
        return false;
    for (const HeldFrame& frame : frames)
        if (!WriteFrame(frame.data.data(), frame.data.size(), frame.key, frame.captureMs))
            return false;
    return true;
}

bool ContainerRecorder::Video(const uint8_t* data, size_t size, uint32_t fourcc, uint32_t width,
                              uint32_t height, int64_t captureMs) {
    if (!error_.empty())
        return false;
    const std::optional<VideoCodec> codec = VideoCodecOf(fourcc);
    if (!codec || !data || size == 0)
        return true;
    const bool key = IsKeyFrameCodec(fourcc);

    if (writer_) {
        const int64_t step = captureMs - lastCaptureMs_;
        const bool jump = step < -kBackwardToleranceMs || step > kMaxGapMs;
        const bool changed =
            key && (*codec != video_.codec || width != video_.width || height != video_.height);
        const bool full = key && options_.segmentMs > 0 && captureMs - originMs_ >= options_.segmentMs;
        if (jump || changed || full) {
            if (!CloseFile())
                return false;
        } else {
            return WriteFrame(data, size, key, captureMs);
        }
    }

    if (held_.empty()) {
        if (!key) {
            ++skipped_;
            return true;
        }
        VideoTrack track{*codec, width, height, DecoderConfig(*codec, data, size)};
        if (*codec != VideoCodec::Jpeg && track.config.empty()) {
            ++skipped_;  // a key frame without its configuration cannot start a file
            return true;
        }
        video_ = std::move(track);
    } else if (captureMs < held_.back().captureMs - kBackwardToleranceMs ||
               captureMs > held_.back().captureMs + kMaxGapMs) {
        held_.clear();  // a break while waiting for the audio: start again at a key frame
        return Video(data, size, fourcc, width, height, captureMs);
    }
    held_.push_back({std::vector<uint8_t>(data, data + size), key, captureMs});
    const bool waitForAudio =
        options_.audio && !audio_ && held_.back().captureMs - held_.front().captureMs < kAudioWaitMs;
    return waitForAudio || OpenHeld();
}

bool ContainerRecorder::Audio(const uint8_t* data, size_t size, const AudioTrack& format, int64_t arrivalMs) {
    if (!error_.empty())
        return false;
    if (!options_.audio || !data || size == 0)
        return true;
    const uint32_t samples = AudioSamples(format, size);
    if (samples == 0)
        return true;
    const int64_t rate = Rate(format);
    const int64_t arrivalSample = arrivalMs * rate / 1000;
    const int64_t expected = anchorSample_ + counted_ + samples;
    if (!audio_ || !(*audio_ == format) ||
        std::abs(arrivalSample - expected) > kAudioResyncMs * rate / 1000) {
        audio_ = format;
        anchorSample_ = arrivalSample - samples;  // the frame arrives when its last sample is in
        counted_ = 0;
    }
    const int64_t firstSample = anchorSample_ + counted_;
    counted_ += samples;

    if (!writer_ && !held_.empty() && !OpenHeld())
        return false;
    if (!writer_ || !fileAudio_ || !(*fileAudio_ == format))
        return true;
    const int64_t inFile = firstSample - originMs_ * rate / 1000;
    if (inFile < 0)
        return true;  // before the file's first picture
    if (!writer_->WriteAudio(data, size, inFile))
        return Failed(writer_->Error());
    return true;
}

bool ContainerRecorder::Break() {
    if (!error_.empty())
        return false;
    return CloseFile();
}

bool ContainerRecorder::Flush() {
    if (!error_.empty())
        return false;
    if (writer_ && !writer_->Flush())
        return Failed(writer_->Error());
    return true;
}

bool ContainerRecorder::Finish() {
    if (!error_.empty()) {
        if (writer_)
            writer_->Close();
        writer_.reset();
        return false;
    }
    // Frames still waiting for an audio format that never came go into a file without audio.
    if (!held_.empty() && !OpenHeld())
        return false;
    return CloseFile();
}

}  // namespace tessarine::tool
