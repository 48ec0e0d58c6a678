#include "video/vivotek_requests.h"

#include <iterator>

#include "video/base_camera_channel.h"
#include "video/vivotek_params.h"
#include "web/utils.h"

namespace velmora::VivotekCgi {

namespace {

constexpr uint16_t kDefaultRtspPort = 554;

// Rate control of the channel settings: VBR with quant and qvalue, CBR with the bit rate, or nothing.
std::string RateControlParams(const VivotekStreamSetup& setup, uint32_t streamIndex, const char* codec,
                              float qvalueMaximum, float qvalueMinimum) {
    const uint32_t c = setup.channelIndex;
    const uint32_t s = streamIndex;
    const uint32_t quality = setup.params.quality;
    if (setup.settings.qualityMode == kQualityModeVBR) {
        // For H.264 at quality 75 the limits 51 and 0.1 give quant 4 and qvalue 13: 75 scales to
        // 38.35, cut to 38, and 51.1 - 38 is cut to 13.
        const auto [quant, qvalue] = QuantAndQValue(quality, qvalueMaximum, qvalueMinimum);
        return Utils::Format(
            "&videoin_c%u_s%u_%s_ratecontrolmode=vbr&videoin_c%u_s%u_%s_quant=%d&videoin_c%u_s%u_%s_"
            "qvalue=%d",
            c, s, codec, c, s, codec, static_cast<int>(quant), c, s, codec, qvalue);
    }
    if (setup.settings.qualityMode == kQualityModeCBR) {
        const uint32_t bitrate =
            QualityToBitrate(quality, setup.settings.minBitrate, setup.settings.maxBitrate);
        return Utils::Format("&videoin_c%u_s%u_%s_ratecontrolmode=cbr&videoin_c%u_s%u_%s_bitrate=%d", c, s,
                             codec, c, s, codec, static_cast<int>(bitrate));
    }
    // Any other quality mode adds nothing, so the request leaves the device's rate control as it
    // is.
    return {};
}

std::string MaxFrameParam(const VivotekStreamSetup& setup, uint32_t streamIndex, const char* codec) {
    return Utils::Format("&videoin_c%u_s%u_%s_maxframe=%d", setup.channelIndex, streamIndex, codec,
                         static_cast<int>(FrameRateOf(setup.params.frameInterval)));
}

// Adds "key=wanted" when the device's current value of the key differs.
void AddIfChanged(std::vector<std::string>& items, std::string_view current, const std::string& key,
                  const std::string& wanted) {
    std::string piece = Utils::BuildChangedParam(current, key, "=", "\r\n", wanted);
    if (!piece.empty())
        items.push_back(std::move(piece));
}

std::string IntraPeriodParam(const VivotekStreamSetup& setup, uint32_t streamIndex, const char* codec) {
    return Utils::Format("&videoin_c%u_s%u_%s_intraperiod=1000", setup.channelIndex, streamIndex, codec);
}

}  // namespace

const char* CodecName(VivotekCodec codec) {
    // In the order of VivotekCodec.
    static constexpr const char* kNames[] = {"h264", "mpeg4", "mjpeg"};
    // A value outside the enumeration gives an empty name instead of a read past the table. The
    // table must stay in step with the enumerators.
    const auto index = static_cast<uint32_t>(codec);
    return index < std::size(kNames) ? kNames[index] : "";
}

std::string ResolutionParam(const VivotekStreamSetup& setup, uint32_t streamIndex) {
    const uint32_t c = setup.channelIndex;
    switch (setup.resolutionStyle) {
        case 1:
            return Utils::Format("&videoin_c%u_s%u_resolution=%dx%d", c, streamIndex,
                                 static_cast<int>(setup.params.width), static_cast<int>(setup.params.height));
        case 2:
            return Utils::Format("&videoin_c%u_s%u_resolution=%s", c, streamIndex,
                                 NamedResolution(setup.params.width));
        default:
            return {};
    }
}

std::string ConfigureRequest(VivotekCodec codec, const VivotekStreamSetup& setup, uint32_t streamIndex) {
    const uint32_t c = setup.channelIndex;
    const uint32_t s = streamIndex;
    const char* name = CodecName(codec);
    const std::string resolution = ResolutionParam(setup, s);
    if (resolution.empty())
        return {};
    // The driver passes the RTSP login, so it turns the login off only for a device set up to need it.
    std::string request =
        Utils::Format("/cgi-bin/admin/setparam.cgi?%svideoin_c%u_s%u_codectype=%s",
                      setup.disableRtspLogin ? "network_rtsp_authmode=disable&" : "", c, s, name);
    switch (codec) {
        case VivotekCodec::kH264:
            return request + resolution + MaxFrameParam(setup, s, name) + IntraPeriodParam(setup, s, name) +
                   RateControlParams(setup, s, name, 51, 0.1f);
        case VivotekCodec::kMpeg4:
            if (setup.fieldToFrame)
                request += Utils::Format("&videoin_c%u_s%u_field2frame=1", c, s);
            request += resolution;
            if (setup.params.frameInterval != 0)
                request += MaxFrameParam(setup, s, name);
            return request + IntraPeriodParam(setup, s, name) + RateControlParams(setup, s, name, 31, 1);
        case VivotekCodec::kMjpeg: {
            // MJPEG ignores the quality mode: quant and qvalue only.
            const auto [quant, qvalue] = QuantAndQValue(setup.params.quality, 200, 10);
            return request + resolution + MaxFrameParam(setup, s, name) +
                   Utils::Format("&videoin_c%u_s%u_mjpeg_quant=%d&videoin_c%u_s%u_mjpeg_qvalue=%d", c, s,
                                 static_cast<int>(quant), c, s, qvalue);
        }
    }
    return {};
}

std::string ChangeRequest(VivotekCodec codec, const VivotekStreamSetup& setup, uint32_t streamIndex,
                          bool resolutionChanged, bool frameRateChanged) {
    std::string request = "/cgi-bin/admin/setparam.cgi?";
    // An inexpressible resolution cancels the frame rate change too, so the caller never gets a
    // request that covers half of what changed.
    if (resolutionChanged) {
        const std::string resolution = ResolutionParam(setup, streamIndex);
        if (resolution.empty())
            return {};
        request += resolution;
    }
    // Same rule as in ConfigureRequest: for MPEG-4 an interval of 0 means no frame rate was asked
    // for.
    const bool maxFrameNeedsInterval = codec == VivotekCodec::kMpeg4;
    if (frameRateChanged && !(maxFrameNeedsInterval && setup.params.frameInterval == 0))
        request += MaxFrameParam(setup, streamIndex, CodecName(codec));
    return request;
}

// The keys carry no channel number, unlike those of OlderMjpegRequest. Comparison works on bare
// values, so quotes left in `current` could make equal values look different.
std::string OlderMpeg4Request(std::string_view current, const CHANNEL_PARAMS& params) {
    std::vector<std::string> items;
    auto item = [&](const char* key, const std::string& wanted) {
        AddIfChanged(items, current, key, wanted);
    };
    item("video.resolution", Utils::Format("%ux%u", params.width, params.height));
    item("video.keyinterval", "1");
    item("video.color", "1");
    item("video.quality", "1");
    item("video.quant", std::to_string(QuantOf(params.quality)));
    if (params.frameInterval != 0) {
        uint32_t fps = FrameRateOf(params.frameInterval);
        // Only a device in 60 Hz mode can do more than 25 frames per second.
        if (fps > 25 && Utils::GetIntValue(current, "video.mode", "=", "&\r\n") != 60)
            fps = 25;
        item("video.maxframe", std::to_string(fps));
    }
    return items.empty() ? std::string() : SetParamRequest(items);
}

// Always addresses stream 0. The codec is named first, and the optional parts follow only where
// the setup asks for them.
std::string MjpegHttpConfigureRequest(const VivotekStreamSetup& setup) {
    const uint32_t c = setup.channelIndex;
    const CHANNEL_PARAMS& params = setup.params;
    std::string request = Utils::Format("/cgi-bin/admin/setparam.cgi?videoin_c%u_s0_codectype=mjpeg", c);
    if (setup.fieldToFrame)
        request += Utils::Format("&videoin_c%u_s0_field2frame=1", c);
    // Style 2 also needs a name for the width: 640 becomes 4CIF, while 800 has none and gives an
    // empty request.
    if (setup.resolutionStyle == 1)
        request += Utils::Format("&videoin_c%u_s0_resolution=%ux%u", c, params.width, params.height);
    else if (setup.resolutionStyle == 2 && *NamedResolution(params.width))
        request += Utils::Format("&videoin_c%u_s0_resolution=%s", c, NamedResolution(params.width));
    else
        return {};
    if (params.frameInterval != 0)
        request += Utils::Format("&videoin_c%u_s0_mjpeg_maxframe=%u", c, FrameRateOf(params.frameInterval));
    // The same limits as for MJPEG in ConfigureRequest, so a quality setting means the same over
    // HTTP and RTSP.
    const auto [quant, qvalue] = QuantAndQValue(params.quality, 200, 10);
    return request + Utils::Format("&videoin_c%u_s0_mjpeg_quant=%u&videoin_c%u_s0_mjpeg_qvalue=%d", c, quant,
                                   c, qvalue);
}

// Widths must match exactly; 640, for example, falls to the default.
uint32_t OlderPictureSize(const CHANNEL_PARAMS& params) {
    switch (params.width) {
        case 176:
            return 1;
        case 352:
            return 2;
        case 704:
            // Width alone is ambiguous here: 704x240 and 704x288 give 6, 704x480 and 704x576 give
            // 3.
            return params.height < 400 ? 6 : 3;
        default:
            return 1;
    }
}

std::string OlderMjpegRequest(std::string_view current, uint32_t channelIndex, const CHANNEL_PARAMS& params) {
    std::vector<std::string> items;
    // The channel number ends the key: "size" on channel 2 is looked up and sent as
    // "video.size.2".
    auto item = [&](const char* name, uint32_t wanted) {
        AddIfChanged(items, current, Utils::Format("video.%s.%u", name, channelIndex),
                     std::to_string(wanted));
    };
    item("enable", 1);
    item("color", 1);
    item("size", OlderPictureSize(params));
    item("quality", QuantOf(params.quality));
    if (params.frameInterval != 0)
        item("maxframe", FrameRateOf(params.frameInterval));
    // An empty result keeps the caller from sending a setparam request without items.
    return items.empty() ? std::string() : SetParamRequest(items);
}

std::string SetParamRequest(const std::vector<std::string>& items) {
    std::string request = "/cgi-bin/admin/setparam.cgi?";
    // The separator goes before every item but the first, so items must not bring their own "&".
    for (size_t i = 0; i < items.size(); ++i)
        request += (i ? "&" : "") + items[i];
    return request;
}

void FillRtspLocation(int32_t rtspPort, const std::string& accessNames, uint32_t channelIndex,
                      uint32_t streamIndex, RTSP_PARAMS& parameters) {
    // The not-set marker is tested before the masking, which would otherwise turn it into some
    // port number.
    parameters.port = rtspPort == 0 || rtspPort == kParameterNotSet
                          ? kDefaultRtspPort
                          : static_cast<uint16_t>(rtspPort & 0xFFFF);
    const RtspAccessNames names = RtspAccessNames::Parse(accessNames);
    // With "1;a;x!y", channel 0 and stream 1 give path "y". Stream 2 has no entry, so the path
    // already in `parameters` stays; callers can put a default there first.
    if (channelIndex < names.rtspPaths.size() && streamIndex < names.rtspPaths[channelIndex].size())
        parameters.path = names.rtspPaths[channelIndex][streamIndex];
}

}  // namespace velmora::VivotekCgi
