#pragma once

// The GStreamer description of what one RTSP stream serves: a live test picture encoded and packed by
// GStreamer's encoders and payloaders (pay0 video, pay1 audio), as the RTSP server's media factory
// expects it.

#include <string>

#include "camsim/device.h"

namespace tessarine::camsim {

// A gst-launch description (without the surrounding brackets); the video encoder is named "venc".
std::string MediaDescription(const StreamMedia& media);

}  // namespace tessarine::camsim
