#pragma once

// JPEG pictures for the HTTP paths of a simulated device, encoded by GStreamer's jpegenc from its
// test picture source: one picture for a snapshot, or a live sequence at the stream's frame rate.

#include <string>

#include "camsim/device.h"

typedef struct _GstElement GstElement;

namespace tessarine::camsim {

// Makes sure GStreamer is initialised (once per process).
void EnsureGstreamer();

class JpegSource {
  public:
    // One picture of the media's size and quality; empty on failure.
    static std::string Snapshot(const StreamMedia& media);

    explicit JpegSource(const StreamMedia& media);
    ~JpegSource();
    JpegSource(const JpegSource&) = delete;
    JpegSource& operator=(const JpegSource&) = delete;

    bool Start();
    // The next picture of the live sequence; false when none came within the time-out.
    bool Next(std::string& jpeg, unsigned timeoutMs);

  private:
    StreamMedia media_;
    GstElement* pipeline_ = nullptr;
    GstElement* sink_ = nullptr;
};

}  // namespace tessarine::camsim
