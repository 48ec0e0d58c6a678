#pragma once

// What the host tells the driver about a device when it opens it. All three objects are
// implemented by the host and stay valid during IIPCaptureDriver::Open; the driver copies
// every text it keeps.

#include <cstdint>

namespace velmora::ipcapture {

// The device as the host's configuration describes it.
class IDeviceDescription {
  public:
    virtual ~IDeviceDescription() = default;  // slot 0
    virtual const char* GetVendorName() = 0;  // slot 1: vendor as the host shows it
    virtual const char* GetModelName() = 0;   // slot 2: model name
    virtual uint32_t GetChannelCount() = 0;   // slot 3: video inputs; more than 1 is a video server
    virtual bool HasPTZ() = 0;                // slot 4: the host has PTZ enabled for the device
    virtual uint32_t GetInputCount() = 0;     // slot 5: digital inputs
    virtual uint32_t GetOutputCount() = 0;    // slot 6: digital outputs
};

// How to reach the device.
class IConnection {
  public:
    virtual ~IConnection() = default;       // slot 0
    virtual const char* GetHost() = 0;      // slot 1: host name or IPv4 address
    virtual uint16_t GetPort() = 0;         // slot 2: HTTP port
    virtual uint32_t GetTimeout() = 0;      // slot 3: the host's connection time-out in ms
    virtual uint32_t GetStreamType() = 0;   // slot 4: kStreamTypeMJPEG, ...MPEG4, ...H264
    virtual const char* GetUser() = 0;      // slot 5: login name
    virtual const char* GetPassword() = 0;  // slot 6: login password
};

class IOpenParameters {
  public:
    virtual ~IOpenParameters() = default;                    // slot 0
    virtual IDeviceDescription* GetDeviceDescription() = 0;  // slot 1
    virtual IConnection* GetConnection() = 0;                // slot 2
    virtual uint32_t GetParameterCount() = 0;                // slot 3: parameters numbered 1 to count
    // slot 4: the numbered host parameter (numbers from 1; 101 and 102 are the audio
    // capabilities), or null when the host has none under that number.
    virtual const char* GetParameter(uint32_t index) = 0;
};

}  // namespace velmora::ipcapture
