#include "video/h264_channel_rtsp.h"

#include "media/h264_rtp_media_parser.h"
#include "settings/driver_settings.h"
#include "web/utils.h"

namespace velmora {

CH264ChannelRTSP::CH264ChannelRTSP(uint32_t channelIndex, IDriver* driver, ipcapture::IVideoSink* hostSink)
    : CCommonRTSPChannel(channelIndex, driver, hostSink) {
    m_codecDepacketizer = std::make_unique<CH264RTPMediaParser>(driver, driver->GetDriverName());
    m_codecDepacketizer->SetClient(this);
}

CH264ChannelRTSP::~CH264ChannelRTSP() {
    Stop();
    m_rtspClient.Stop();
}

std::string CH264ChannelRTSP::BuildConfigureRequest(uint32_t s) {
    const uint32_t c = m_channelIndex;
    const std::string resolution = ResolutionParam(s);
    if (resolution.empty())
        return {};
    std::string request = "/cgi-bin/admin/setparam.cgi?network_rtsp_authmode=disable";
    request += Utils::Format("&videoin_c%u_s%u_codectype=h264", c, s);
    request += resolution;
    request += Utils::Format("&videoin_c%u_s%u_h264_maxframe=%d", c, s,
                             static_cast<int>(FrameRateOf(m_params.frameInterval)));
    request += Utils::Format("&videoin_c%u_s%u_h264_intraperiod=1000", c, s);
    const VideoChannelSettings settings =
        Utils::ReadVideoChannelSettings(m_driver->GetDriverName(), m_driver->GetDeviceInfo(), c);
    if (settings.qualityMode == kQualityModeVBR) {
        const auto [quant, qvalue] = QuantAndQValue(51, 0.1f);
        request += Utils::Format("&videoin_c%u_s%u_h264_ratecontrolmode=vbr", c, s);
        request += Utils::Format("&videoin_c%u_s%u_h264_quant=%d&videoin_c%u_s%u_h264_qvalue=%d", c, s,
                                 static_cast<int>(quant), c, s, qvalue);
    } else if (settings.qualityMode == kQualityModeCBR) {
        request += Utils::Format("&videoin_c%u_s%u_h264_ratecontrolmode=cbr", c, s);
        request +=
            Utils::Format("&videoin_c%u_s%u_h264_bitrate=%d", c, s,
                          static_cast<int>(QualityToBitrate(settings.minBitrate, settings.maxBitrate)));
    }
    return request;
}

std::string CH264ChannelRTSP::FillRequestChangeParametersInAlarm(uint32_t s, bool resolutionChanged,
                                                                 bool frameRateChanged) {
    std::string request = "/cgi-bin/admin/setparam.cgi?";
    if (resolutionChanged) {
        const std::string resolution = ResolutionParam(s);
        if (resolution.empty())
            return {};
        request += resolution;
    }
    if (frameRateChanged)
        request += Utils::Format("&videoin_c%u_s%u_h264_maxframe=%d", m_channelIndex, s,
                                 static_cast<int>(FrameRateOf(m_params.frameInterval)));
    return request;
}

}  // namespace velmora
