#pragma once

// Readers of the optional settings file "<driver name>.xml" beside the host executable. Each reader
// opens the file, reads its values and closes it again; nothing is cached. A missing or unreadable
// file gives the defaults.

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/driver_interface.h"

namespace velmora {

enum : uint32_t {
    kStreamingUnicast = 0,
    kStreamingMulticastPrimary = 1,
    kStreamingMulticast = 2,
};

enum : uint32_t { kQualityModeVBR = 0, kQualityModeCBR = 1, kQualityModeAuto = 2 };
enum : uint32_t { kVideoModeFrameRate = 0, kVideoModeQuality = 1, kVideoModeAuto = 2 };
enum : uint32_t { kRtpOverUdp = 0, kRtpOverRtsp = 2 };

struct VideoChannelSettings {
    uint32_t qualityMode = kQualityModeVBR;
    uint32_t minBitrate = 10;
    uint32_t maxBitrate = 8000000;
    uint32_t videoMode = kVideoModeFrameRate;
};

struct PTZCapability {
    uint32_t type = 0;
    std::string subtype;
    uint32_t minMove = 1;
    uint32_t maxMove = 7;
    uint32_t minZoom = 1;
    uint32_t maxZoom = 6;
    std::string device;  // model text that selects this entry
};

struct DeviceSettings {
    uint32_t rtpTransportMode = kRtpOverUdp;
    uint32_t rtpBlockSize = 0;  // "Blocksize" of the RTSP requests; 0 when not set
    // Each stream configuration turns the device's RTSP login off ("network_rtsp_authmode=disable"),
    // for a device whose login the driver cannot pass. Off unless "RTSPAuthMode" says "disable".
    bool disableRtspLogin = false;
    PTZCapability defaultCapability;
    std::vector<PTZCapability> modelCapabilities;
};

struct AudioCodecSettings {
    std::string inputCodec = "aac4";
    std::string outputCodec = "aac4";
};

namespace Utils {

// Path of the settings file: the host directory, the driver name and ".xml"; empty for an empty name.
std::string SettingsFilePath(const std::string& driverName);
// A number as the file writes it: decimal digits only, else 0.
uint32_t ParseSettingsNumber(const std::string& text);

uint32_t ReadStreamingMode(const std::string& driverName);
VideoChannelSettings ReadVideoChannelSettings(const std::string& driverName, const DEVICE_INFO& device,
                                              uint32_t channelIndex);
DeviceSettings ReadDeviceSettings(const std::string& driverName, const DEVICE_INFO& device);
AudioCodecSettings ReadAudioCodecSettings(const std::string& driverName, const DEVICE_INFO& device);

}  // namespace Utils

}  // namespace velmora
