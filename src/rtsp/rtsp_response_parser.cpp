/*
 * Turns the device's replies into the state from which the client builds its next request. Parse
 * reads the status line, gives the header lines to ParseHeader and passes the body of a DESCRIBE
 * reply to the SDP parser. Session, Content-Base, challenge and transport values outlive the reply
 * that brought them, until a later header replaces them or Reset clears them. A reply refused
 * halfway keeps the values already stored from it.
 */
#include "rtsp/rtsp_response_parser.h"

#include <strings.h>

#include <cctype>
#include <limits>

#include "platform/text_utils.h"
#include "rtsp/text_lines.h"

namespace velmora {

namespace {

constexpr size_t kMaxStatusLine = 160;

// A device's text as it may go into a log line: printable ASCII only, bounded.
std::string PrintableLine(const std::string& line) {
    std::string out;
    for (char c : line) {
        if (out.size() == kMaxStatusLine)
            break;
        // Holds for signed and unsigned char: bytes from 0x80 up are either negative or above the
        // upper bound, and are dropped both ways.
        if (c >= 0x20 && c < 0x7F)
            out += c;
    }
    return out;
}

// A longer protocol word makes Parse refuse the reply, while a content type is merely cut at its
// limit.
constexpr size_t kMaxProtocol = 127;
constexpr size_t kMaxContentType = 255;

using Utils::IsSpace;

void SkipSpace(const std::string& text, size_t& pos) {
    while (pos < text.size() && IsSpace(text[pos]))
        ++pos;
}

// Reads an unsigned decimal number after optional white space; saturates at the u32 limit.
bool ReadNumber(const std::string& text, size_t& pos, uint32_t& value) {
    SkipSpace(text, pos);
    const size_t start = pos;
    uint64_t result = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        result = result * 10 + static_cast<unsigned>(text[pos] - '0');
        // Limiting after each digit keeps the 64-bit result from overflowing, however many digits
        // follow.
        if (result > std::numeric_limits<uint32_t>::max())
            result = std::numeric_limits<uint32_t>::max();
        ++pos;
    }
    // No digit at all: value keeps what the caller put there.
    if (pos == start)
        return false;
    value = static_cast<uint32_t>(result);
    return true;
}

// "name: %lu" on the lower-cased line.
bool ReadNumberHeader(const std::string& lower, const char* prefix, uint32_t& value) {
    const std::string p(prefix);
    // The colon has to follow the name directly. "CSeq : 5" passes the name check in ParseHeader
    // but fails here, and the whole reply is refused.
    if (lower.compare(0, p.size(), p) != 0)
        return false;
    size_t pos = p.size();
    return ReadNumber(lower, pos, value);
}

// The next run of non-blank characters after optional white space.
std::string ReadToken(const std::string& text, size_t& pos) {
    SkipSpace(text, pos);
    const size_t start = pos;
    while (pos < text.size() && !IsSpace(text[pos]))
        ++pos;
    return text.substr(start, pos - start);
}

bool SameName(const std::string& name, const char* known) {
    return strcasecmp(name.c_str(), known) == 0;
}

}  // namespace

// Start calls this so that a new session does not send the session id, Content-Base or challenge
// of the previous one.
void CRTSPResponseParser::Reset() {
    m_protocol.clear();
    m_statusCode = 0;
    m_cseq = 0;
    m_contentBase.clear();
    m_contentType.clear();
    m_contentLength = 0;
    m_sessionId.clear();
    m_sessionTimeout = 0;
    m_demandedScheme = kAuthNone;
    m_realm.clear();
    m_nonce.clear();
    m_interleavedChannel = 0;
    m_serverRtpPort = 0;
    m_serverRtcpPort = 0;
    m_statusLine.clear();
    m_transportDestination.clear();
    m_transportPort = 0;
    m_description = SESSION_DESCRIPTION();
    m_sdp.Reset();
}

// True means the client can work with the reply, which includes a 401 whose challenge was
// understood; the caller tells the two apart by the status code.
bool CRTSPResponseParser::Parse(uint32_t method, const std::string& reply) {
    size_t pos = 0;
    std::string line;
    bool more = NextLine(reply, pos, line);

    // Status line: "RTSP/1.0 200 OK".
    size_t at = 0;
    const std::string protocol = ReadToken(line, at);
    uint32_t status = 0;
    if (protocol.empty() || protocol.size() > kMaxProtocol || !ReadNumber(line, at, status))
        return false;
    // Stored before the status is judged, so that the client can quote a refusal such as a 404 in
    // its failure text.
    m_protocol = protocol;
    m_statusCode = status;
    m_statusLine = PrintableLine(line);
    // Cleared for each reply, otherwise one without the header would seem to announce the body of
    // an earlier one.
    m_contentLength = 0;
    // Other statuses end here with their headers unread; even a 201 counts as unusable.
    if (status != 200 && status != 401)
        return false;

    while (more) {
        more = NextLine(reply, pos, line);
        // The blank line ends the headers, and pos then stands at the start of the body.
        if (line.empty())
            break;
        if (!ParseHeader(line))
            return false;
    }

    // Complete without a body, as a 401 often is; m_description stays as it was.
    if (m_contentLength == 0)
        return true;
    if (!more)
        return false;  // a body is announced but the headers never ended
    // A body of any other method is ignored; ReadReply has already taken it off the connection.
    if (method != kRtspDescribe)
        return true;
    if (!m_sdp.Parse(reply.substr(pos, m_contentLength)))
        return false;
    // Replaced only after the SDP was parsed, so a failure leaves the former description in place.
    m_description = m_sdp.GetDescription();
    return true;
}

// False refuses the whole reply. Lines without a usable name and unknown headers are passed over
// with true.
bool CRTSPResponseParser::ParseHeader(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon < 2)
        return true;
    const std::string name = Utils::Trim(line.substr(0, colon));
    // Used for searching only where case matters in the value: positions found in it are applied
    // to the original line, so the URL of Content-Base keeps its case.
    const std::string lower = Utils::ToLower(line);

    if (SameName(name, "CSeq"))
        return ReadNumberHeader(lower, "cseq:", m_cseq);
    if (SameName(name, "Content-Length"))
        return ReadNumberHeader(lower, "content-length:", m_contentLength);
    if (SameName(name, "Content-Base")) {
        const size_t header = lower.find("content-base:");
        // A Content-Base without an rtsp URL is ignored, and the base known before stays.
        const size_t url = header == std::string::npos ? header : lower.find("rtsp://", header);
        if (url != std::string::npos)
            m_contentBase = Utils::Trim(line.substr(url));
        return true;
    }
    if (SameName(name, "Content-Type")) {
        if (lower.compare(0, 13, "content-type:") == 0) {
            size_t at = 13;
            const std::string type = ReadToken(lower, at);
            if (!type.empty())
                m_contentType = type.substr(0, kMaxContentType);
        }
        return true;
    }
    if (SameName(name, "Transport"))
        return ParseTransport(line);
    if (SameName(name, "Session")) {
        ParseSession(line.substr(colon + 1));
        return true;
    }
    if (SameName(name, "WWW-Authenticate"))
        return ParseAuthenticate(line.substr(colon + 1));
    return true;  // Date, Range, RTP-Info, Server, ... and anything else
}

// Takes each value only if it is present. "interleaved=2-3" gives channel 2, because '-' ends the
// value there.
bool CRTSPResponseParser::ParseTransport(const std::string& line) {
    const std::string channel = Utils::ExtractValue(line, "interleaved", "=", ";-");
    if (!channel.empty()) {
        size_t at = 0;
        uint32_t value = 0;
        if (ReadNumber(channel, at, value))
            m_interleavedChannel = static_cast<uint8_t>(value);
    }
    // '-' does not end this value, since both ports are needed: "6970-6971" gives 6970 and 6971. A
    // header without server_port is accepted, but one that names a single port refuses the reply.
    const std::string ports = Utils::ExtractValue(line, "server_port", "=", ";\r\n");
    if (!ports.empty()) {
        size_t at = 0;
        uint32_t rtp = 0, rtcp = 0;
        if (!ReadNumber(ports, at, rtp) || at >= ports.size() || ports[at] != '-')
            return false;
        ++at;
        if (!ReadNumber(ports, at, rtcp))
            return false;
        m_serverRtpPort = rtp;
        m_serverRtcpPort = rtcp;
    }
    // Multicast: "destination=239.255.12.1;ttl=1;port=15000-15001". The device's word on the group,
    // for descriptions that do not name it.
    const std::string destination = Utils::ExtractValue(line, "destination", "=", ";\r\n");
    if (!destination.empty())
        m_transportDestination = Utils::Trim(destination);
    const std::string port = Utils::ExtractValue(line, "port", "=", ";-\r\n");
    if (!port.empty()) {
        size_t at = 0;
        uint32_t value = 0;
        // An unreadable or too large port is skipped without refusing the reply.
        if (ReadNumber(port, at, value) && value <= 65535)
            m_transportPort = value;
    }
    return true;
}

// "Session: 4E2A1;timeout=60"; value is the text after the colon.
void CRTSPResponseParser::ParseSession(const std::string& value) {
    m_sessionId = Utils::Trim(value.substr(0, value.find(';')));
    if (value.find(';') == std::string::npos)
        return;
    const std::string timeout = Utils::ExtractValue(value, "timeout", "=", ";\r\n");
    if (timeout.empty()) {
        m_sessionId.clear();
        return;
    }
    size_t at = 0;
    uint32_t seconds = 0;
    // The result needs no check: on failure seconds stays 0 and is treated like a zero time-out.
    ReadNumber(timeout, at, seconds);
    // Zero must not be stored, because KeepAlive reads it as "the device named none" and would use
    // the configured default.
    m_sessionTimeout = seconds == 0 ? 30 : seconds;
}

// "WWW-Authenticate: Digest realm="cam", nonce="abc""; value is the text after the colon.
bool CRTSPResponseParser::ParseAuthenticate(const std::string& value) {
    // Cleared first, so that an unknown scheme leaves kAuthNone instead of the one from an earlier
    // challenge.
    m_demandedScheme = kAuthNone;
    size_t at = 0;
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t'))
        ++at;
    const size_t end = value.find_first_of(" \t\r\n", at);
    const std::string scheme = value.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The scheme has to be spelled exactly like this; "digest" in lower case counts as unknown.
    if (scheme == "Digest")
        m_demandedScheme = kAuthDigest;
    else if (scheme == "Basic")
        m_demandedScheme = kAuthBasic;
    else
        return true;

    const std::string rest = end == std::string::npos ? std::string() : value.substr(end);
    m_realm = ChallengeParam(rest, "realm");
    m_nonce = ChallengeParam(rest, "nonce");
    // Digest cannot be answered without realm and nonce, so such a challenge refuses the reply;
    // Basic needs neither.
    return m_demandedScheme != kAuthDigest || (!m_realm.empty() && !m_nonce.empty());
}

}  // namespace velmora
