#include "audio/base_rtp_data_channel.h"

#include <algorithm>

#include "platform/socket.h"

namespace velmora {

CBaseRTPDataChannel::CBaseRTPDataChannel(IDriver* driver, uint32_t channelNumber)
    : CBaseThread(driver),
      m_deviceAddress(Utils::ResolveHost(driver->GetDeviceInfo().host)),
      m_driver(driver),
      m_channelNumber(channelNumber),
      m_receiver(driver),
      m_rtcpHandler(driver) {}

CBaseRTPDataChannel::~CBaseRTPDataChannel() {
    // The join comes before the close because the worker opens and closes the same receivers.
    JoinThread(2 * DeviceTimeout());
    CloseReceivers();
}

void CBaseRTPDataChannel::ResolveDeviceAddress() {
    m_deviceAddress = Utils::ResolveHost(m_driver->GetDeviceInfo().host);
}

uint32_t CBaseRTPDataChannel::Run() {
    const std::string driverName = m_driver->GetDriverName();
    const DeviceSettings settings = Utils::ReadDeviceSettings(driverName, m_driver->GetDeviceInfo());
    // Stored before either loop opens a session, since OnRtcpBye reads the modes on another
    // thread.
    m_rtpMode = settings.rtpTransportMode;
    m_rtpBlockSize = settings.rtpBlockSize;
    m_streamingMode = Utils::ReadStreamingMode(driverName);
    if (m_streamingMode == kStreamingUnicast)
        UnicastLoop();
    else
        MulticastLoop();
    return 0;
}

void CBaseRTPDataChannel::BeginUnicastSession() {
    CloseSession();
    m_frameEvent.Reset();
    // Our own close ends the RTSP session too; only what a new session says counts.
    ForgetSessionEnd();
    m_sessionDelivered = false;
    if (!Configure() || !StartSession()) {
        CloseSession();
        ForgetSessionEnd();
    }
    // Each session gets the whole time-out from its start, whatever the last one delivered: the
    // frame event is set before a frame is noted as taken, so the loop must not go by the last
    // session's frames once it wakes.
    m_lastFrameTime.Update();
}

void CBaseRTPDataChannel::UnicastLoop() {
    BeginUnicastSession();
    for (;;) {
        CEvent* events[] = {&m_stopEvent, &m_sessionOverEvent, &m_byeRestartEvent};
        const int woke = CEvent::WaitForAny(events, 3, NextCheckMs());
        if (woke == 0) {
            CloseSession();
            OnStopped();
            return;
        }
        bool ended = woke == 1 || woke == 2;
        if (ended && !m_sessionDelivered) {
            // Only a session that brought frames is set up again at once: one the device refused
            // (a wrong login, an unknown encoding, an error status, a connection closed before any
            // frame) waits for the time-out, or the device would lock the account.
            ForgetSessionEnd();
            ended = false;
        }
        if (!ended && m_lastFrameTime.GetElapsedMs() < DeviceTimeout()) {
            OnIdle();
            continue;
        }
        if (ended)
            OnDeviceEndedSession();
        OnSignalLost();
        BeginUnicastSession();
        // Also after a failed start: a device that refuses the configuration gets the time-out too.
        CEvent* started[] = {&m_stopEvent, &m_frameEvent};
        CEvent::WaitForAny(started, 2, DeviceTimeout());
    }
}

uint32_t CBaseRTPDataChannel::NextCheckMs() {
    // Wake when the time-out runs out rather than at the next tick after it, so that the audio
    // of a device that comes back is asked for as soon as its video is.
    const uint32_t timeout = DeviceTimeout();
    const uint32_t elapsed = m_lastFrameTime.GetElapsedMs();
    if (elapsed >= timeout)
        return 0;
    return std::min(kLoopWaitMs, timeout - elapsed + 1);
}

void CBaseRTPDataChannel::NoteFrameTaken() {
    m_lastFrameTime.Update();
    m_sessionDelivered = true;
}

void CBaseRTPDataChannel::ForgetSessionEnd() {
    m_sessionOverEvent.Reset();
    m_byeRestartEvent.Reset();
}

bool CBaseRTPDataChannel::StartSession() {
    return OpenClientPorts();
}

bool CBaseRTPDataChannel::OpenClientPorts() {
    m_receiver.SetUser(this);
    // Tries 3556/3557, then 3558/3559, up to 4554/4555: 500 pairs, RTP on the even port and RTCP
    // on the next.
    for (uint32_t port = kFirstClientPort; static_cast<uint16_t>(port) < kClientPortLimit; port += 2) {
        if (StopRequested()) {
            m_receiver.SetUser(nullptr);
            return false;
        }
        // Reset before the open, because a packet can arrive as soon as the port is bound.
        m_packetEvent.Reset();
        if (!m_receiver.OpenUnicast(static_cast<uint16_t>(port)))
            continue;
        // A port on which something already arrives (a stream left over from an earlier session)
        // is not ours to take.
        CEvent* events[] = {&m_stopEvent, &m_packetEvent};
        // A negative result means neither a stop nor a device packet came within the wait. After a
        // stop the pair is closed and the check at the top of the next pass returns false.
        if (CEvent::WaitForAny(events, 2, kQuietPortWaitMs) < 0 &&
            m_rtcpHandler.Open(this, m_deviceAddress, static_cast<uint16_t>(port + 1))) {
            OnStreamsOpened();
            return true;
        }
        CloseReceivers();
    }
    m_receiver.SetUser(nullptr);
    return false;
}

bool CBaseRTPDataChannel::OpenReceiver(const std::string& address, uint16_t port) {
    if (address.empty() || port == 0)
        return false;
    m_receiver.SetUser(this);
    m_packetEvent.Reset();
    m_byeEvent.Reset();
    if (!StopRequested() && m_receiver.OpenMulticast(address.c_str(), port) && !StopRequested() &&
        m_rtcpHandler.OpenMulticast(this, m_deviceAddress, address.c_str(),
                                    static_cast<uint16_t>(port + 1))) {
        OnStreamsOpened();
        return true;
    }
    CloseReceivers();
    return false;
}

void CBaseRTPDataChannel::CloseReceivers() {
    m_receiver.Close();
    m_rtcpHandler.Close();
}

void CBaseRTPDataChannel::CloseSession() {
    // Also runs when nothing is open, as before the first start, so OnSessionClosed overrides must
    // cope with having no session.
    CloseReceivers();
    OnSessionClosed();
}

void CBaseRTPDataChannel::OnRtpPacket(const sockaddr_in& source, const CRTPPacket& packet) {
    if (source.sin_addr.s_addr != m_deviceAddress)
        return;
    m_packetEvent.Set();
    m_rtcpHandler.NoteSequence(packet.GetSequenceNumber());
    ProcessPacket(packet);
}

void CBaseRTPDataChannel::OnRtcpBye() {
    m_byeEvent.Set();
    // The multicast loop reads m_byeEvent; an interleaved session ends with its connection.
    if (m_streamingMode == kStreamingUnicast && m_rtpMode == kRtpOverUdp)
        m_byeRestartEvent.Set();
}

}  // namespace velmora
