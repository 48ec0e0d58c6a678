#pragma once

// The recording of one input into container files: the time line, the segments and their names.
//
// Video is timed by the capture time the driver set on each frame; a file starts at a key frame
// and at time 0. Audio is timed by the capture time the driver set on its frames, on the same
// clock: a steady stream's frames follow each other by their sample count, and the count moves to
// the capture time when that is more than kAudioCaptureJitterMs away (the driver's times moved).
// A frame without a capture time is timed by its samples, counted from the first audio frame's
// arrival (the arrival less the frame's own length, on the wall clock the capture times use); when
// arrivals drift more than a second from the count (the audio stream was interrupted), the count
// starts again from the arrival; smaller drift (the camera's audio clock against the computer's)
// moves the count by the least lateness of the last frames once that passes kAudioDriftMs, which
// leaves a short gap or cuts a few samples.
//
// Audio frames wait until the video has reached their time (at most kAudioAheadMs), so that a
// frame goes into the file whose pictures it belongs with: a frame belongs to the file its middle
// sample falls in. At a segment join the finished file stays open for the audio of its last
// moments that comes after the next file's first picture (until an audio frame of the new file
// comes, or kAudioWaitMs of video later); no frame is lost at a join.
//
// A new file starts
//   - at the first key frame past `segmentMs` of the file's video, when that is set;
//   - at the next key frame when the capture time jumps back or forward by more than the
//     recorder tolerates, when the picture size or codec changes, and after `Break()` (the
//     stream was interrupted): time never goes backwards within a file, and a gap is not
//     stretched over.
// Capture times come in whole milliseconds, with the jitter of the network and of the driver's
// clock conversion: a time within kJitterMs of where the stream's usual frame interval puts it is
// moved there, so that a steady stream has steady times in the file (and players see its rate).
//
// Pictures are never closer in a file than the stream's frame rate allows: after a stall the
// driver's times run ahead and fall back, pictures a little closer together than the rate for a
// while, and players that put the pictures on the rate's grid would find two on one point. So a
// picture that comes too soon is put one frame interval after the one before, and the file's time
// line owes the difference; a later gap wider than the interval (the next stall, a lost frame)
// pays it back. The sound is placed on the same time line: a capture time between two pictures'
// maps to the same place between them in the file, so the sound stays with its picture; a frame
// that maps within kAudioPlaceMs of the end of the one before follows it without a gap.
//
// Files are named by the input and the capture time of their first frame, in UTC:
// "input0-20261218T103000Z.mkv" (a second file that would start in the same second gets "-2").
//
// A file opens once kRateWaitMs of video is in (kept in memory), so that its header can name the
// stream's usual frame rate; later segments of the same stream know it already.
//
// With audio wanted, the first file, and the first after the stream broke off, waits for an audio
// frame (up to kAudioWaitMs of video, kept in memory) so that it opens with both tracks when the
// sound comes back with the picture; an audio format that arrives later, or changes, goes into
// the next file.
//
// With a duration, the recording ends `durationMs` after its first picture: later pictures and
// sound are left out, and Complete() says when both have reached the end.
//
// Not thread-safe: the owner serialises calls.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "container_writer.h"

namespace tessarine::tool {

struct RecordingOptions {
    std::string folder = ".";
    std::string inputName = "input0";
    ContainerFormat format = ContainerFormat::Matroska;
    int64_t segmentMs = 0;  // 0: no limit
    bool overwrite = false;
    bool audio = false;
    int64_t durationMs = 0;  // 0: no limit
};

// "20261218T103000Z" for a time in milliseconds since 1970 (UTC).
std::string UtcStamp(int64_t unixMs);

class ContainerRecorder {
  public:
    static constexpr int64_t kBackwardToleranceMs = 200;
    static constexpr int64_t kMaxGapMs = 5000;
    static constexpr int64_t kAudioWaitMs = 2000;
    static constexpr int64_t kAudioResyncMs = 1000;
    static constexpr int64_t kJitterMs = 4;
    static constexpr int64_t kRateWaitMs = 1000;
    static constexpr int64_t kAudioDriftMs = 40;
    static constexpr size_t kDriftFrames = 8;
    static constexpr int64_t kAudioCaptureJitterMs = 3;
    static constexpr int64_t kAudioPlaceMs = 10;
    static constexpr int64_t kAudioAheadMs = 1000;

    explicit ContainerRecorder(RecordingOptions options);
    ~ContainerRecorder();
    ContainerRecorder(const ContainerRecorder&) = delete;
    ContainerRecorder& operator=(const ContainerRecorder&) = delete;

    // One video frame with its capture time (milliseconds since 1970, UTC). False when a file
    // could not be created or written: `Error()` says why, and every later call fails.
    bool Video(const uint8_t* data, size_t size, uint32_t fourcc, uint32_t width, uint32_t height,
               int64_t captureMs);
    // One audio frame, the capture time of its first sample when the driver set one, and the time
    // it arrived (same clock as the capture times).
    bool Audio(const uint8_t* data, size_t size, const AudioTrack& format, std::optional<int64_t> captureMs,
               int64_t arrivalMs);
    // The stream was interrupted: the open file is closed, the next key frame opens a new one.
    bool Break();
    // Pushes the open file's last completed frames to the disk.
    bool Flush();
    // Closes the open file.
    bool Finish();

    // With a duration: the video has reached the end, and so has the audio when it is recorded
    // and came at all.
    bool Complete() const;
    // Audio frames in the files so far.
    uint64_t AudioFramesInFiles() const { return InFiles(&ContainerWriter::AudioFrames, m_audioClosed); }
    // What the files hold: exact once the files are closed (an open file holds its last picture
    // back until the next one or its end).
    uint64_t VideoFramesInFiles() const { return InFiles(&ContainerWriter::VideoFrames, m_videoClosed); }
    uint64_t KeyFramesInFiles() const { return InFiles(&ContainerWriter::KeyFrames, m_keyClosed); }
    uint64_t AudioBytesInFiles() const { return InFiles(&ContainerWriter::AudioBytes, m_audioBytesClosed); }
    // The length of the pictures in the files, summed over the files, in milliseconds.
    int64_t RecordedMs() const { return m_recordedMs + (m_writer ? FileLengthMs() : 0); }

    // Every file created, in order.
    const std::vector<std::string>& Files() const { return m_files; }
    uint64_t SkippedFrames() const { return m_skipped; }  // not written: before a key frame
    uint64_t PastEndFrames() const { return m_pastEnd; }  // not written: after the duration
    const std::string& Error() const { return m_error; }
    // Why the audio is missing from the files, when it is ("G.711 audio does not fit ...").
    const std::string& AudioNote() const { return m_audioNote; }

  private:
    struct HeldFrame {
        std::vector<uint8_t> data;
        bool key;
        int64_t captureMs;
    };
    struct HeldAudio {
        std::vector<uint8_t> data;
        AudioTrack format;
        int64_t firstSample;    // on the wall clock, in samples
        int64_t captureSample;  // its capture time as the driver gave it (else firstSample)
    };
    // How the capture times of one file map to its time line.
    struct TimeLine {
        std::deque<std::pair<int64_t, int64_t>> pictures;  // the last pictures' capture and file times
        int64_t owedMs = 0;                                // how far the file's time is ahead
        int64_t lastMs = -1;                               // the last picture's file time
        int64_t nextSample = -1;                           // where the audio written so far ends
        // The file time of a picture at `fileMs` after the file's first one by its capture time,
        // on a tick of its own of the file's frame rate `rateNum`/`rateDen` (0: unknown).
        int64_t Picture(int64_t captureMs, int64_t fileMs, uint32_t rateNum, uint32_t rateDen);
        // The file time of the capture time `captureMs` (fractional), between the pictures'.
        double At(double captureMs, int64_t originMs) const;
    };
    // A file and what its audio is written against.
    struct File {
        std::unique_ptr<ContainerWriter> writer;
        std::optional<AudioTrack> audio;
        int64_t originMs = 0;
        TimeLine line;
    };
    bool Open(const HeldFrame& first);
    int64_t FileLengthMs() const;
    bool WriteFrame(const uint8_t* data, size_t size, bool key, int64_t captureMs);
    int64_t Steady(int64_t fileMs);
    bool CloseFile();
    bool OpenHeld();
    bool WaitingForRate() const;
    bool WriteAudio(ContainerWriter& writer, const std::optional<AudioTrack>& track, int64_t originMs,
                    TimeLine& line, const HeldAudio& frame);
    // Writes the waiting audio the video has reached (all of it with `all`) into the open file,
    // the frames that belong before `untilMs` into the ending one.
    bool WritePendingAudio(bool all);
    bool CloseEnding();
    bool Failed(const std::string& error);
    // A figure of the closed files and of the ones still open.
    uint64_t InFiles(uint64_t (ContainerWriter::*figure)() const, uint64_t closed) const {
        return closed + (m_writer ? (*m_writer.*figure)() : 0) +
               (m_ending.writer ? (*m_ending.writer.*figure)() : 0);
    }
    // Adds a closed file's figures.
    void CountClosed(const ContainerWriter& writer);

    RecordingOptions m_options;
    std::unique_ptr<ContainerWriter> m_writer;
    File m_ending;                          // the file before a segment join, open for its last audio
    int64_t m_endingUntilMs = 0;            // where it ends: the next file's first picture
    VideoTrack m_video;                     // of the open file, or of the frames held for the next one
    std::optional<AudioTrack> m_fileAudio;  // the open file's audio track
    int64_t m_originMs = 0;                 // capture time of the open file's first frame
    int64_t m_lastCaptureMs = 0;
    // The open file's last time as given and as written, and the last frame intervals.
    int64_t m_lastGivenMs = -1;
    int64_t m_lastWrittenMs = -1;
    std::vector<int64_t> m_intervals;
    size_t m_nextInterval = 0;
    TimeLine m_line;                        // of the open file
    std::vector<HeldFrame> m_held;          // waiting for the audio format or the frame rate
    double m_frameIntervalMs = 0;           // the stream's usual frame interval; 0 not known yet
    std::vector<HeldAudio> m_pendingAudio;  // waiting for the video to reach it
    bool m_audioSinceBreak = false;         // an audio frame came since the stream last broke off
    int64_t m_endMs = -1;                   // with a duration: where the recording ends
    bool m_videoEnded = false;
    bool m_audioEnded = false;
    int64_t m_recordedMs = 0;    // of the files closed
    uint64_t m_audioClosed = 0;  // audio frames in the files closed
    uint64_t m_videoClosed = 0;  // and the video frames, key frames and audio bytes
    uint64_t m_keyClosed = 0;
    uint64_t m_audioBytesClosed = 0;

    std::optional<AudioTrack> m_audio;  // the format of the audio stream
    int64_t m_anchorSample = 0;         // wall-clock time of the counted audio's first sample, in samples
    int64_t m_counted = 0;              // samples since then
    std::vector<int64_t> m_lateness;    // of the last frames' arrivals after their count, in samples

    std::vector<std::string> m_files;
    std::set<std::string> m_stems;
    uint64_t m_skipped = 0;
    uint64_t m_pastEnd = 0;
    std::string m_error;
    std::string m_audioNote;
};

}  // namespace tessarine::tool
