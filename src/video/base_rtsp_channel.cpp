#include "video/base_rtsp_channel.h"

#include "media/h264_rtp_media_parser.h"
#include "media/jpeg_rtp_media_parser.h"
#include "media/mpeg4_rtp_media_parser.h"
#include "platform/exceptions.h"
#include "settings/driver_settings.h"
#include "tessarine/host_sinks.h"
#include "web/utils.h"

namespace velmora {

namespace {
constexpr const char* kSdpInfoReceived = "velmora::CBaseRTSPChannel::SdpInfoReceived";
constexpr const char* kSetupReplyReceived = "velmora::CBaseRTSPChannel::SetupReplyReceived";
constexpr const char* kNoGroup =
    "%s: RTSP response doesn't contain connection data section. RTP multicast stream cannot be started for "
    "device %s";
constexpr const char* kNoGroupPort =
    "%s: RTSP response doesn't contain correct streaming port in media section. RTP multicast stream cannot "
    "be "
    "started for device %s";

using Utils::StartsWith;

// 0.0.0.0 is what a server writes when the group is only decided at SETUP (GStreamer's does).
bool IsGroupAddress(const std::string& address) {
    return !address.empty() && address != "0.0.0.0";
}
}  // namespace

CBaseRTSPChannel::CBaseRTSPChannel(uint32_t channelIndex, IDriver* driver, ipcapture::IVideoSink* hostSink)
    : CBaseRTPChannel(channelIndex, driver, hostSink),
      CLoggerInstance(driver),
      m_rtspClient(driver),
      m_sessionFailureLog(driver) {}

CBaseRTSPChannel::~CBaseRTSPChannel() {
    StopAll();
}

// Runs again at each destructor level that calls it, so its steps must bear being repeated. The
// worker stops first: while running it could start a session or open a receiver behind the two
// calls that follow.
void CBaseRTSPChannel::StopAll() {
    Stop();
    m_rtspClient.Stop();
    CloseReceivers();
}

RTSP_PARAMS CBaseRTSPChannel::BaseRtspParameters() {
    const DEVICE_INFO device = Driver()->GetDeviceInfo();
    RTSP_PARAMS parameters;
    parameters.host = device.host;
    parameters.user = device.user;
    parameters.password = device.password;
    parameters.connectTimeout = device.connectionTimeout;
    parameters.receiveTimeout = device.connectionTimeout;
    return parameters;
}

// The local ports are opened first because the client needs their numbers for SETUP.
// FillRtspParameters runs after the shared values are set, so a derived class can add to them or
// replace them.
bool CBaseRTSPChannel::OpenClientPorts(bool keep) {
    if (!CBaseRTPChannel::OpenClientPorts(keep))
        return false;
    RTSP_PARAMS parameters = BaseRtspParameters();
    parameters.clientRtpPort = ClientRtpPort();
    parameters.clientRtcpPort = ClientRtcpPort();
    FillRtspParameters(parameters);
    if (StopEvent().Wait(0))
        return false;
    if (m_rtspClient.Start(parameters, this, RtpMode()))
        return true;
    ReportSessionFailure();
    return false;
}

void CBaseRTSPChannel::ReportSessionFailure() {
    ReportSessionFailure(m_rtspClient.GetLastFailure());
}

void CBaseRTSPChannel::ReportSessionFailure(const std::string& cause) {
    // A Stop breaks sessions off itself, so a failure after it says nothing about the device.
    if (StopEvent().Wait(0))
        return;
    if (cause.empty()) {
        m_sessionFailureLog.Reset();  // the session played: the next failure is news again
        return;
    }
    // Each input of a video server has a session of its own.
    const std::string channel =
        Driver()->GetChannelCount() > 1 ? Utils::Format(" (channel %u)", ChannelIndex()) : std::string();
    m_sessionFailureLog.Log(kLogWarning, "%s: RTSP session with device %s%s failed: %s",
                            "velmora::CBaseRTSPChannel::ReportSessionFailure",
                            Driver()->GetDeviceName().c_str(), channel.c_str(), cause.c_str());
}

void CBaseRTSPChannel::CloseSession(bool keep) {
    m_rtspClient.Stop();
    if (!keep)
        CloseReceivers();
}

bool CBaseRTSPChannel::IsAlive() {
    return m_rtspClient.GetLastResult() && CBaseRTPChannel::IsAlive();
}

void CBaseRTSPChannel::ProcessPacket(const CRTPPacket& packet) {
    // The local reference keeps the parser in being for this call, even if a new session
    // description replaces m_depacketizer meanwhile.
    TSmartPtr<CRTPMediaParser> depacketizer(m_depacketizer);
    if (depacketizer)
        depacketizer->ProcessPacket(packet);
}

// Over UDP nothing but these notices tells the unicast loop that the device ended the session;
// an interleaved session ends with its connection and keeps its own course.
void CBaseRTSPChannel::OnRtcpBye() {
    RtcpEvent().Set();
    if (RtpMode() == kRtpOverUdp)
        ByeRestartEvent().Set();
}

void CBaseRTSPChannel::OnSessionEnded() {
    ReportSessionFailure();
    m_sessionEndedEvent.Set();
    if (RtpMode() == kRtpOverUdp)
        SessionOverEvent().Set();
}

void CBaseRTSPChannel::OnStreamPacket(const CRTPPacket& packet) {
    AcceptPacket(packet);
}

bool CBaseRTSPChannel::SdpInfoReceived(const SESSION_DESCRIPTION& description) {
    const MEDIA_DESCRIPTION& video = description.video;
    const std::string device = Driver()->GetDeviceName();
    // A multicast description that leaves out the group or its port leaves them to the SETUP reply.
    m_groupFromSetup = IsMulticast() && (!IsGroupAddress(video.connectionAddress) || video.port == 0);
    m_describedGroup = IsGroupAddress(video.connectionAddress) ? video.connectionAddress : std::string();
    m_describedPort = static_cast<uint16_t>(video.port);

    const std::string encoding = Utils::ToLower(video.encoding);
    const std::string driverName = Driver()->GetDriverName();
    CRTPMediaParser* parser = nullptr;
    if (encoding.empty() || StartsWith(encoding, "jpeg"))
        parser = new (std::nothrow) CJpegRTPMediaParser(Driver(), driverName);
    else if (StartsWith(encoding, "h264"))
        parser = new (std::nothrow) CH264RTPMediaParser(Driver(), driverName);
    else if (StartsWith(encoding, "mpeg4") || StartsWith(encoding, "mp4v"))
        parser = new (std::nothrow) CMpeg4RTPMediaParser(Driver(), driverName);
    else
        Log(kLogFailure,
            "%s: Unable to handle RTP video data from device %s - unexpected payload type \"%s\"",
            kSdpInfoReceived, device.c_str(), video.encoding.c_str());
    m_depacketizer.Reset(parser);
    if (!parser)
        return false;

    parser->SetClient(this);
    parser->SetFrameTimeObserver(this);
    parser->SetCodecData(description.sps, description.pps, description.mpeg4Config);
    if (IsMulticast() && !m_groupFromSetup &&
        OpenReceiver(video.connectionAddress, static_cast<uint16_t>(video.port)))
        Reset();
    return true;
}

// Completes a multicast description that lacked the group or the port. A value the description did
// give wins over the reply: with only port 5000 described, and group G with port 6000 in the
// reply, the receiver opens on G with port 5000.
bool CBaseRTSPChannel::SetupReplyReceived(const std::string& destination, uint32_t port) {
    if (!m_groupFromSetup)
        return true;
    const std::string group = IsGroupAddress(m_describedGroup) ? m_describedGroup : destination;
    const uint32_t groupPort = m_describedPort != 0 ? m_describedPort : port;
    const std::string device = Driver()->GetDeviceName();
    if (!IsGroupAddress(group)) {
        Log(kLogFailure, kNoGroup, kSetupReplyReceived, device.c_str());
        return false;
    }
    // The reply's port has 32 bits; the cast below would cut a larger value to a different port.
    if (groupPort == 0 || groupPort > 65535) {
        Log(kLogFailure, kNoGroupPort, kSetupReplyReceived, device.c_str());
        return false;
    }
    if (OpenReceiver(group, static_cast<uint16_t>(groupPort)))
        Reset();
    return true;
}

// The end event is cleared before the start, so that the end of the previous session is not taken
// for the end of this one. A failed start may already have opened a receiver through
// SdpInfoReceived, hence the full close.
bool CBaseRTSPChannel::StartMulticastSession() {
    RTSP_PARAMS parameters = BaseRtspParameters();
    FillRtspParameters(parameters);
    m_sessionEndedEvent.Reset();
    if (!StopEvent().Wait(0) && m_rtspClient.StartMulticast(parameters, this))
        return true;
    CloseMulticastSession();
    return false;
}

void CBaseRTSPChannel::CloseMulticastSession() {
    m_rtspClient.Stop();
    CloseReceivers();
}

// Each round waits, then acts on the state. While running, a frame gap above dataTimeout or an
// RTCP BYE sets signal lost, and the next round restarts the session. After a silent gap that
// round comes within 10 ms; after a BYE, a failed start or an early session end the device gets
// 1000 ms.
void CBaseRTSPChannel::MulticastLoop() {
    NoteFrame();
    bool quick = true;
    const uint32_t dataTimeout = Driver()->GetDeviceInfo().dataTimeout;
    for (;;) {
        if (StopEvent().Wait(quick ? 10 : 1000)) {
            CloseMulticastSession();
            SetState(kChannelStopped);
            SetCameraState(false);
            return;
        }
        const uint32_t state = GetState();
        if (state == kChannelRunning) {
            const bool bye = RtcpEvent().Wait(0);
            if (GetMsSinceLastFrame() <= dataTimeout && !bye) {
                quick = false;
                continue;
            }
            SetState(kChannelSignalLost);
            quick = !bye;
            continue;
        }
        if (state == kChannelSignalLost)
            ReportLongLoss();

        // Restart. The receiver's thread gets 2 s and the RTCP handler's 5 s to end.
        m_rtspClient.Stop();
        CloseReceivers();
        FrameEvent().Reset();
        bool started = false;
        if (PrepareDevice())
            started = StartMulticastSession();
        else
            CloseMulticastSession();
        if (!started) {
            quick = false;
            continue;
        }
        CEvent* events[] = {&StopEvent(), &FrameEvent(), &m_sessionEndedEvent};
        // Result 1 is the frame event, the second in the array. With a dataTimeout of 10000 the
        // first frame has 5 s to come; if no event comes in that time, the next try follows after
        // 10 ms.
        const int woke = CEvent::WaitForAny(events, 3, dataTimeout / 2);
        if (woke == 1)
            SetState(kChannelRunning);
        quick = woke < 0;
    }
}

}  // namespace velmora
