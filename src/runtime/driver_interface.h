#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "runtime/debug_message.h"
#include "tessarine/open_parameters.h"

namespace velmora {

namespace ipcapture {
class IFrameAllocator;
}

// The device record, copied by value into every object that talks to the device.
struct DEVICE_INFO {
    virtual ~DEVICE_INFO() = default;

    uint32_t connectionTimeout = 5000;  // ms
    uint32_t dataTimeout = 5000;        // ms
    std::string host;
    uint16_t port = 80;
    std::string user;
    std::string password;
    std::string model;
};

// Stream parameters a video channel is started with.
struct CHANNEL_PARAMS {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frameInterval = 0;  // ms between frames
    uint32_t streamPurpose = 0;  // 0 recording, 1 live view, 2 remote view
    uint32_t reserved = 0;       // always 0
    uint32_t quality = 0;        // 0 (lowest) to 100 (highest)
};

// Value returned by GetParameterInt for a missing or non-numeric host parameter.
inline constexpr int32_t kParameterNotSet = INT32_MIN;

// The host parameters by number are in tessarine/open_parameters.h (velmora::ipcapture).

// The driver object's internal interface, handed to every object it creates.
class IDriver : public IDebugMessage {
  public:
    virtual std::string GetDriverName() = 0;
    virtual std::string GetHostDirectory() = 0;
    virtual DEVICE_INFO GetDeviceInfo() = 0;
    virtual std::pair<uint32_t, uint32_t> GetDeviceValues() = 0;  // input count, output count
    virtual ipcapture::IFrameAllocator* GetFrameAllocator() = 0;
    virtual uint32_t GetOptionFlag() = 0;
    virtual uint32_t GetStreamType() = 0;  // 1 MJPEG, 2 MPEG-4, 3 H.264
    virtual uint32_t GetChannelCount() = 0;
    virtual std::string GetParameter(uint32_t key) = 0;
    virtual int32_t GetParameterInt(uint32_t key) = 0;
    virtual CHANNEL_PARAMS GetChannelParams(uint32_t channelIndex) = 0;
};

}  // namespace velmora
