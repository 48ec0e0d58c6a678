#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "runtime/debug_message.h"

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

// Numbers of the host parameters: the recorder hands them to Open (its device probe wrote them
// earlier, under the same numbers) and IDriver::GetParameter / GetParameterInt read them back.
// A parameter not given reads as "" or kParameterNotSet.

// Integer, required by Open; non-zero sets the option flag.
inline constexpr uint32_t kOptionFlagParameter = 1;
// 1 NTSC, 0 PAL.
inline constexpr uint32_t kVideoStandardParameter = 2;
// Integer; 0 or not given means 554.
inline constexpr uint32_t kRtspPortParameter = 3;
// Integer: the number of PTZ preset slots.
inline constexpr uint32_t kPresetCountParameter = 4;
// Eight characters, each "1" or clear: PTZ present, presence known, capability flags 1 to 5.
inline constexpr uint32_t kPtzCapabilityParameter = 5;
// Integer: 1 numeric width and height, 2 named sizes.
inline constexpr uint32_t kResolutionStyleParameter = 6;
// Integer; non-zero selects MJPEG over HTTP instead of MJPEG over RTSP.
inline constexpr uint32_t kMjpegOverHttpParameter = 7;
// "1" asks for fields converted to frames.
inline constexpr uint32_t kFieldToFrameParameter = 8;
// "1" marks a device of the older parameter set.
inline constexpr uint32_t kOlderParameterSetParameter = 9;
// Integers: the device speeds for host speeds 1 and 16, of pan and tilt, then of zoom.
inline constexpr uint32_t kPanTiltMinSpeedParameter = 10;
inline constexpr uint32_t kPanTiltMaxSpeedParameter = 11;
inline constexpr uint32_t kZoomMinSpeedParameter = 12;
inline constexpr uint32_t kZoomMaxSpeedParameter = 13;
// "count;HTTP paths;RTSP names" of every video input.
inline constexpr uint32_t kRtspAccessNamesParameter = 14;
// Integer, the PTZ type: 0 continuous (velocity) requests, 1 step requests.
inline constexpr uint32_t kPtzCommandStyleParameter = 15;
// Text, the PTZ subtype: containing "XY" scales vx and vy, containing "S" scales vs.
inline constexpr uint32_t kPtzScaledSpeedsParameter = 16;
// The accepted audio input and output codecs, e.g. "aac4,g711,g726".
inline constexpr uint32_t kAudioInputCodecsParameter = 17;
inline constexpr uint32_t kAudioOutputCodecsParameter = 18;
// Audio input and output capabilities ("Count=n; IsStereo=0|1"): read straight from the open
// parameters at Open, never kept with the others.
inline constexpr uint32_t kAudioInputCapabilityParameter = 101;
inline constexpr uint32_t kAudioOutputCapabilityParameter = 102;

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
