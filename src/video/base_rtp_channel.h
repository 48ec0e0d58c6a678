#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/rtp_media_parser.h"
#include "rtp/media_clock.h"
#include "rtp/rtcp_handler.h"
#include "rtp/rtp_receiver.h"
#include "rtp/time_stamp_converter.h"
#include "settings/driver_settings.h"
#include "video/base_camera_channel.h"

namespace velmora {

// A video channel whose frames arrive as RTP: owns the receiver, the RTCP handler and the
// client port pair, accepts packets only from the device, and runs the session loop that
// starts, watches and restarts the stream and applies the host's picture changes.
class CBaseRTPChannel : public CBaseCameraChannel,
                        public IRTPReceiverUser,
                        public IRTCPHandlerUser,
                        public IMediaParserClient,
                        public IFrameTimeObserver {
  public:
    // The even local ports searched for a quiet RTP/RTCP pair.
    static constexpr uint16_t kFirstClientPort = 3556;
    static constexpr uint16_t kClientPortLimit = 4556;

    CBaseRTPChannel(uint32_t channelIndex, IDriver* driver, ipcapture::IVideoSink* hostSink);
    ~CBaseRTPChannel() override;

    uint32_t Run() override;

    virtual void MulticastLoop() = 0;
    virtual bool OpenReceiver(const std::string& address, uint16_t port);
    virtual bool OpenClientPorts(bool keep);
    virtual void CloseSession(bool keep);
    virtual bool IsAlive();
    virtual bool PrepareDevice() = 0;
    virtual void Reserved15() {}
    virtual void ProcessPacket(const CRTPPacket& packet) = 0;
    virtual void GetFrameTime(uint32_t rtpTimestamp, SYSTEMTIME& systemTime);
    virtual std::string GetStreamName();
    virtual bool ApplyParamsChange(uint32_t change) = 0;

    // IRTPReceiverUser
    void OnRtpPacket(const sockaddr_in& source, const CRTPPacket& packet) override;
    void OnReceiveTimeout() override {}
    void OnReceiverClosed() override {}

    // IMediaParserClient
    bool OnFrame(ipcapture::IVideoFrame* frame) override;
    std::pair<uint32_t, uint32_t> GetResolution() override;

    // IFrameTimeObserver: lines the device's audio up with these frames (see CMediaClock).
    void OnFrameTime(uint32_t rtpTimestamp, uint64_t captureTime) override;

    // The longest wait for the first frame of a new session.
    uint32_t FirstFrameTimeout();

  protected:
    bool StartSession(bool keep);
    void UnicastLoop();
    // The lost-signal steps of a poll that found no frames: the host's notice after twice the
    // data time-out, and the offline report.
    void ReportLongLoss();
    void CloseReceivers();
    // A packet of the session: wakes the liveness check, counts it for RTCP and hands it on.
    void AcceptPacket(const CRTPPacket& packet);
    bool IsMulticast() const { return m_streamingMode != kStreamingUnicast; }
    uint32_t RtpMode() const { return m_rtpMode; }
    uint16_t ClientRtpPort() { return m_receiver.GetPort(); }
    uint16_t ClientRtcpPort() { return m_rtcpHandler.GetPort(); }
    // Set when a frame is delivered; reset before a session starts.
    CManualEvent& FrameEvent() { return m_frameEvent; }
    // Set when the device ends the session with RTCP BYE.
    CManualEvent& RtcpEvent() { return m_rtcpEvent; }
    // Set when the device ended a unicast UDP session, so that the unicast loop restarts it at
    // once instead of at the data time-out: after its RTCP BYE on the same ports (the device sends
    // no more to them), after the end of the session that controls it on fresh ones.
    CManualEvent& ByeRestartEvent() { return m_byeRestartEvent; }
    CManualEvent& SessionOverEvent() { return m_sessionOverEvent; }

  private:
    uint32_t m_deviceAddress;
    CTimeStampConverter m_timeStampConverter;
    CRTPReceiver m_receiver;
    CRTCPHandler m_rtcpHandler;
    std::shared_ptr<CMediaClock> m_mediaClock;
    CManualEvent m_packetEvent;
    CManualEvent m_frameEvent;
    CManualEvent m_rtcpEvent;
    CManualEvent m_byeRestartEvent;
    CManualEvent m_sessionOverEvent;
    uint32_t m_rtpMode = 0;
    uint32_t m_streamingMode = 0;
};

}  // namespace velmora
