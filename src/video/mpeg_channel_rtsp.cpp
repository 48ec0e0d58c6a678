#include "video/mpeg_channel_rtsp.h"

#include <algorithm>

#include "media/mpeg4_rtp_media_parser.h"
#include "video/vivotek_params.h"
#include "web/utils.h"

namespace velmora {

CMPEGChannelRTSP::CMPEGChannelRTSP(uint32_t channelIndex, IDriver* driver, ipcapture::IVideoSink* hostSink)
    : CCommonRTSPChannel(channelIndex, driver, hostSink) {
    m_codecDepacketizer = std::make_unique<CMpeg4RTPMediaParser>(driver, driver->GetDriverName());
    m_codecDepacketizer->SetClient(this);
}

CMPEGChannelRTSP::~CMPEGChannelRTSP() {
    StopAll();
}

std::string CMPEGChannelRTSP::BuildConfigureRequest(uint32_t s) {
    std::string request = ConfigureRequestStart(s, "mpeg4");
    if (m_driver->GetParameter(kFieldToFrameParameter) == "1")
        request += Utils::Format("&videoin_c%u_s%u_field2frame=1", m_channelIndex, s);
    const std::string resolution = ResolutionParam(s);
    if (resolution.empty())
        return {};
    request += resolution;
    if (m_params.frameInterval != 0)
        request += MaxFrameParam(s, "mpeg4");
    return request + Utils::Format("&videoin_c%u_s%u_mpeg4_intraperiod=1000", m_channelIndex, s) +
           RateControlParams(s, "mpeg4", 31, 1);
}

std::string CMPEGChannelRTSP::FillRequestChangeParametersInAlarm(uint32_t s, bool resolutionChanged,
                                                                 bool frameRateChanged) {
    return ChangeRequest(s, resolutionChanged, frameRateChanged, "mpeg4", true);
}

bool CMPEGChannelRTSP::PrepareDevice() {
    if (m_driver->GetParameter(kOlderParameterSetParameter) == "1")
        return PrepareOlderDevice();
    return CCommonRTSPChannel::PrepareDevice();
}

bool CMPEGChannelRTSP::PrepareOlderDevice() {
    std::vector<char> reply;
    if (m_stopEvent.Wait(0) ||
        !Utils::SendRequestEx(m_httpClient, "/cgi-bin/admin/getparam.cgi?video", reply, true) ||
        reply.size() <= 1)
        return false;
    const std::string text = Utils::RemoveChars(std::string_view(reply.data(), reply.size() - 1), "' ");

    std::vector<std::string> items;
    auto item = [&](const char* key, const std::string& wanted) {
        std::string piece = Utils::BuildChangedParam(text, key, "=", "\r\n", wanted);
        if (!piece.empty())
            items.push_back(std::move(piece));
    };
    item("video.resolution", Utils::Format("%ux%u", m_params.width, m_params.height));
    item("video.keyinterval", "1");
    item("video.color", "1");
    item("video.quality", "1");
    item("video.quant", std::to_string(QuantOf(m_params.quality)));
    if (m_params.frameInterval != 0) {
        uint32_t fps = FrameRateOf(m_params.frameInterval);
        if (fps > 25 && Utils::GetIntValue(text, "video.mode", "=", "&\r\n") != 60)
            fps = 25;
        item("video.maxframe", std::to_string(fps));
    }
    if (items.empty())
        return true;

    std::string request = "/cgi-bin/admin/setparam.cgi?";
    for (size_t i = 0; i < items.size(); ++i)
        request += (i ? "&" : "") + items[i];
    return Request(request, nullptr);
}

}  // namespace velmora
