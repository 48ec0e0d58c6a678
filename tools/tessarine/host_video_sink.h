#pragma once

// The video sink of one input: takes the driver's frames, writes them to the input's file (an
// elementary stream) or hands them to the input's container recorder, and counts them. Called on
// driver threads; every method is thread-safe.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "container_recorder.h"
#include "frame_writer.h"
#include "hostkit/audio_sink.h"
#include "hostkit/video_sink.h"
#include "tessarine/host_sinks.h"
#include "tessarine/types.h"

namespace tessarine::tool {

namespace ip = velmora::ipcapture;

struct InputCounters {
    uint64_t frames = 0;      // frames written
    uint64_t bytes = 0;       // frame bytes written
    uint64_t keyFrames = 0;   // of the frames written
    uint64_t skipped = 0;     // delivered before the first key frame; not written
    uint64_t rejected = 0;    // empty, or of a codec that does not fit the file
    uint64_t signalLost = 0;  // VideoSignalLost calls
    uint32_t width = 0;       // of the last frame written
    uint32_t height = 0;
    uint32_t codec = 0;
    bool writeFailed = false;
    std::string error;  // why the file could not be written, or the last rejected frame's fault
    std::chrono::steady_clock::time_point firstFrame{};
    std::chrono::steady_clock::time_point lastFrame{};
    int64_t firstCaptureMs = 0;  // of the first frame written (ms since 1970)
    int64_t recordedMs = 0;      // a container recording: the length of its pictures
    bool complete = false;       // a container recording with a duration has reached its end
    uint64_t audioInFiles = 0;   // a container recording: the audio frames in its files
    // What the files hold: the video frames, their key frames and (a container) the audio bytes.
    uint64_t framesInFiles = 0;
    uint64_t keyFramesInFiles = 0;
    uint64_t audioBytesInFiles = 0;
};

// The video codes of frames a file of that format takes, and whether a code is a key frame.
bool CodecFitsFormat(uint32_t codec, FileFormat format);
bool IsKeyFrameCodec(uint32_t codec);
// "H264", "I264", ... or the code in hex when it is not printable.
std::string CodecName(uint32_t codec);
// A capture time as milliseconds since 1970 (UTC).
int64_t UnixMilliseconds(const SYSTEMTIME& time);

class HostVideoSink : public hostkit::CVideoSink {
  public:
    HostVideoSink(uint32_t channelIndex, std::unique_ptr<FrameWriter> writer);
    // Frames of any video codec go to the recorder's containers.
    HostVideoSink(uint32_t channelIndex, std::unique_ptr<ContainerRecorder> recorder);

    InputCounters Counters() const;
    // The elementary stream's file; empty for a container recording.
    const std::string& Path() const { return m_path; }
    FileFormat Format() const { return m_format; }
    // Every file written so far: the elementary stream, or each container segment.
    std::vector<std::string> Files() const;
    // Why the audio is missing from the containers, when it is.
    std::string AudioNote() const;
    // One audio frame of this input, for the recorder (ignored for an elementary stream).
    bool DeliverAudio(const hostkit::AudioFrameCopy& frame);
    // Pushes buffered bytes to the file.
    void Flush();
    // Ends the file; later frames are refused. False with the reason in the counters' error when the
    // file could not be completed.
    bool Finish();

    bool DeliverVideoFrame(ip::IVideoFrame* frame) override;
    void VideoSignalLost() override;

  private:
    const std::string m_path;
    const FileFormat m_format;
    mutable std::mutex m_mutex;
    std::unique_ptr<FrameWriter> m_writer;
    std::unique_ptr<ContainerRecorder> m_recorder;
    bool m_finished = false;
    InputCounters m_counters;
};

}  // namespace tessarine::tool
