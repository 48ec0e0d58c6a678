#include "video/mpeg_channel_rtsp.h"

#include <algorithm>

#include "media/mpeg4_rtp_media_parser.h"
#include "settings/driver_settings.h"
#include "video/vivotek_params.h"
#include "web/utils.h"

namespace velmora {

CMPEGChannelRTSP::CMPEGChannelRTSP(uint32_t channelIndex, IDriver* driver, ipcapture::IVideoSink* hostSink)
    : CCommonRTSPChannel(channelIndex, driver, hostSink) {
    m_codecDepacketizer = std::make_unique<CMpeg4RTPMediaParser>(driver, driver->GetDriverName());
    m_codecDepacketizer->SetClient(this);
}

CMPEGChannelRTSP::~CMPEGChannelRTSP() {
    Stop();
    m_rtspClient.Stop();
}

std::string CMPEGChannelRTSP::BuildConfigureRequest(uint32_t s) {
    const uint32_t c = m_channelIndex;
    std::string request = "/cgi-bin/admin/setparam.cgi?network_rtsp_authmode=disable";
    request += Utils::Format("&videoin_c%u_s%u_codectype=mpeg4", c, s);
    if (m_driver->GetParameter(8) == "1")
        request += Utils::Format("&videoin_c%u_s%u_field2frame=1", c, s);
    const std::string resolution = ResolutionParam(s);
    if (resolution.empty())
        return {};
    request += resolution;
    if (m_params.frameInterval != 0)
        request += Utils::Format("&videoin_c%u_s%u_mpeg4_maxframe=%d", c, s,
                                 static_cast<int>(FrameRateOf(m_params.frameInterval)));
    request += Utils::Format("&videoin_c%u_s%u_mpeg4_intraperiod=1000", c, s);
    const VideoChannelSettings settings =
        Utils::ReadVideoChannelSettings(m_driver->GetDriverName(), m_driver->GetDeviceInfo(), c);
    if (settings.qualityMode == kQualityModeVBR) {
        const auto [quant, qvalue] = QuantAndQValue(31, 1);
        request += Utils::Format("&videoin_c%u_s%u_mpeg4_ratecontrolmode=vbr", c, s);
        request += Utils::Format("&videoin_c%u_s%u_mpeg4_quant=%d&videoin_c%u_s%u_mpeg4_qvalue=%d", c, s,
                                 static_cast<int>(quant), c, s, qvalue);
    } else if (settings.qualityMode == kQualityModeCBR) {
        request += Utils::Format("&videoin_c%u_s%u_mpeg4_ratecontrolmode=cbr", c, s);
        request +=
            Utils::Format("&videoin_c%u_s%u_mpeg4_bitrate=%d", c, s,
                          static_cast<int>(QualityToBitrate(settings.minBitrate, settings.maxBitrate)));
    }
    return request;
}

std::string CMPEGChannelRTSP::FillRequestChangeParametersInAlarm(uint32_t s, bool resolutionChanged,
                                                                 bool frameRateChanged) {
    std::string request = "/cgi-bin/admin/setparam.cgi?";
    if (resolutionChanged) {
        const std::string resolution = ResolutionParam(s);
        if (resolution.empty())
            return {};
        request += resolution;
    }
    if (frameRateChanged && m_params.frameInterval != 0)
        request += Utils::Format("&videoin_c%u_s%u_mpeg4_maxframe=%d", m_channelIndex, s,
                                 static_cast<int>(FrameRateOf(m_params.frameInterval)));
    return request;
}

bool CMPEGChannelRTSP::PrepareDevice() {
    if (m_driver->GetParameter(9) == "1")
        return PrepareOlderDevice();
    return CCommonRTSPChannel::PrepareDevice();
}

bool CMPEGChannelRTSP::PrepareOlderDevice() {
    std::vector<char> reply;
    if (!Utils::SendRequestEx(m_httpClient, "/cgi-bin/admin/getparam.cgi?video", reply, true) ||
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
    return m_httpClient.SendRequest("GET", request);
}

}  // namespace velmora
