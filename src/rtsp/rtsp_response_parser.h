#pragma once

#include <cstdint>
#include <string>

#include "rtsp/rtsp_authorization.h"
#include "rtsp/sdp_response_parser.h"

namespace velmora {

// RTSP request methods, numbered as the client and the parser use them.
enum : uint32_t {
    kRtspDescribe = 1,
    kRtspSetup = 2,
    kRtspPlay = 3,
    kRtspTeardown = 4,
    kRtspOptions = 5,
};

// The reply state of an RTSP session: every reply updates the fields it names; the others keep
// their values from earlier replies.
class CRTSPResponseParser {
  public:
    void Reset();
    // True when the reply is acceptable: status 200 or 401, every header understood, and for
    // DESCRIBE a session description that parses.
    bool Parse(uint32_t method, const std::string& reply);

    const std::string& GetProtocol() const { return m_protocol; }
    uint32_t GetStatusCode() const { return m_statusCode; }
    uint32_t GetCSeq() const { return m_cseq; }
    // The client counts its requests in the CSeq field: incremented before each request,
    // overwritten by each reply.
    uint32_t NextCSeq() { return ++m_cseq; }
    const std::string& GetContentBase() const { return m_contentBase; }
    const std::string& GetContentType() const { return m_contentType; }
    uint32_t GetContentLength() const { return m_contentLength; }
    const std::string& GetSessionId() const { return m_sessionId; }
    uint32_t GetSessionTimeout() const { return m_sessionTimeout; }  // seconds, 0 until named
    uint32_t GetDemandedScheme() const { return m_demandedScheme; }
    const std::string& GetRealm() const { return m_realm; }
    const std::string& GetNonce() const { return m_nonce; }
    uint8_t GetInterleavedChannel() const { return m_interleavedChannel; }
    uint32_t GetServerRtpPort() const { return m_serverRtpPort; }
    uint32_t GetServerRtcpPort() const { return m_serverRtcpPort; }
    // The status line of the last reply, printable characters only.
    const std::string& GetStatusLine() const { return m_statusLine; }
    // The multicast group and its first port as a SETUP reply names them (destination, port).
    const std::string& GetTransportDestination() const { return m_transportDestination; }
    uint32_t GetTransportPort() const { return m_transportPort; }
    const SESSION_DESCRIPTION& GetDescription() const { return m_description; }

  private:
    bool ParseHeader(const std::string& line);
    bool ParseTransport(const std::string& line);
    void ParseSession(const std::string& value);
    bool ParseAuthenticate(const std::string& value);

    std::string m_protocol;
    uint32_t m_statusCode = 0;
    uint32_t m_cseq = 0;
    std::string m_contentBase;
    std::string m_contentType;
    uint32_t m_contentLength = 0;
    std::string m_sessionId;
    uint32_t m_sessionTimeout = 0;
    uint32_t m_demandedScheme = kAuthNone;
    std::string m_realm;
    std::string m_nonce;
    uint8_t m_interleavedChannel = 0;
    uint32_t m_serverRtpPort = 0;
    uint32_t m_serverRtcpPort = 0;
    std::string m_statusLine;
    std::string m_transportDestination;
    uint32_t m_transportPort = 0;
    SESSION_DESCRIPTION m_description;
    CSDPResponseParser m_sdp;
};

}  // namespace velmora
