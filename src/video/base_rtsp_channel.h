#pragma once

#include <cstdint>
#include <string>

#include "media/rtp_media_parser.h"
#include "rtsp/rtsp_client.h"
#include "runtime/logger_instance.h"
#include "runtime/smart_ptr.h"
#include "settings/driver_settings.h"
#include "video/base_rtp_channel.h"

namespace velmora {

// The RTP video channel whose session RTSP controls: owns the RTSP client, picks the
// depacketizer the session description announces and runs the multicast session loop.
class CBaseRTSPChannel : public CBaseRTPChannel, public IRTSPClientUser, public CLoggerInstance {
  public:
    CBaseRTSPChannel(uint32_t channelIndex, IDriver* driver, ipcapture::IVideoSink* hostSink);
    ~CBaseRTSPChannel() override;

    void MulticastLoop() override;
    bool OpenClientPorts(bool keep) override;
    void CloseSession(bool keep) override;
    bool IsAlive() override;
    void ProcessPacket(const CRTPPacket& packet) override;
    virtual void FillRtspParameters(RTSP_PARAMS& parameters) = 0;

    // IRTCPHandlerUser and IRTSPClientUser
    void OnRtcpBye() override;
    bool SdpInfoReceived(const SESSION_DESCRIPTION& description) override;
    bool SetupReplyReceived(const std::string& destination, uint32_t port) override;
    void OnStreamPacket(const CRTPPacket& packet) override;
    void OnRtcpSenderReport(const CSenderReport& report) override;
    void OnSessionEnded() override;

  protected:
    // Stops the worker, then whatever session threads it left running (after a forced end it could not
    // close them). Every most derived class calls it first in its destructor, while the members those
    // threads reach are still whole.
    void StopAll();
    // The parameters every session start shares: host, credentials and time-outs.
    RTSP_PARAMS BaseRtspParameters();
    bool StartMulticastSession();
    void CloseMulticastSession();
    // Tells the host, once per change of cause, why the RTSP session failed: the client's last
    // failure, or `cause` (empty: the session played, so the next failure is news again).
    void ReportSessionFailure();
    void ReportSessionFailure(const std::string& cause);

  private:
    CBaseRTSPClient m_rtspClient;
    CManualEvent m_sessionEndedEvent;
    TSmartPtr<CRTPMediaParser> m_depacketizer;
    // Multicast with a description that names no group: the SETUP reply names it. Client thread.
    bool m_groupFromSetup = false;
    std::string m_describedGroup;
    uint16_t m_describedPort = 0;
    CLoggerInstance m_sessionFailureLog;
};

}  // namespace velmora
