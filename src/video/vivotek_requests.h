#pragma once

// The Vivotek CGI requests of the RTSP codec channels, built from what a channel knows: its index,
// the device stream, its stream parameters, the host parameters and the driver settings. Nothing
// here talks to the device or reads a file; the channels gather the inputs and send the text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtsp/rtsp_client.h"
#include "runtime/driver_interface.h"
#include "settings/driver_settings.h"

namespace velmora {

// The codec a channel asks the device for.
enum class VivotekCodec : uint32_t { kH264, kMpeg4, kMjpeg };

// Everything a codec channel's requests depend on besides the stream index.
struct VivotekStreamSetup {
    uint32_t channelIndex = 0;
    CHANNEL_PARAMS params;
    int32_t resolutionStyle = kParameterNotSet;  // ipcapture::kResolutionStyleParameter as an integer
    bool fieldToFrame = false;                   // ipcapture::kFieldToFrameParameter is exactly "1"
    VideoChannelSettings settings;               // the channel's rate control (H.264 and MPEG-4 only)
    bool disableRtspLogin = false;               // DeviceSettings::disableRtspLogin
};

namespace VivotekCgi {

// The device's name of a codec in its parameter names: h264, mpeg4 or mjpeg.
const char* CodecName(VivotekCodec codec);

// "&videoin_c<c>_s<s>_resolution=" with "<width>x<height>" (style 1) or the named size (style 2;
// nothing after "=" for pictures wider than D1); empty for any other style.
std::string ResolutionParam(const VivotekStreamSetup& setup, uint32_t streamIndex);

// The full configuration request for one device stream; empty when the stream cannot be configured
// (no resolution parameter). It leaves the device's RTSP login alone unless `disableRtspLogin`.
std::string ConfigureRequest(VivotekCodec codec, const VivotekStreamSetup& setup, uint32_t streamIndex);

// The request for a new resolution and/or frame rate of the running stream; empty when the
// resolution changed and cannot be expressed. MPEG-4 leaves the frame rate out without a frame interval.
std::string ChangeRequest(VivotekCodec codec, const VivotekStreamSetup& setup, uint32_t streamIndex,
                          bool resolutionChanged, bool frameRateChanged);

// The older parameter set of MPEG-4 video servers: `current` is the reply to
// "/cgi-bin/admin/getparam.cgi?video" without quotes and blanks. The setparam request for the items
// that differ from what `params` wants; empty when none differs.
std::string OlderMpeg4Request(std::string_view current, const CHANNEL_PARAMS& params);

// MJPEG over HTTP on the first stream of the channel: codec, field-to-frame, resolution, frame rate
// (left out without a frame interval), quant and qvalue. Empty when the resolution cannot be
// expressed in the device's style; the rate control settings are not used.
std::string MjpegHttpConfigureRequest(const VivotekStreamSetup& setup);

// The picture size code of the older parameter set: 1 QCIF, 2 CIF, 3 4CIF, 6 2CIF; 1 for others.
uint32_t OlderPictureSize(const CHANNEL_PARAMS& params);

// The older parameter set of MJPEG video servers: `current` as for OlderMpeg4Request, the keys
// "video.<name>.<channel>". The setparam request for what differs; empty when nothing does.
std::string OlderMjpegRequest(std::string_view current, uint32_t channelIndex, const CHANNEL_PARAMS& params);

// "/cgi-bin/admin/setparam.cgi?" followed by the items joined with "&".
std::string SetParamRequest(const std::vector<std::string>& items);

// The RTSP port (ipcapture::kRtspPortParameter as an integer, its low 16 bits; 0 or not set: 554) and the
// path of the stream from the access names (ipcapture::kRtspAccessNamesParameter); a stream without a name
// keeps the path `parameters` has.
void FillRtspLocation(int32_t rtspPort, const std::string& accessNames, uint32_t channelIndex,
                      uint32_t streamIndex, RTSP_PARAMS& parameters);

}  // namespace VivotekCgi
}  // namespace velmora
