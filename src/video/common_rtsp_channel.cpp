#include "video/common_rtsp_channel.h"

#include "settings/driver_settings.h"
#include "video/vivotek_params.h"
#include "web/utils.h"

namespace velmora {

CCommonRTSPChannel::CCommonRTSPChannel(uint32_t channelIndex, IDriver* driver,
                                       ipcapture::IVideoSink* hostSink)
    : CBaseRTSPChannel(channelIndex, driver, hostSink),
      m_httpClient(driver->GetDeviceInfo(), Web::kHttpClientAgent) {}

CCommonRTSPChannel::~CCommonRTSPChannel() {
    StopAll();
}

void CCommonRTSPChannel::OnStopRequested() {
    m_httpClient.CloseRequest();
}

bool CCommonRTSPChannel::Request(const std::string& path, std::vector<char>* body) {
    if (m_stopEvent.Wait(0) || !m_httpClient.SendRequest("GET", path))
        return false;
    if (!body)
        return true;
    return m_httpClient.ReadResponse(*body) > 0;
}

std::string CCommonRTSPChannel::ResolutionParam(uint32_t streamIndex) {
    const uint32_t c = m_channelIndex;
    switch (m_driver->GetParameterInt(kResolutionStyleParameter)) {
        case 1:
            return Utils::Format("&videoin_c%u_s%u_resolution=%dx%d", c, streamIndex,
                                 static_cast<int>(m_params.width), static_cast<int>(m_params.height));
        case 2:
            return Utils::Format("&videoin_c%u_s%u_resolution=%s", c, streamIndex,
                                 NamedResolution(m_params.width));
        default:
            return {};
    }
}

std::string CCommonRTSPChannel::ConfigureRequestStart(uint32_t streamIndex, const char* codec) {
    return Utils::Format(
        "/cgi-bin/admin/setparam.cgi?network_rtsp_authmode=disable&videoin_c%u_s%u_codectype=%s",
        m_channelIndex, streamIndex, codec);
}

std::string CCommonRTSPChannel::MaxFrameParam(uint32_t streamIndex, const char* codec) {
    return Utils::Format("&videoin_c%u_s%u_%s_maxframe=%d", m_channelIndex, streamIndex, codec,
                         static_cast<int>(FrameRateOf(m_params.frameInterval)));
}

std::string CCommonRTSPChannel::RateControlParams(uint32_t s, const char* codec, float qvalueMaximum,
                                                  float qvalueMinimum) {
    const uint32_t c = m_channelIndex;
    const VideoChannelSettings settings =
        Utils::ReadVideoChannelSettings(m_driver->GetDriverName(), m_driver->GetDeviceInfo(), c);
    if (settings.qualityMode == kQualityModeVBR) {
        const auto [quant, qvalue] = QuantAndQValue(qvalueMaximum, qvalueMinimum);
        return Utils::Format(
            "&videoin_c%u_s%u_%s_ratecontrolmode=vbr&videoin_c%u_s%u_%s_quant=%d&videoin_c%u_s%u_%s_"
            "qvalue=%d",
            c, s, codec, c, s, codec, static_cast<int>(quant), c, s, codec, qvalue);
    }
    if (settings.qualityMode == kQualityModeCBR)
        return Utils::Format("&videoin_c%u_s%u_%s_ratecontrolmode=cbr&videoin_c%u_s%u_%s_bitrate=%d", c, s,
                             codec, c, s, codec,
                             static_cast<int>(QualityToBitrate(settings.minBitrate, settings.maxBitrate)));
    return {};
}

std::string CCommonRTSPChannel::ChangeRequest(uint32_t s, bool resolutionChanged, bool frameRateChanged,
                                              const char* codec, bool maxFrameNeedsInterval) {
    std::string request = "/cgi-bin/admin/setparam.cgi?";
    if (resolutionChanged) {
        const std::string resolution = ResolutionParam(s);
        if (resolution.empty())
            return {};
        request += resolution;
    }
    if (frameRateChanged && !(maxFrameNeedsInterval && m_params.frameInterval == 0))
        request += MaxFrameParam(s, codec);
    return request;
}

uint32_t CCommonRTSPChannel::QualityToBitrate(uint32_t minimum, uint32_t maximum) {
    return velmora::QualityToBitrate(m_params.quality, minimum, maximum);
}

std::pair<uint32_t, int> CCommonRTSPChannel::QuantAndQValue(float maximum, float minimum) {
    return velmora::QuantAndQValue(m_params.quality, maximum, minimum);
}

bool CCommonRTSPChannel::GetParamValue(const std::string& name, std::string& value) {
    value.clear();
    return !m_stopEvent.Wait(0) && velmora::GetParamValue(m_httpClient, name, value);
}

uint32_t CCommonRTSPChannel::ReadVideoMode() {
    std::string value;
    if (!GetParamValue(Utils::Format("videoin_c%u_options", m_channelIndex), value) || value.empty())
        return kDeviceModeUnknown;
    value = Utils::ToLower(value);
    if (value.find("framerate") != std::string::npos)
        return kDeviceModeFrameRate;
    if (value.find("quality") != std::string::npos)
        return kDeviceModeQuality;
    return kDeviceModeUnknown;
}

bool CCommonRTSPChannel::SetVideoMode(uint32_t mode) {
    std::vector<char> body;
    return Request(Utils::Format("/cgi-bin/admin/setparam.cgi?videoin_c%u_options=%s", m_channelIndex,
                                 mode == kDeviceModeFrameRate ? "framerate" : "quality"),
                   &body);
}

bool CCommonRTSPChannel::SyncVideoMode() {
    if (m_driver->GetParameterInt(kResolutionStyleParameter) != 1)
        return true;
    const VideoChannelSettings settings =
        Utils::ReadVideoChannelSettings(m_driver->GetDriverName(), m_driver->GetDeviceInfo(), m_channelIndex);
    if (settings.videoMode == kVideoModeAuto || settings.videoMode == kDeviceModeUnknown)
        return true;
    if (m_deviceVideoMode == kDeviceModeUnknown)
        m_deviceVideoMode = ReadVideoMode();
    if (settings.videoMode == m_deviceVideoMode)
        return true;
    if (!SetVideoMode(settings.videoMode))
        return false;
    m_deviceVideoMode = settings.videoMode;
    return true;
}

bool CCommonRTSPChannel::PrepareDevice() {
    if (m_codecDepacketizer)
        m_codecDepacketizer->Reset();
    if (!SyncVideoMode())
        return false;
    for (uint32_t stream = 0; stream < 4; ++stream) {
        const std::string request = BuildConfigureRequest(stream);
        if (request.empty())
            continue;
        std::vector<char> body;
        if (Request(request, &body) && CheckReply(body)) {
            m_streamIndex = stream;
            return true;
        }
    }
    return false;
}

void CCommonRTSPChannel::ProcessPacket(const CRTPPacket& packet) {
    if (!m_codecDepacketizer)
        return;
    if (m_codecDataPending.exchange(false)) {
        CFastMutexGuard guard(m_codecDataLock);
        m_codecDepacketizer->SetCodecData(m_sps, m_pps, m_mpeg4Config);
    }
    m_codecDepacketizer->ProcessPacket(packet);
}

bool CCommonRTSPChannel::SdpInfoReceived(const SESSION_DESCRIPTION& description) {
    if (!CBaseRTSPChannel::SdpInfoReceived(description))
        return false;
    // The packets go to the codec channel's own depacketizer: it needs the parameter sets that
    // the session description carries, for devices that send them nowhere else. Packets of a kept
    // session may be arriving meanwhile, so the data waits for the packet thread.
    {
        CFastMutexGuard guard(m_codecDataLock);
        m_sps = description.sps;
        m_pps = description.pps;
        m_mpeg4Config = description.mpeg4Config;
    }
    m_codecDataPending = true;
    return true;
}

void CCommonRTSPChannel::FillRtspParameters(RTSP_PARAMS& parameters) {
    const int32_t port = m_driver->GetParameterInt(kRtspPortParameter);
    parameters.port = port == 0 || port == kParameterNotSet ? 554 : static_cast<uint16_t>(port & 0xFFFF);
    const RtspAccessNames names = RtspAccessNames::Parse(m_driver->GetParameter(kRtspAccessNamesParameter));
    if (m_channelIndex < names.rtspPaths.size() && m_streamIndex < names.rtspPaths[m_channelIndex].size())
        parameters.path = names.rtspPaths[m_channelIndex][m_streamIndex];
}

bool CCommonRTSPChannel::ApplyParamsChange(uint32_t change) {
    const bool resolutionChanged = (change & kResolutionChanged) != 0;
    const bool frameRateChanged = (change & kFrameRateChanged) != 0;
    if (resolutionChanged)
        m_driver->DebugMessage(kLogInfo, "!CRIA-CFIA! - Resolution is changed (%ux%u)!", m_params.width,
                               m_params.height);
    if (!resolutionChanged && !frameRateChanged) {
        m_driver->DebugMessage(
            kLogInfo, "!CRIA-CFIA! - Resolution and frame rate is the same, changes are not required");
        return true;
    }
    if (frameRateChanged)
        m_driver->DebugMessage(kLogInfo, "!CRIA-CFIA! - Framerate is changed (%u fps)!",
                               FrameRateOf(m_params.frameInterval));
    return ChangeParametersInAlarm(resolutionChanged, frameRateChanged);
}

bool CCommonRTSPChannel::ChangeParametersInAlarm(bool resolutionChanged, bool frameRateChanged) {
    const std::string request =
        FillRequestChangeParametersInAlarm(m_streamIndex, resolutionChanged, frameRateChanged);
    if (request.empty()) {
        m_driver->DebugMessage(kLogFailure, "!CRIA-CFIA! - Unable to FillRequestChangeParametersInAlarm!");
        return false;
    }
    m_driver->DebugMessage(kLogInfo, "!CRIA-CFIA! - Send request... (%s)", request.c_str());
    if (!m_httpClient.SendRequest("GET", request)) {
        m_driver->DebugMessage(kLogFailure, "!CRIA-CFIA! - Unable to Send HTTP request (%s)!",
                               request.c_str());
        return false;
    }
    std::vector<char> body;
    if (m_httpClient.ReadResponse(body) == 0) {
        m_driver->DebugMessage(kLogFailure, "!CRIA-CFIA! - Unable to Read HTTP response!");
        return false;
    }
    if (!CheckReply(body)) {
        m_driver->DebugMessage(kLogFailure, "!CRIA-CFIA! - Response is invalid!");
        return false;
    }
    m_driver->DebugMessage(kLogInfo, "!CRIA-CFIA! - Settings were applied OK (%s)", request.c_str());
    return true;
}

}  // namespace velmora
