#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rtp/rtcp_handler.h"
#include "runtime/fast_mutex.h"

namespace velmora {

// The one clock of the streams of one device input. The device stamps the sender reports of
// all its streams from one wall clock (RFC 3550 6.4.1), so an RTP time stamp of any stream maps
// through that stream's last sender report onto the device's wall clock. The video channel
// notes, frame by frame, how far its capture times are from that wall clock; the audio channel
// of the same input maps its time stamps onto the wall clock and adds the distance the video had at
// that wall-clock moment, so that sound and picture of one moment get one capture time, also while
// the video's times run ahead after a stall and fall back, and whichever stream arrives first.
// Between two frames the distance follows the video's fall-back smoothly; a jump (a late frame set
// to its arrival) applies from the frame that made it.
//
// Threads: the video channel's packet thread notes, the audio channel's packet thread maps;
// both under the clock's lock.
class CMediaClock {
  public:
    // How long a distance noted from video stays good without a newer one.
    static constexpr uint64_t kVideoNoteLifetimeMs = 5000;
    // The video frames remembered: a few seconds, more than audio comes before or after its video.
    static constexpr size_t kNotes = 128;
    // A change of the distance between two frames up to this much is the fall-back (100-ns units).
    static constexpr int64_t kSmoothChange = 100000;

    using Clock = uint64_t (*)();  // the local clock as file time
    // A sound that comes this much later than the video's distance would time it, and is of a moment
    // after the newest video frame, waits for its video: the stream stalled, and the video's times
    // of that moment will jump (100-ns units). Less is the host's or the network's jitter.
    static constexpr int64_t kLateAhead = 2500000;

    CMediaClock();
    explicit CMediaClock(Clock clock);  // tests drive the clock

    // The clock of input `input` of the device that `device` stands for (the driver object); one
    // object as long as anybody holds it.
    static std::shared_ptr<CMediaClock> ForInput(const void* device, uint32_t input);

    // A video frame with this RTP time stamp (clock rate in Hz) got this capture time (file time);
    // `report` is the video stream's last sender report.
    void NoteVideoFrame(const CSenderReport& report, uint32_t clockRate, uint32_t rtpTimestamp,
                        uint64_t captureTime);
    // The capture time, on the video's clock, of the audio with this RTP time stamp (clock rate in
    // Hz) given the audio stream's last sender report. False without a recent video frame noted,
    // and for late sound of a moment the video has not reached yet.
    bool MapAudio(const CSenderReport& report, uint32_t clockRate, uint32_t rtpTimestamp,
                  uint64_t& captureTime);
    // The video stream ended: what it noted no longer holds.
    void ForgetVideo();

    // The wall-clock time, in 100-ns units since the NTP epoch, of an RTP time stamp of a stream
    // whose last sender report is `report`. Time stamps up to 2^31 ticks either side of the
    // report's count as near it.
    static int64_t WallClockOf(const CSenderReport& report, uint32_t clockRate, uint32_t rtpTimestamp);

  private:
    struct Note {
        int64_t wallClock;  // of the frame, 100-ns units since the NTP epoch
        int64_t distance;   // capture time minus wall-clock time, 100-ns units
    };
    // The k-th note, oldest first.
    const Note& At(size_t k) const { return m_notes[(m_first + k) % kNotes]; }
    int64_t DistanceAt(int64_t wallClock) const;

    Clock m_clock;
    CFastMutex m_lock;
    Note m_notes[kNotes];  // a ring, oldest first from m_first, in wall-clock order
    size_t m_first = 0;
    size_t m_count = 0;
    uint64_t m_videoNoted = 0;  // monotonic ms
};

}  // namespace velmora
