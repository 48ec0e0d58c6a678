#include "video/common_rtsp_channel.h"

#include "platform/clock.h"
#include "settings/driver_settings.h"
#include "video/vivotek_params.h"
#include "web/utils.h"

namespace velmora {

CCommonRTSPChannel::CCommonRTSPChannel(uint32_t channelIndex, IDriver* driver,
                                       ipcapture::IVideoSink* hostSink)
    : CBaseRTSPChannel(channelIndex, driver, hostSink),
      m_httpClient(driver->GetDeviceInfo(), Web::kHttpClientAgent, driver) {}

CCommonRTSPChannel::~CCommonRTSPChannel() {
    StopAll();
}

void CCommonRTSPChannel::OnStopRequested() {
    m_httpClient.CloseRequest();
}

// Without a body the reply is left unread and sending alone counts as success; with one, an empty
// body counts as no answer. The HTTP status is not looked at here.
bool CCommonRTSPChannel::Request(const std::string& path, std::vector<char>* body) {
    if (StopEvent().Wait(0) || !m_httpClient.SendRequest("GET", path))
        return false;
    if (!body)
        return true;
    return m_httpClient.ReadResponse(*body) > 0;
}

void CCommonRTSPChannel::SetCodecDepacketizer(std::unique_ptr<CRTPMediaParser> depacketizer) {
    m_codecDepacketizer = std::move(depacketizer);
    if (m_codecDepacketizer) {
        m_codecDepacketizer->SetClient(this);
        m_codecDepacketizer->SetFrameTimeObserver(this);
    }
}

VivotekStreamSetup CCommonRTSPChannel::StreamSetup(bool withRateControl) {
    VivotekStreamSetup setup;
    setup.channelIndex = ChannelIndex();
    setup.params = Params();
    setup.resolutionStyle = Driver()->GetParameterInt(kResolutionStyleParameter);
    setup.fieldToFrame = Driver()->GetParameter(kFieldToFrameParameter) == "1";
    if (withRateControl)
        setup.settings = Utils::ReadVideoChannelSettings(Driver()->GetDriverName(), Driver()->GetDeviceInfo(),
                                                         ChannelIndex());
    return setup;
}

std::string CCommonRTSPChannel::ConfigureRequestFor(VivotekCodec codec, uint32_t streamIndex) {
    // MJPEG has no rate control, so it needs only the device's settings.
    VivotekStreamSetup setup = StreamSetup(codec != VivotekCodec::kMjpeg);
    setup.disableRtspLogin =
        Utils::ReadDeviceSettings(Driver()->GetDriverName(), Driver()->GetDeviceInfo()).disableRtspLogin;
    return VivotekCgi::ConfigureRequest(codec, setup, streamIndex);
}

std::string CCommonRTSPChannel::ChangeRequestFor(VivotekCodec codec, uint32_t streamIndex,
                                                 bool resolutionChanged, bool frameRateChanged) {
    return VivotekCgi::ChangeRequest(codec, StreamSetup(false), streamIndex, resolutionChanged,
                                     frameRateChanged);
}

// Clearing first keeps an old value from passing for an answer when a Stop prevents the request.
// The call needs the qualified name because this method hides the free function.
bool CCommonRTSPChannel::GetParamValue(const std::string& name, std::string& value) {
    value.clear();
    return !StopEvent().Wait(0) && velmora::GetParamValue(m_httpClient, name, value);
}

// Looks for the words in the lower-cased answer, framerate before quality. A failed request, an
// empty answer or neither word gives unknown, and SyncVideoMode then sets the wanted mode
// outright.
uint32_t CCommonRTSPChannel::ReadVideoMode() {
    std::string value;
    if (!GetParamValue(Utils::Format("videoin_c%u_options", ChannelIndex()), value) || value.empty())
        return kDeviceModeUnknown;
    value = Utils::ToLower(value);
    if (value.find("framerate") != std::string::npos)
        return kDeviceModeFrameRate;
    if (value.find("quality") != std::string::npos)
        return kDeviceModeQuality;
    return kDeviceModeUnknown;
}

// A mode other than kDeviceModeFrameRate is sent as quality, so the caller has to sort out auto
// and unknown first, as SyncVideoMode does.
bool CCommonRTSPChannel::SetVideoMode(uint32_t mode) {
    std::vector<char> body;
    return Request(Utils::Format("/cgi-bin/admin/setparam.cgi?videoin_c%u_options=%s", ChannelIndex(),
                                 mode == kDeviceModeFrameRate ? "framerate" : "quality"),
                   &body);
}

// Acts only for resolution style 1 and a settings file that names a definite mode. The device is
// asked only while m_deviceVideoMode is unknown; afterwards the last mode set stands for it. With
// settings 1 and a device at 0, one request is sent and 1 is kept, so the next session sends none.
// A failed request keeps the old value, and the next call tries again.
bool CCommonRTSPChannel::SyncVideoMode() {
    if (Driver()->GetParameterInt(kResolutionStyleParameter) != 1)
        return true;
    const VideoChannelSettings settings =
        Utils::ReadVideoChannelSettings(Driver()->GetDriverName(), Driver()->GetDeviceInfo(), ChannelIndex());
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
    if (!SyncVideoMode()) {
        ReportSessionFailure("the device did not take the video mode of the settings file");
        return false;
    }
    // Holds the reason of the latest failed try; this first text is reported when no stream index
    // yields a request at all.
    std::string refusal = "no stream configuration can be built for the requested picture settings";
    // If stream 0 is refused and stream 1 accepted, m_streamIndex becomes 1 and the session asks
    // for that stream. After a Stop, Request fails at once, so the remaining rounds send nothing
    // and no failure is reported.
    for (uint32_t stream = 0; stream < 4; ++stream) {
        const std::string request = BuildConfigureRequest(stream);
        if (request.empty())
            continue;
        std::vector<char> body;
        const bool answered = Request(request, &body);
        if (answered && CheckReply(body)) {
            m_streamIndex = stream;
            return true;
        }
        refusal = answered ? Utils::Format("the device refused the stream configuration %s (HTTP status %u)",
                                           request.c_str(), m_httpClient.GetStatusCode())
                           : "the device did not answer the stream configuration " + request;
    }
    ReportSessionFailure(refusal);
    return false;
}

void CCommonRTSPChannel::ProcessPacket(const CRTPPacket& packet) {
    if (!m_codecDepacketizer)
        return;
    // The flag is cleared before the data is read. A description that arrives in between raises it
    // again, and the next packet hands the data over once more; clearing it afterwards could lose
    // that description.
    if (m_codecDataPending.exchange(false)) {
        CFastMutexGuard guard(m_codecDataLock);
        m_codecDepacketizer->SetCodecData(m_sps, m_pps, m_mpeg4Config);
    }
    m_codecDepacketizer->ProcessPacket(packet);
    ReportLoss();
}

// Runs after each packet. If 3 lost packets are logged at 5000 ms and a fourth is lost at 5400,
// the record is held back and the remembered count stays at 3, so the first packet at 6000 or
// later logs 4.
void CCommonRTSPChannel::ReportLoss() {
    const uint32_t lost = m_codecDepacketizer->GetPacketsLost();
    const uint32_t dropped = m_codecDepacketizer->GetFramesDropped();
    // Frames dropped while a stream starts (before its first key frame) are no loss to report.
    if (lost == 0 || (lost == m_reportedLost && dropped == m_reportedDropped))
        return;
    const uint64_t now = platform::MonotonicMs();
    if (m_lossReportMs != 0 && now - m_lossReportMs < 1000)
        return;
    m_lossReportMs = now;
    m_reportedLost = lost;
    m_reportedDropped = dropped;
    Driver()->DebugMessage(kLogDebug, "%s: RTP packets lost %u, frames dropped %u for %s",
                           "velmora::CCommonRTSPChannel::ReportLoss", lost, dropped, DeviceName().c_str());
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
    // Raised only after all three values are stored, since ProcessPacket may act on it at once.
    m_codecDataPending = true;
    return true;
}

void CCommonRTSPChannel::FillRtspParameters(RTSP_PARAMS& parameters) {
    VivotekCgi::FillRtspLocation(Driver()->GetParameterInt(kRtspPortParameter),
                                 Driver()->GetParameter(kRtspAccessNamesParameter), ChannelIndex(),
                                 m_streamIndex, parameters);
}

// Both change bits together lead to a single request. With neither set there is nothing to send,
// which counts as success.
bool CCommonRTSPChannel::ApplyParamsChange(uint32_t change) {
    const bool resolutionChanged = (change & kResolutionChanged) != 0;
    const bool frameRateChanged = (change & kFrameRateChanged) != 0;
    if (resolutionChanged)
        Driver()->DebugMessage(kLogInfo, "!CRIA-CFIA! - Resolution is changed (%ux%u)!", Params().width,
                               Params().height);
    if (!resolutionChanged && !frameRateChanged) {
        Driver()->DebugMessage(
            kLogInfo, "!CRIA-CFIA! - Resolution and frame rate is the same, changes are not required");
        return true;
    }
    if (frameRateChanged)
        Driver()->DebugMessage(kLogInfo, "!CRIA-CFIA! - Framerate is changed (%u fps)!",
                               FrameRateOf(Params().frameInterval));
    return ChangeParametersInAlarm(resolutionChanged, frameRateChanged);
}

// Changes the stream whose configuration the device last accepted. Calling the client directly,
// not through Request, gives sending and reading each a failure record of its own.
bool CCommonRTSPChannel::ChangeParametersInAlarm(bool resolutionChanged, bool frameRateChanged) {
    const std::string request =
        FillRequestChangeParametersInAlarm(m_streamIndex, resolutionChanged, frameRateChanged);
    if (request.empty()) {
        Driver()->DebugMessage(kLogFailure, "!CRIA-CFIA! - Unable to FillRequestChangeParametersInAlarm!");
        return false;
    }
    Driver()->DebugMessage(kLogInfo, "!CRIA-CFIA! - Send request... (%s)", request.c_str());
    if (!m_httpClient.SendRequest("GET", request)) {
        Driver()->DebugMessage(kLogFailure, "!CRIA-CFIA! - Unable to Send HTTP request (%s)!",
                               request.c_str());
        return false;
    }
    std::vector<char> body;
    if (m_httpClient.ReadResponse(body) == 0) {
        Driver()->DebugMessage(kLogFailure, "!CRIA-CFIA! - Unable to Read HTTP response!");
        return false;
    }
    if (!CheckReply(body)) {
        Driver()->DebugMessage(kLogFailure, "!CRIA-CFIA! - Response is invalid!");
        return false;
    }
    Driver()->DebugMessage(kLogInfo, "!CRIA-CFIA! - Settings were applied OK (%s)", request.c_str());
    return true;
}

}  // namespace velmora
