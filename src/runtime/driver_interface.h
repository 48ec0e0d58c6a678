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
// Texts unless said otherwise; a parameter not given reads as "" or kParameterNotSet.
inline constexpr uint32_t kOptionFlagParameter = 1;       // integer, required by Open; non-zero sets the option flag
inline constexpr uint32_t kVideoStandardParameter = 2;    // 1 NTSC, 0 PAL
inline constexpr uint32_t kRtspPortParameter = 3;         // integer; 0 or not given: 554
inline constexpr uint32_t kPresetCountParameter = 4;      // integer: number of PTZ preset slots
inline constexpr uint32_t kPtzCapabilityParameter = 5;    // eight '1'/other characters: PTZ present, known, flags 1-5
inline constexpr uint32_t kResolutionStyleParameter = 6;  // integer: 1 numeric width and height, 2 named sizes
inline constexpr uint32_t kMjpegOverHttpParameter = 7;    // integer; non-zero: MJPEG over HTTP instead of RTSP
inline constexpr uint32_t kFieldToFrameParameter = 8;     // "1": deliver fields converted to frames
inline constexpr uint32_t kOlderParameterSetParameter = 9;  // "1": a device of the older parameter set
inline constexpr uint32_t kPanTiltMinSpeedParameter = 10;   // integer: device pan/tilt speed for host speed 1
inline constexpr uint32_t kPanTiltMaxSpeedParameter = 11;   // integer: device pan/tilt speed for host speed 16
inline constexpr uint32_t kZoomMinSpeedParameter = 12;      // integer: device zoom speed for host speed 1
inline constexpr uint32_t kZoomMaxSpeedParameter = 13;      // integer: device zoom speed for host speed 16
inline constexpr uint32_t kRtspAccessNamesParameter = 14;   // "count;HTTP paths;RTSP names" of every input
inline constexpr uint32_t kPtzCommandStyleParameter = 15;   // integer (the PTZ type): 0 continuous, 1 step requests
inline constexpr uint32_t kPtzScaledSpeedsParameter = 16;   // text (the PTZ subtype): "XY" scales vx/vy, "S" vs
inline constexpr uint32_t kAudioInputCodecsParameter = 17;   // accepted audio input codecs, "aac4,g711,g726"
inline constexpr uint32_t kAudioOutputCodecsParameter = 18;  // accepted audio output codecs, same form
// Read straight from the open parameters at Open and never kept with the others.
inline constexpr uint32_t kAudioInputCapabilityParameter = 101;   // "Count=n; IsStereo=0|1"
inline constexpr uint32_t kAudioOutputCapabilityParameter = 102;  // the same for audio output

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
