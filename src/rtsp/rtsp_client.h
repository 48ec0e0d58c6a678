#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/socket.h"
#include "rtp/rtcp_handler.h"
#include "rtp/rtp_packet.h"
#include "rtsp/rtsp_response_parser.h"
#include "rtsp/rtsp_stream_parser.h"
#include "runtime/base_thread.h"
#include "runtime/driver_interface.h"
#include "runtime/event.h"
#include "runtime/fast_mutex.h"

namespace velmora {

// Connection parameters of one RTSP session, filled by the channel and copied by the client.
struct RTSP_PARAMS {
    uint16_t port = 554;
    uint16_t clientRtpPort = 0;   // announced in SETUP (unicast UDP)
    uint16_t clientRtcpPort = 0;  // announced in SETUP (unicast UDP)
    std::string host;
    std::string user;
    std::string password;
    uint32_t connectTimeout = 5000;        // ms
    uint32_t receiveTimeout = 5000;        // ms, each wait for a reply or stream data
    uint32_t receiveBuffer = 65536;        // bytes
    uint32_t sendTimeout = 1000;           // ms
    uint32_t defaultSessionTimeout = 60;   // s, when the device names none
    uint32_t authScheme = kAuthNone;       // from the first request on; replaced after a 401
    std::string path;                      // stream path, appended to the base URL
    uint32_t mediaKind = kMediaKindVideo;  // which media description to set up
    std::string range;                     // Range of PLAY; empty: "npt=0.000-"
    std::string require;                   // Require header of every request; empty: none
    uint32_t blockSize = 0;                // Blocksize of SETUP, sent when at least 101
};

// The channel's side of an RTSP session; every call comes on the client's thread.
class IRTSPClientUser : public IRTCPHandlerUser {
  public:
    // OnRtcpBye(): an RTCP BYE arrived on the interleaved connection; the client already stops.
    // After a successful DESCRIBE: true to go on with SETUP, false to end the session.
    virtual bool SdpInfoReceived(const SESSION_DESCRIPTION& description) = 0;
    // After a successful SETUP, before PLAY: the multicast group and first port that the reply's
    // Transport header names (empty and 0 when it names none). True to go on with PLAY.
    virtual bool SetupReplyReceived(const std::string& destination, uint32_t port) {
        (void)destination;
        (void)port;
        return true;
    }
    // Every RTP packet received interleaved on the RTSP connection; valid during the call only.
    virtual void OnStreamPacket(const CRTPPacket& packet) = 0;
    // Every RTCP sender report received interleaved on the RTSP connection.
    virtual void OnRtcpSenderReport(const CSenderReport& report) { (void)report; }
    // Once at the end of every session thread, also after a failed DESCRIBE.
    virtual void OnSessionEnded() = 0;
};

enum : uint32_t {
    kTransportUdp = 0,
    kTransportInterleaved = 2,
};

// Runs one RTSP session with a device on the thread "RTSP Client Thread": DESCRIBE (answering
// an authentication challenge once), SETUP of one media stream, PLAY, OPTIONS as keep-alive, and
// TEARDOWN when told to stop. In interleaved transport it also receives the RTP stream on the
// RTSP connection. Logs nothing; reports through results and callbacks.
class CBaseRTSPClient : public CBaseThread, public IRTSPStreamParserUser {
  public:
    explicit CBaseRTSPClient(IDriver* driver);
    ~CBaseRTSPClient() override;

    // True when the socket connected and the thread started.
    bool Start(const RTSP_PARAMS& params, IRTSPClientUser* user, uint32_t transportMode);
    // Sets the multicast flag for the client's life, then starts with UDP transport.
    bool StartMulticast(const RTSP_PARAMS& params, IRTSPClientUser* user);
    // Ends the session (the thread sends TEARDOWN), waits for the thread, closes the socket.
    void Stop();

    // The reply state; read it on the client thread (inside callbacks) or after Stop.
    const CRTSPResponseParser& GetReplyState() const { return m_reply; }
    bool GetLastResult() const { return m_lastResult.load(); }
    // Why the session's last request failed, for the channel's log: the request and the device's
    // status line, or that the device did not answer. Holds no login. Empty until a request
    // failed; a successful PLAY empties it. Safe from any thread.
    std::string GetLastFailure() const;
    // The URLs the next request would use.
    std::string GetBaseUrl() const;
    std::string GetTrackUrl() const;

    static const char* MethodName(uint32_t method);

  protected:
    uint32_t Run() override;
    virtual std::string BuildRequest(uint32_t method);
    // The interleaved receive loop inside PLAY: true when the connection closed or failed,
    // false when the stop event ended it.
    virtual bool ReceiveInterleaved();

    // IRTSPStreamParserUser
    void OnInterleavedPacket(const CRTPPacket& packet) override;
    void OnInterleavedBye() override;
    void OnInterleavedSenderReport(const CSenderReport& report) override;

    bool ExecuteRequest(uint32_t method);
    bool TransmitRequest(uint32_t method);
    // Reads one whole reply (headers and Content-Length bytes of body); false when it is cut
    // short by a time-out or a closed connection, is not complete within twice the receive
    // time-out, or would exceed the reply size limit.
    bool ReadReply(std::string& reply);

  private:
    bool Connect();
    void KeepAlive();
    bool Stopping() { return m_stopEvent.Wait(0); }
    // "DESCRIBE rtsp://host:port/path", without any login.
    std::string RequestText(uint32_t method) const;
    void NoteFailure(const std::string& text);

    CRTSPResponseParser m_reply;
    platform::CSocket m_socket;
    RTSP_PARAMS m_params;
    IRTSPClientUser* m_user = nullptr;
    uint32_t m_transportMode = kTransportUdp;
    bool m_multicast = false;
    std::atomic<bool> m_lastResult{false};  // read by the channel thread
    uint64_t m_lastKeepAlive = 0;           // monotonic ms; 0 until the first
    CEvent m_playEvent{false};
    mutable CFastMutex m_failureLock;
    std::string m_lastFailure;      // under m_failureLock
    std::string m_transmitFailure;  // why the last TransmitRequest failed; client thread only
};

}  // namespace velmora
