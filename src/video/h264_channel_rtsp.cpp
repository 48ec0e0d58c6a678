#include "video/h264_channel_rtsp.h"

#include "media/h264_rtp_media_parser.h"
#include "web/utils.h"

namespace velmora {

CH264ChannelRTSP::CH264ChannelRTSP(uint32_t channelIndex, IDriver* driver, ipcapture::IVideoSink* hostSink)
    : CCommonRTSPChannel(channelIndex, driver, hostSink) {
    m_codecDepacketizer = std::make_unique<CH264RTPMediaParser>(driver, driver->GetDriverName());
    m_codecDepacketizer->SetClient(this);
}

CH264ChannelRTSP::~CH264ChannelRTSP() {
    StopAll();
}

std::string CH264ChannelRTSP::BuildConfigureRequest(uint32_t s) {
    const std::string resolution = ResolutionParam(s);
    if (resolution.empty())
        return {};
    return ConfigureRequestStart(s, "h264") + resolution + MaxFrameParam(s, "h264") +
           Utils::Format("&videoin_c%u_s%u_h264_intraperiod=1000", m_channelIndex, s) +
           RateControlParams(s, "h264", 51, 0.1f);
}

std::string CH264ChannelRTSP::FillRequestChangeParametersInAlarm(uint32_t s, bool resolutionChanged,
                                                                 bool frameRateChanged) {
    return ChangeRequest(s, resolutionChanged, frameRateChanged, "h264", false);
}

}  // namespace velmora
