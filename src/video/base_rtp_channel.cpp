#include "video/base_rtp_channel.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/exceptions.h"
#include "platform/socket.h"
#include "settings/driver_settings.h"
#include "tessarine/host_sinks.h"
#include "web/utils.h"

namespace velmora {

namespace {
constexpr uint32_t kQuietPortWaitMs = 1500;
constexpr uint32_t kVideoClockRate = 90000;  // every RTP video payload format
}  // namespace

CBaseRTPChannel::CBaseRTPChannel(uint32_t channelIndex, IDriver* driver, ipcapture::IVideoSink* hostSink)
    : CBaseCameraChannel(channelIndex, driver, hostSink),
      m_deviceAddress(Utils::ResolveHost(driver->GetDeviceInfo().host)),
      m_receiver(driver),
      m_rtcpHandler(driver),
      m_mediaClock(CMediaClock::ForInput(driver, channelIndex)) {}

CBaseRTPChannel::~CBaseRTPChannel() {
    // The worker must end before the receivers close, because it opens and uses them.
    Stop();
    CloseReceivers();
}

// With a dataTimeout of 10000 and a connectionTimeout of 3000 the wait is 5000; a
// connectionTimeout of 8000 would make it 8000.
uint32_t CBaseRTPChannel::FirstFrameTimeout() {
    const DEVICE_INFO device = Driver()->GetDeviceInfo();
    return std::max(device.dataTimeout / 2, device.connectionTimeout);
}

uint32_t CBaseRTPChannel::Run() {
    const std::string driverName = Driver()->GetDriverName();
    // Read at each start of the worker, so an edited settings file takes effect at the next Start.
    // Both modes must be known before a loop opens ports.
    m_rtpMode = Utils::ReadDeviceSettings(driverName, Driver()->GetDeviceInfo()).rtpTransportMode;
    m_streamingMode = Utils::ReadStreamingMode(driverName);
    if (m_streamingMode == kStreamingUnicast)
        UnicastLoop();
    else
        MulticastLoop();
    return 0;
}

void CBaseRTPChannel::UnicastLoop() {
    bool restart = false;
    for (;;) {
        uint32_t wait = 1000;
        if (GetState() != kChannelRunning || restart) {
            if (StartSession(restart)) {
                CEvent* firstFrame[] = {&StopEvent(), &m_frameEvent};
                const int woke = CEvent::WaitForAny(firstFrame, 2, FirstFrameTimeout());
                if (woke == 1)
                    SetState(kChannelRunning);
                else if (woke < 0)
                    wait = 10;
                restart = false;
            } else if (!StopEvent().Wait(0)) {
                // A device that refused the configuration or the connection is asked again only
                // after the time a started session gets for its first frame: every attempt may
                // be a failed login, and cameras lock the account after a few.
                wait = FirstFrameTimeout();
            }
        }
        CEvent* events[] = {&StopEvent(), &ChangeEvent(), &m_sessionOverEvent, &m_byeRestartEvent};
        const int woke = CEvent::WaitForAny(events, 4, wait);
        if (woke == 0) {
            m_rtcpHandler.GetStopEvent().Set();
            SetState(kChannelStopped);
            CloseSession(false);
            SetCameraState(false);
            return;
        }
        if (woke == 1) {
            restart = ApplyParamsChange(CheckParamsChanged());
            continue;
        }
        if (woke == 2) {
            m_sessionOverEvent.Reset();
            m_byeRestartEvent.Reset();
            SetState(kChannelSignalLost);
            continue;
        }
        if (woke == 3) {
            m_byeRestartEvent.Reset();
            // A running stream is set up again on its ports; any other state starts afresh anyway.
            restart = GetState() == kChannelRunning;
            continue;
        }
        if (IsAlive())
            continue;
        SetState(kChannelSignalLost);
        ReportLongLoss();
    }
}

void CBaseRTPChannel::ReportLongLoss() {
    // With a dataTimeout of 10000 the signal counts as lost after 10000 ms without a frame, but
    // the host is told only after more than 20000 ms. Each later poll that fails tells it again,
    // while the offline message is logged once.
    if (GetMsSinceLastFrame() <= 2 * Driver()->GetDeviceInfo().dataTimeout)
        return;
    if (HostSink())
        platform::CallSwallowingExceptions([&] { HostSink()->VideoSignalLost(); });
    SetCameraState(false);
}

// With keep, the ports stay open and PrepareDevice is skipped. On failure everything is closed,
// even what keep had spared.
bool CBaseRTPChannel::StartSession(bool keep) {
    m_rtcpHandler.GetStopEvent().Set();
    CloseSession(keep);
    // What the closed session said of its end is over with it.
    m_sessionOverEvent.Reset();
    m_byeRestartEvent.Reset();
    m_timeStampConverter.Reset();
    if (keep || PrepareDevice()) {
        // Cleared before the ports open, so that the wait for the first frame is not ended by a
        // frame of the previous session.
        m_rtcpEvent.Reset();
        m_frameEvent.Reset();
        if (OpenClientPorts(keep))
            return true;
    }
    m_rtcpHandler.GetStopEvent().Set();
    CloseSession(false);
    return false;
}

bool CBaseRTPChannel::OpenClientPorts(bool keep) {
    // Other transports need no local UDP ports, and with keep the pair is still open.
    if (m_rtpMode != kRtpOverUdp || keep)
        return true;
    // Tries 3556, 3558 and so on up to 4554, 500 pairs at most, with RTCP on the odd port above. A
    // quiet port costs the full 1500 ms, a busy one less, so the stop event is checked before
    // each.
    for (uint32_t port = kFirstClientPort; port < kClientPortLimit; port += 2) {
        if (StopEvent().Wait(0))
            return false;
        m_packetEvent.Reset();
        m_receiver.SetUser(this);
        if (!m_receiver.OpenUnicast(static_cast<uint16_t>(port)))
            continue;
        // A pair on which the device already sends (left over from an earlier session) is not quiet.
        CEvent* events[] = {&StopEvent(), &m_packetEvent};
        // A negative result means silence for the whole wait, the wanted outcome. A stop request
        // closes the port here and ends the search on the next pass.
        if (CEvent::WaitForAny(events, 2, kQuietPortWaitMs) < 0 &&
            m_rtcpHandler.Open(this, m_deviceAddress, static_cast<uint16_t>(port + 1)))
            return true;
        CloseReceivers();
    }
    return false;
}

bool CBaseRTPChannel::OpenReceiver(const std::string& address, uint16_t port) {
    if (address.empty() || port == 0) {
        CloseReceivers();
        return false;
    }
    m_receiver.SetUser(this);
    m_packetEvent.Reset();
    m_rtcpEvent.Reset();
    // The stop event is checked before each open, so a stop request is noticed between the two. If
    // either fails, both receivers are closed.
    if (!StopEvent().Wait(0) && m_receiver.OpenMulticast(address.c_str(), port) && !StopEvent().Wait(0) &&
        m_rtcpHandler.OpenMulticast(this, m_deviceAddress, address.c_str(), static_cast<uint16_t>(port + 1)))
        return true;
    CloseReceivers();
    return false;
}

void CBaseRTPChannel::CloseReceivers() {
    m_receiver.Close();
    m_rtcpHandler.Close();
    m_mediaClock->ForgetVideo();
}

void CBaseRTPChannel::CloseSession(bool keep) {
    if (!keep)
        CloseReceivers();
}

bool CBaseRTPChannel::IsAlive() {
    return GetMsSinceLastFrame() <= Driver()->GetDeviceInfo().dataTimeout;
}

void CBaseRTPChannel::OnRtpPacket(const sockaddr_in& source, const CRTPPacket& packet) {
    // Packets from other hosts are dropped before they can set the packet event, so they can't
    // make a port look busy.
    if (source.sin_addr.s_addr != m_deviceAddress)
        return;
    AcceptPacket(packet);
}

void CBaseRTPChannel::AcceptPacket(const CRTPPacket& packet) {
    m_packetEvent.Set();
    m_rtcpHandler.NoteSequence(packet.GetSequenceNumber());
    ProcessPacket(packet);
}

bool CBaseRTPChannel::OnFrame(ipcapture::IVideoFrame* frame) {
    // Set even if the host then refuses the frame: the session counts as started, but only an
    // accepted frame refreshes the frame time and marks the camera online.
    m_frameEvent.Set();
    if (!DeliverFrame(frame))
        return false;
    NoteFrame();
    SetCameraState(true);
    return true;
}

void CBaseRTPChannel::OnFrameTime(uint32_t rtpTimestamp, uint64_t captureTime) {
    CSenderReport report;
    if (m_rtcpHandler.GetSenderReport(report))
        m_mediaClock->NoteVideoFrame(report, kVideoClockRate, rtpTimestamp, captureTime);
}

std::pair<uint32_t, uint32_t> CBaseRTPChannel::GetResolution() {
    // One locked copy, so that width and height belong to the same change.
    const CHANNEL_PARAMS params = GetParams();
    return {params.width, params.height};
}

void CBaseRTPChannel::GetFrameTime(uint32_t rtpTimestamp, SYSTEMTIME& systemTime) {
    // When the converter gives 0 or the conversion fails, the frame gets the current system time
    // instead.
    const uint64_t fileTime = m_timeStampConverter.Convert(rtpTimestamp);
    if (fileTime == 0 || !platform::FileTimeToSystemTime(fileTime, &systemTime))
        platform::GetSystemTime(&systemTime);
}

std::string CBaseRTPChannel::GetStreamName() {
    const std::string name = Driver()->GetDriverName();
    // A purpose of 1 on a driver named X gives "X::LiveStream"; a value above 2 gives the bare
    // name.
    switch (Params().streamPurpose) {
        case 0:
            return name + "::RecStream";
        case 1:
            return name + "::LiveStream";
        case 2:
            return name + "::RemoteStream";
        default:
            return name;
    }
}

}  // namespace velmora
