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
    StopAll();
}

std::string CMJPEGChannelRTSP::BuildConfigureRequest(uint32_t s) {
    const std::string resolution = ResolutionParam(s);
    if (resolution.empty())
        return {};
    // MJPEG ignores the quality mode: quant and qvalue only.
    const auto [quant, qvalue] = QuantAndQValue(200, 10);
    const uint32_t c = m_channelIndex;
    return ConfigureRequestStart(s, "mjpeg") + resolution + MaxFrameParam(s, "mjpeg") +
           Utils::Format("&videoin_c%u_s%u_mjpeg_quant=%d&videoin_c%u_s%u_mjpeg_qvalue=%d", c, s,
                         static_cast<int>(quant), c, s, qvalue);
}

std::string CMJPEGChannelRTSP::FillRequestChangeParametersInAlarm(uint32_t s, bool resolutionChanged,
                                                                  bool frameRateChanged) {
    return ChangeRequest(s, resolutionChanged, frameRateChanged, "mjpeg", false);
}

}  // namespace velmora
