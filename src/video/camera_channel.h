#pragma once

#include <cstdint>

#include "runtime/driver_interface.h"
#include "tessarine/video_capture.h"

namespace velmora {

// Channel states; the video capture object hands them to the host as they are.
enum : uint32_t {
    kChannelRunning = ipcapture::kVideoStateRunning,
    kChannelSignalLost = ipcapture::kVideoStateSignalLost,
    kChannelStopped = ipcapture::kVideoStateStopped,
};

// What the video capture object sees of a video channel.
class ICameraChannel {
  public:
    virtual ~ICameraChannel() = default;
    virtual bool Start(const CHANNEL_PARAMS& parameters) = 0;
    virtual void Stop() = 0;
    // `change` points to width, height and frame interval.
    virtual bool SetVideoParams(const uint32_t* change) = 0;
    virtual uint32_t GetState() = 0;
    virtual void SetState(uint32_t state) = 0;
    virtual CHANNEL_PARAMS GetParams() = 0;
};

}  // namespace velmora
