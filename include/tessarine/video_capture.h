#pragma once

// Starting and stopping the video of each input of a device.

#include <cstdint>

#include "tessarine/host_sinks.h"
#include "tessarine/stream_settings.h"

namespace velmora::ipcapture {

// Video channel states of GetChannelState.
enum : uint32_t {
    kVideoStateRunning = 0,
    kVideoStateSignalLost = 2,
    kVideoStateStopped = 3,
};

// From IIPCaptureDriver::GetVideoCapture; owned by the driver object.
class IIPVideoCapture {
  public:
    virtual ~IIPVideoCapture() = default;    // slot 0
    virtual uint32_t GetChannelCount() = 0;  // slot 1: video inputs
    // slot 2: (re)starts one input; frames go to hostSink until StopChannel
    virtual bool StartChannel(uint32_t channelIndex, IVideoSink* hostSink,
                              IStreamSettings* streamSettings) = 0;
    virtual bool StopChannel(uint32_t channelIndex) = 0;  // slot 3: false when nothing ran
    // slot 4: new picture size and frame interval (ms) for a running input
    virtual bool SetChannelVideoParams(uint32_t channelIndex, IPictureSize* pictureSize,
                                       uint32_t frameInterval) = 0;
    virtual uint32_t GetVideoFeatures() = 0;  // slot 5: 0 from this driver
    // slot 6: state is kVideoState...; value and text (textSize bytes, may be null) carry extra
    // detail, none from this driver
    virtual bool GetChannelState(uint32_t channelIndex, uint32_t* state, uint32_t* value, char* text,
                                 uint32_t textSize) = 0;
    virtual bool SetChannelOption(uint32_t channelIndex, uint32_t option, uint32_t value) = 0;   // slot 7
    virtual bool GetChannelOption(uint32_t channelIndex, uint32_t option, uint32_t* value) = 0;  // slot 8
};

class IIPVideoCaptureEx : public IIPVideoCapture {
  public:
    virtual bool RequestKeyFrame(uint32_t channelIndex) = 0;  // slot 9: false from this driver
    virtual bool RequestSnapshot(uint32_t channelIndex) = 0;  // slot 10: false from this driver
};

}  // namespace velmora::ipcapture
