#pragma once

// What the host tells the driver about a device when it opens it. All three objects are
// implemented by the host and stay valid during IIPCaptureDriver::Open; the driver copies
// every text it keeps.

#include <cstdint>

namespace velmora::ipcapture {

// The numbered host parameters: texts that IOpenParameters::GetParameter gives the driver at Open.
// The capability query writes its result parameters under the same numbers, so a host that
// queried a device passes them back as they came. The driver reads 1, 2, 3, ... up to the first
// number without one (null), so a gap hides every parameter after it; 101 and 102 it asks for
// by number. A parameter not given, or given as "(none)", counts as not set.
// Each: meaning, values, and what the driver does when it is not set.
// integer, required: Open fails without it (the query writes its video standard, 1 NTSC, 0 PAL)
inline constexpr uint32_t kOptionFlagParameter = 1;
// the camera's video standard, 1 NTSC, 0 PAL; written by the query, read by no driver part
inline constexpr uint32_t kVideoStandardParameter = 2;
// RTSP port, an integer; not set or 0: 554
inline constexpr uint32_t kRtspPortParameter = 3;
// number of PTZ preset slots, an integer; not set or not positive: no presets
inline constexpr uint32_t kPresetCountParameter = 4;
// PTZ flags, eight "0"/"1": the 1st "1" when PTZ is present, the 3rd to 7th its functions; not set: no PTZ
inline constexpr uint32_t kPtzCapabilityParameter = 5;
// how the device names picture sizes: 1 numeric WxH, 2 named (CIF, D1...); not set: no video
inline constexpr uint32_t kResolutionStyleParameter = 6;
// for stream type MJPEG, a non-zero integer selects MJPEG over HTTP; not set: MJPEG over RTSP
inline constexpr uint32_t kMjpegOverHttpParameter = 7;
// exactly "1": the device converts fields to frames; not set: no conversion asked for
inline constexpr uint32_t kFieldToFrameParameter = 8;
// exactly "1": a device of the older parameter set (VS2403, IP7135, IP7131); not set: current firmware
inline constexpr uint32_t kOlderParameterSetParameter = 9;
// device pan and tilt speed for host speed 1, an integer; not set: the settings file's PTZ capability
inline constexpr uint32_t kPanTiltMinSpeedParameter = 10;
// device pan and tilt speed for host speed 16; not set: the settings file's PTZ capability
inline constexpr uint32_t kPanTiltMaxSpeedParameter = 11;
// device zoom speed for host speed 1; not set: the settings file's PTZ capability
inline constexpr uint32_t kZoomMinSpeedParameter = 12;
// device zoom speed for host speed 16; not set: the settings file's PTZ capability
inline constexpr uint32_t kZoomMaxSpeedParameter = 13;
// stream paths "count;HTTP;RTSP", inputs split by ",", streams by "!"; not set: no stream path
inline constexpr uint32_t kRtspAccessNamesParameter = 14;
// PTZ type: 0 continuous (velocity) requests, 1 step requests; not set: no motion requests
inline constexpr uint32_t kPtzCommandStyleParameter = 15;
// PTZ subtype text: "XY" in it scales pan and tilt speeds, "S" the speed value; not set: speeds 1
inline constexpr uint32_t kPtzSubtypeParameter = 16;
// audio input codecs the host accepts, such as "aac4,g711,g726"; not set: G.711 mu-law
inline constexpr uint32_t kAudioInputCodecsParameter = 17;
// audio output codecs the host accepts; written by the query, read by no driver part
inline constexpr uint32_t kAudioOutputCodecsParameter = 18;
// audio inputs, "Count=N; IsStereo=0|1"; not set: no audio capture object
inline constexpr uint32_t kAudioInputCapabilityParameter = 101;
// audio outputs, "Count=N; IsStereo=0|1"; not set: no audio output object
inline constexpr uint32_t kAudioOutputCapabilityParameter = 102;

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
