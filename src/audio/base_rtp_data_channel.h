#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "rtp/rtcp_handler.h"
#include "rtp/rtp_receiver.h"
#include "runtime/base_thread.h"
#include "runtime/driver_interface.h"
#include "runtime/event.h"
#include "runtime/time_stamp.h"
#include "settings/driver_settings.h"

namespace velmora {

// The worker-thread base of the audio input channels: owns the stream's RTP receiver and RTCP
// handler, binds a quiet local port pair, accepts RTP only from the device, reads the device's
// streaming settings when the thread starts and runs the unicast session loop, which restarts
// the session whenever the host has taken no frame for longer than the device time-out, or at
// once when the device ends a session that brought frames. A failed or refused start is
// followed by a wait of the device time-out.
//
// Threads: the worker runs Run and owns the session objects; the receiver's UDP threads call
// OnRtpPacket (one call at a time), the RTCP handler's thread OnRtcpBye. Those only set events, note the
// sequence for RTCP and feed the depacketizer.
class CBaseRTPDataChannel : protected CBaseThread, public IRTPReceiverUser, public IRTCPHandlerUser {
  public:
    // The even local ports searched for a quiet RTP/RTCP pair.
    static constexpr uint32_t kFirstClientPort = 3556;
    static constexpr uint32_t kClientPortLimit = 4556;
    static constexpr uint32_t kQuietPortWaitMs = 500;
    static constexpr uint32_t kLoopWaitMs = 2000;

    CBaseRTPDataChannel(IDriver* driver, uint32_t channelNumber);
    ~CBaseRTPDataChannel() override;

    // IRTPReceiverUser: packets from any address but the device's are dropped.
    void OnRtpPacket(const sockaddr_in& source, const CRTPPacket& packet) override;
    void OnReceiveTimeout() override {}
    void OnReceiverClosed() override {}
    // IRTCPHandlerUser
    void OnRtcpBye() override;

  protected:
    uint32_t Run() override;
    // Opens the receiver on a multicast group and port, and the RTCP handler on port + 1.
    virtual bool OpenReceiver(const std::string& address, uint16_t port);
    // Binds a client port pair.
    virtual bool StartSession();
    virtual void CloseSession();
    virtual void MulticastLoop() = 0;
    virtual bool Configure() = 0;
    // Hands a packet from the device to the depacketizer.
    virtual void ProcessPacket(const CRTPPacket& packet) = 0;
    virtual void OnIdle() {}
    virtual void Reserved12() {}
    virtual void OnStreamsOpened() {}
    virtual void OnSessionClosed() {}
    virtual void OnSignalLost() {}
    // The device ended a unicast session (before OnSignalLost): what it sent is all there is.
    virtual void OnDeviceEndedSession() {}
    virtual void OnStopped() {}
    virtual void Reserved17() {}

    void UnicastLoop();
    // Closes what is open and starts a new session; its time-out counts from now.
    void BeginUnicastSession();
    // How long the unicast loop may wait before it looks at the time-out again.
    uint32_t NextCheckMs();
    bool OpenClientPorts();
    void CloseReceivers();
    // Resolves the device's host name again, so that a name that failed once is retried at the
    // next session. Worker thread.
    void ResolveDeviceAddress();
    uint32_t DeviceTimeout() { return m_driver->GetDeviceInfo().connectionTimeout; }
    bool StopRequested() { return m_stopEvent.Wait(0); }
    void ForgetSessionEnd();
    // The host took a frame: the data time-out starts again, and the session counts as one that
    // delivered. Any thread.
    void NoteFrameTaken();

    bool m_networkStarted = false;
    // Written by the worker, read by the packet threads.
    std::atomic<uint32_t> m_deviceAddress{0};
    IDriver* m_driver;
    uint32_t m_channelNumber;
    CEvent m_frameEvent{false};
    CManualEvent m_packetEvent;
    CManualEvent m_byeEvent;
    // Set when the device ends a unicast UDP session (its RTCP BYE, or the end of the RTSP
    // session that controls it), so that the unicast loop starts a new one at once.
    CManualEvent m_byeRestartEvent;
    CManualEvent m_sessionOverEvent;
    CRTPReceiver m_receiver;
    CRTCPHandler m_rtcpHandler;
    CTime m_lastFrameTime;
    // The host took a frame of the current session.
    std::atomic<bool> m_sessionDelivered{false};
    uint32_t m_rtpMode = kRtpOverUdp;
    uint32_t m_rtpBlockSize = 0;
    uint32_t m_streamingMode = kStreamingUnicast;
};

}  // namespace velmora
