#include "video/mjpeg_channel_rtsp.h"

#include "media/jpeg_rtp_media_parser.h"
#include "web/utils.h"

namespace velmora {

CMJPEGChannelRTSP::CMJPEGChannelRTSP(uint32_t channelIndex, IDriver* driver, ipcapture::IVideoSink* hostSink)
    : CCommonRTSPChannel(channelIndex, driver, hostSink) {
    m_codecDepacketizer = std::make_unique<CJpegRTPMediaParser>(driver, driver->GetDriverName());
    m_codecDepacketizer->SetClient(this);
}

CMJPEGChannelRTSP::~CMJPEGChannelRTSP() {
    Stop();
    m_rtspClient.Stop();
}

std::string CMJPEGChannelRTSP::BuildConfigureRequest(uint32_t s) {
    const uint32_t c = m_channelIndex;
    const std::string resolution = ResolutionParam(s);
    if (resolution.empty())
        return {};
    std::string request = "/cgi-bin/admin/setparam.cgi?network_rtsp_authmode=disable";
    request += Utils::Format("&videoin_c%u_s%u_codectype=mjpeg", c, s);
    request += resolution;
    request += Utils::Format("&videoin_c%u_s%u_mjpeg_maxframe=%d", c, s,
                             static_cast<int>(FrameRateOf(m_params.frameInterval)));
    const auto [quant, qvalue] = QuantAndQValue(200, 10);
    request += Utils::Format("&videoin_c%u_s%u_mjpeg_quant=%d&videoin_c%u_s%u_mjpeg_qvalue=%d", c, s,
                             static_cast<int>(quant), c, s, qvalue);
    return request;
}

std::string CMJPEGChannelRTSP::FillRequestChangeParametersInAlarm(uint32_t s, bool resolutionChanged,
                                                                  bool frameRateChanged) {
    std::string request = "/cgi-bin/admin/setparam.cgi?";
    if (resolutionChanged) {
        const std::string resolution = ResolutionParam(s);
        if (resolution.empty())
            return {};
        request += resolution;
    }
    if (frameRateChanged)
        request += Utils::Format("&videoin_c%u_s%u_mjpeg_maxframe=%d", m_channelIndex, s,
                                 static_cast<int>(FrameRateOf(m_params.frameInterval)));
    return request;
}

}  // namespace velmora
