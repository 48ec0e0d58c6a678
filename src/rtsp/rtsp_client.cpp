#include "rtsp/rtsp_client.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "platform/clock.h"
#include "platform/exceptions.h"
#include "platform/socket.h"
#include "platform/text_utils.h"

namespace velmora {

namespace {

// How often the loop asks KeepAlive whether an OPTIONS is due; the interval between two OPTIONS
// follows the session time-out.
constexpr uint32_t kLoopWaitMs = 2000;
// How often a UDP session looks whether the device closed the control connection.
constexpr uint32_t kConnectionCheckMs = 250;
// Keeps the wait for the TEARDOWN reply short once Stop was called.
constexpr uint32_t kStopReceiveTimeoutMs = 100;
constexpr size_t kHeaderReceive = 256;
constexpr size_t kBodyReceive = 512;
// No device reply comes near this; a longer one (or one that never ends its headers) fails the
// request instead of growing without limit.
constexpr size_t kMaxReply = 256 * 1024;
constexpr size_t kInterleavedBuffer = 8192;
constexpr size_t kInterleavedSmall = 4096;
constexpr uint32_t kMinBlockSize = 101;

// A number too large for size_t becomes SIZE_MAX, so that ReadReply sees it as over its limit and
// not as "no body". A missing or unreadable value gives 0, which means no body.
size_t ContentLength(const std::string& headers) {
    const std::string value = Utils::ExtractValue(Utils::ToLower(headers), "content-length", ": ", "&\r\n");
    size_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    (void)end;
    if (error == std::errc::result_out_of_range)
        return SIZE_MAX;
    return error == std::errc() ? length : 0;
}

}  // namespace

CBaseRTSPClient::CBaseRTSPClient(IDriver* driver) : CBaseThread(driver) {}

// The thread uses the members, so it has to end before they are destroyed.
CBaseRTSPClient::~CBaseRTSPClient() {
    Stop();
}

const char* CBaseRTSPClient::MethodName(uint32_t method) {
    switch (method) {
        case kRtspDescribe:
            return "DESCRIBE";
        case kRtspSetup:
            return "SETUP";
        case kRtspPlay:
            return "PLAY";
        case kRtspTeardown:
            return "TEARDOWN";
        case kRtspOptions:
            return "OPTIONS";
        default:
            return "";
    }
}

// Blocks the caller while the host is resolved and connected. The parameters are copied, so the
// scheme that ExecuteRequest stores after a 401 stays in this client.
bool CBaseRTSPClient::Start(const RTSP_PARAMS& params, IRTSPClientUser* user, uint32_t transportMode) {
    m_reply.Reset();
    m_params = params;
    m_user = user;
    m_transportMode = transportMode;
    m_lastResult = false;
    {
        CFastMutexGuard guard(m_failureLock);
        m_lastFailure.clear();
    }
    if (!Connect()) {
        NoteFailure("no connection to the RTSP port " + m_params.host + ":" + std::to_string(m_params.port));
        Stop();
        return false;
    }
    if (StartThread("RTSP Client Thread"))
        return true;
    Stop();
    return false;
}

bool CBaseRTSPClient::StartMulticast(const RTSP_PARAMS& params, IRTSPClientUser* user) {
    // Set before the thread starts, because Run and BuildRequest read it without a lock.
    m_multicast = true;
    return Start(params, user, kTransportUdp);
}

// The order matters: with the event set first, a receive woken by the shutdown finds Stopping()
// true. The socket is closed after the wait because the thread still sends its TEARDOWN through
// it.
void CBaseRTSPClient::Stop() {
    m_stopEvent.Set();
    if (m_socket.IsValid()) {
        m_socket.SetReceiveTimeout(kStopReceiveTimeoutMs);
        // Wakes a receive that waits for a reply or stream data at once; the TEARDOWN that the
        // thread sends on its way out still goes through the open send side.
        m_socket.ShutdownReceive();
    }
    // With the default time-outs this is 5000 * 2 + 1000 = 11000 ms.
    StopThread(std::max(m_params.receiveTimeout, m_params.sendTimeout) * 2 + 1000);
    m_socket.Close();
    // Zero lets the first keep-alive check of a later session send at once.
    m_lastKeepAlive = 0;
}

bool CBaseRTSPClient::Connect() {
    m_socket.Close();
    if (!m_socket.CreateTcp())
        return false;
    // Set before connecting, so that the connection starts out with these limits and the buffer
    // size can count in the TCP window negotiation.
    if (!m_socket.SetReceiveBuffer(m_params.receiveBuffer) ||
        !m_socket.SetReceiveTimeout(m_params.receiveTimeout) ||
        !m_socket.SetSendTimeout(m_params.sendTimeout)) {
        m_socket.Close();
        return false;
    }
    const uint32_t address = Utils::ResolveHost(m_params.host);
    if (address == 0 || !m_socket.Connect(address, m_params.port, m_params.connectTimeout)) {
        m_socket.Close();
        return false;
    }
    return true;
}

// User callbacks are wrapped so that their exceptions do not leave the thread function. After a
// failed DESCRIBE there is no session to tear down; a refusal by the user or a failed SETUP still
// goes through TEARDOWN.
uint32_t CBaseRTSPClient::Run() {
    m_playEvent.Reset();
    if (!ExecuteRequest(kRtspDescribe)) {
        if (m_user)
            platform::CallSwallowingExceptions([&] { m_user->OnSessionEnded(); });
        return 0;
    }
    // The user's answer: without a user it is yes, from a user that throws it is no.
    const auto accepted = [&](auto&& ask) {
        return m_user == nullptr || platform::CallSwallowingExceptions(ask, false);
    };
    const bool go = accepted([&] { return m_user->SdpInfoReceived(m_reply.GetDescription()); });
    const auto setupAccepted = [&] {
        return accepted([&] {
            return m_user->SetupReplyReceived(m_reply.GetTransportDestination(), m_reply.GetTransportPort());
        });
    };
    // Evaluated left to right: the transport values come from the SETUP reply, so the user is
    // asked about them only after that request succeeded.
    if (go && ExecuteRequest(kRtspSetup) && setupAccepted()) {
        m_playEvent.Set();
        // The positions are the results tested below: 0 is stop, 1 is play, and a negative result
        // means neither fired.
        CEvent* events[] = {&m_stopEvent, &m_playEvent};
        // Over UDP nothing else reads the connection: without a look, a device that closed it
        // would be noticed only by the next keep-alive or the channel's data time-out. Between its
        // events the thread waits on the connection itself, so a close is seen at once (our own
        // Stop shuts the receive side, which ends that wait too). Should the device send anything
        // there, the connection stays readable until the next keep-alive reads it; until then the
        // thread looks at it every 250 ms instead.
        const bool watchConnection = m_transportMode == kTransportUdp && !m_multicast;
        bool waitOnConnection = watchConnection;
        uint64_t keepAliveDue = platform::MonotonicMs() + kLoopWaitMs;
        for (;;) {
            const uint64_t now = platform::MonotonicMs();
            // Guards the unsigned subtraction: with a due time of 5000 and now at 5200 the wait is
            // 0, not a huge number.
            uint32_t wait = keepAliveDue > now ? static_cast<uint32_t>(keepAliveDue - now) : 0;
            if (watchConnection && !waitOnConnection)
                wait = std::min(wait, kConnectionCheckMs);
            // While the connection is watched this only polls the events; the real wait is the one
            // on the socket below.
            int fired = CEvent::WaitForAny(events, 2, waitOnConnection ? 0 : wait);
            bool readable = false;
            if (fired < 0 && waitOnConnection) {
                readable = m_socket.WaitReadable(static_cast<int>(wait)) != platform::WaitResult::kTimeout;
                // Asked again because Stop may have ended the socket wait; its shutdown must lead
                // to the stop branch rather than look like a close by the device.
                fired = CEvent::WaitForAny(events, 2, 0);
            }
            if (fired == 0)
                break;
            if (fired == 1) {
                // In interleaved transport this call lasts as long as the stream, which is why the
                // keep-alive time is counted anew afterwards.
                ExecuteRequest(kRtspPlay);
                keepAliveDue = platform::MonotonicMs() + kLoopWaitMs;
                continue;
            }
            if (watchConnection && m_socket.PeerClosed()) {
                m_lastResult = false;
                if (!Stopping())  // our own Stop shuts the receive side too
                    NoteFailure("the device closed the connection");
                break;
            }
            if (readable)
                waitOnConnection = false;
            if (platform::MonotonicMs() >= keepAliveDue) {
                KeepAlive();
                keepAliveDue = platform::MonotonicMs() + kLoopWaitMs;
                // Waiting on the connection is tried again even if KeepAlive sent nothing; data
                // still unread just clears the flag in the next round.
                waitOnConnection = watchConnection;
            }
        }
    }
    // ExecuteRequest lets this one request through while stopping, and a failure of it leaves the
    // noted failure text as it is.
    ExecuteRequest(kRtspTeardown);
    if (m_user)
        platform::CallSwallowingExceptions([&] { m_user->OnSessionEnded(); });
    return 0;
}

// Sends OPTIONS once more than half the session time-out has passed: with 60 s, at the first check
// after 30 s. The first call of a session sends at once.
void CBaseRTSPClient::KeepAlive() {
    const uint32_t timeout =
        m_reply.GetSessionTimeout() ? m_reply.GetSessionTimeout() : m_params.defaultSessionTimeout;
    const uint64_t now = platform::MonotonicMs();
    // Widened to 64 bits because the parser lets a time-out up to the u32 limit through, and times
    // 1000 that would overflow.
    if (m_lastKeepAlive != 0 && now - m_lastKeepAlive <= uint64_t{timeout} * 1000 / 2)
        return;
    ExecuteRequest(kRtspOptions);
    // Stored whatever the result, so a failed OPTIONS is not repeated every two seconds.
    m_lastKeepAlive = now;
}

// Sends a request and, after a 401, repeats it once if the device demands another scheme than the
// one in use. The new scheme stays in m_params, so later requests carry it from the start.
bool CBaseRTSPClient::ExecuteRequest(uint32_t method) {
    if (method != kRtspTeardown && Stopping())
        return false;
    bool sent = TransmitRequest(method);
    if (sent && m_reply.GetStatusCode() == 401 && m_reply.GetDemandedScheme() != m_params.authScheme) {
        m_params.authScheme = m_reply.GetDemandedScheme();
        sent = TransmitRequest(method);
    }
    // The status counts only together with sent, since after a failed transmission it still
    // belongs to an earlier reply. An interleaved PLAY parses no reply either, so there the status
    // is that of the last parsed one.
    m_lastResult = sent && m_reply.GetStatusCode() / 100 == 2;
    if (m_lastResult && method == kRtspPlay) {
        CFastMutexGuard guard(m_failureLock);
        m_lastFailure.clear();
    } else if (!m_lastResult && method != kRtspTeardown && !Stopping()) {
        // Empty means that a whole reply came in, so the cause is taken from the reply. A 2xx
        // status ends up here when Parse refused the reply, for example for a body it could not
        // read as SDP.
        std::string cause = m_transmitFailure;
        if (cause.empty()) {
            cause = "answered \"" + m_reply.GetStatusLine() + "\"";
            if (m_reply.GetStatusCode() / 100 == 2)
                cause += " with a reply that cannot be used";
        }
        NoteFailure(RequestText(method) + " " + cause);
    }
    return m_lastResult;
}

std::string CBaseRTSPClient::RequestText(uint32_t method) const {
    // The URL as sent never holds a login, but a device's Content-Base might: cut any user part.
    std::string url = method == kRtspSetup ? GetTrackUrl() : GetBaseUrl();
    const size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        const size_t hostEnd = std::min(url.find('/', scheme + 3), url.size());
        const size_t at = url.rfind('@', hostEnd);
        if (at != std::string::npos && at > scheme)
            url.erase(scheme + 3, at - scheme - 2);
    }
    return std::string(MethodName(method)) + " " + url;
}

void CBaseRTSPClient::NoteFailure(const std::string& text) {
    CFastMutexGuard guard(m_failureLock);
    m_lastFailure = text;
}

std::string CBaseRTSPClient::GetLastFailure() const {
    CFastMutexGuard guard(m_failureLock);
    return m_lastFailure;
}

// Notes a cause only when the exchange itself fails. When Parse refuses a reply, m_transmitFailure
// stays empty and ExecuteRequest quotes the status line instead.
bool CBaseRTSPClient::TransmitRequest(uint32_t method) {
    m_transmitFailure.clear();
    if (!m_socket.IsValid()) {
        m_transmitFailure = "found the connection closed";
        return false;
    }
    const std::string request = BuildRequest(method);
    // A partly sent request counts as failed, because the device cannot act on half of one.
    if (m_socket.Send(request.data(), request.size()) != static_cast<long>(request.size())) {
        m_transmitFailure = "could not be sent";
        return false;
    }
    // The PLAY reply arrives in the stream and is skipped by the splitter.
    if (method == kRtspPlay && m_transportMode == kTransportInterleaved)
        return ReceiveInterleaved();
    std::string reply;
    if (!ReadReply(reply)) {
        m_transmitFailure = "got no complete answer";
        return false;
    }
    return m_reply.Parse(method, reply);
}

bool CBaseRTSPClient::ReadReply(std::string& reply) {
    reply.clear();
    char buffer[kBodyReceive];
    size_t expected = 0;  // 0 until the headers are complete
    // Each receive waits at most the receive time-out; a reply trickling in byte by byte would
    // reset it forever, so the whole reply has a deadline too.
    const uint64_t timeout = m_params.receiveTimeout;
    const uint64_t deadline = platform::MonotonicMs() + 2 * timeout;
    for (;;) {
        size_t want = kHeaderReceive;
        if (expected != 0) {
            if (reply.size() >= expected)
                return true;
            want = std::min(expected - reply.size(), kBodyReceive);
        }
        if (timeout != 0) {
            const uint64_t now = platform::MonotonicMs();
            if (now >= deadline)
                return false;
            if (deadline - now < timeout &&
                m_socket.WaitReadable(static_cast<int>(deadline - now)) == platform::WaitResult::kTimeout)
                return false;
        }
        const long n = m_socket.Receive(buffer, want);
        // Closed, failed or timed out before the reply was complete: a cut reply is no reply.
        if (n <= 0)
            return false;
        reply.append(buffer, static_cast<size_t>(n));
        if (expected == 0) {
            const size_t end = reply.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (reply.size() > kMaxReply)
                    return false;
                continue;
            }
            const size_t length = ContentLength(reply.substr(0, end + 4));
            if (length > kMaxReply - (end + 4))
                return false;
            expected = end + 4 + length;
        }
    }
}

bool CBaseRTSPClient::ReceiveInterleaved() {
    // Lives for this call only and calls back into this object: Feed leads to OnInterleavedPacket
    // and OnInterleavedBye. It needs the channel from the SETUP reply, so SETUP has to come first.
    CRTSPStreamParser splitter(m_reply.GetInterleavedChannel(), this);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kInterleavedBuffer]);
    size_t want = kInterleavedBuffer;
    for (;;) {
        const long n = m_socket.Receive(buffer.get(), want);
        // A receive time-out ends the loop like a close does, so a stream silent for
        // receiveTimeout ends PLAY.
        if (n <= 0)
            return true;
        if (Stopping())
            return false;
        splitter.Feed(buffer.get(), static_cast<size_t>(n));
        if (Stopping())
            return false;  // an RTCP BYE in what was just fed
        // After 1460 bytes the next read asks for 8192, after 5000 for 5000. As n is at most want,
        // the request cannot outgrow the buffer.
        want = static_cast<size_t>(n) < kInterleavedSmall ? kInterleavedBuffer : static_cast<size_t>(n);
    }
}

void CBaseRTSPClient::OnInterleavedPacket(const CRTPPacket& packet) {
    if (m_user)
        platform::CallSwallowingExceptions([&] { m_user->OnStreamPacket(packet); });
}

void CBaseRTSPClient::OnInterleavedBye() {
    // Set before the user is told, so that the receive loop stops right after this Feed and Run
    // goes on to TEARDOWN even if the callback throws.
    m_stopEvent.Set();
    if (m_user)
        platform::CallSwallowingExceptions([&] { m_user->OnRtcpBye(); });
}

void CBaseRTSPClient::OnInterleavedSenderReport(const CSenderReport& report) {
    if (m_user)
        platform::CallSwallowingExceptions([&] { m_user->OnRtcpSenderReport(report); });
}

// The Content-Base of the device wins over the configured address once a reply has named one.
std::string CBaseRTSPClient::GetBaseUrl() const {
    const std::string& base = m_reply.GetContentBase();
    if (base.find("rtsp://") != std::string::npos)
        return base;
    // Leading slashes are dropped because one is added below: "/live" and "live" give the same
    // URL, and a path of slashes alone gives just "/".
    const size_t start = m_params.path.find_first_not_of('/');
    return "rtsp://" + m_params.host + ":" + std::to_string(m_params.port) + "/" +
           (start == std::string::npos ? std::string() : m_params.path.substr(start));
}

std::string CBaseRTSPClient::GetTrackUrl() const {
    const MEDIA_DESCRIPTION* media = m_reply.GetDescription().GetMedia(m_params.mediaKind);
    const std::string control = media ? media->control : std::string();
    if (control.find("://") != std::string::npos)
        return control;
    std::string base = GetBaseUrl();
    if (control.empty() || base.empty())
        return base.empty() ? control : base;
    if (base.back() == '/')
        base.pop_back();
    if (control.front() != '/')
        base += '/';
    return base + control;
}

// Asks m_reply for the next CSeq, so it is to be called once per transmission; the repeat after a
// 401 is built anew for its own number and credentials.
std::string CBaseRTSPClient::BuildRequest(uint32_t method) {
    const std::string name = MethodName(method);
    const std::string url = method == kRtspSetup ? GetTrackUrl() : GetBaseUrl();
    std::string text = name + " " + url + " RTSP/1.0\r\n";
    text += "CSeq: " + std::to_string(m_reply.NextCSeq()) + "\r\n";

    // Joins the configured login with the last challenge, which m_reply keeps beyond the reply
    // that brought it.
    RTSP_CREDENTIALS credentials;
    credentials.user = m_params.user;
    credentials.password = m_params.password;
    credentials.demandedScheme = m_reply.GetDemandedScheme();
    credentials.realm = m_reply.GetRealm();
    credentials.nonce = m_reply.GetNonce();
    text += BuildAuthorization(m_params.authScheme, name, url, credentials);
    text += "User-Agent: Velmora\r\n";

    const std::string& session = m_reply.GetSessionId();
    switch (method) {
        case kRtspDescribe:
            text += "Accept: application/sdp\r\n";
            break;
        case kRtspSetup: {
            const MEDIA_DESCRIPTION* media = m_reply.GetDescription().GetMedia(m_params.mediaKind);
            std::string profile = media ? media->profile : std::string();
            // A missing or plain profile gets the lower transport added; a profile such as
            // "RTP/SAVP" goes out as the description gave it.
            if (profile.empty() || profile == "RTP/AVP")
                profile = m_transportMode == kTransportInterleaved ? "RTP/AVP/TCP" : "RTP/AVP/UDP";
            text += "Transport: " + profile + (m_multicast ? ";multicast" : ";unicast");
            if (m_multicast) {
                // The port comes from the description, not from the client's own ports: 15000 is
                // sent as "15000-15001".
                const uint32_t port = media ? media->port : 0;
                text += ";client_port=" + std::to_string(port) + "-" + std::to_string(port + 1);
            } else if (m_transportMode == kTransportInterleaved) {
                text += ";interleaved=0-1";
            } else {
                text += ";client_port=" + std::to_string(m_params.clientRtpPort) + "-" +
                        std::to_string(m_params.clientRtcpPort);
            }
            text += "\r\n";
            if (m_params.blockSize >= kMinBlockSize)
                text += "Blocksize: " + std::to_string(m_params.blockSize) + "\r\n";
            break;
        }
        case kRtspPlay:
            if (!session.empty())
                text += "Session: " + session + "\r\n";
            // A configured range has to include its unit, as the default does with "npt=".
            text +=
                "Range: " + (m_params.range.empty() ? std::string("npt=0.000-") : m_params.range) + "\r\n";
            break;
        default:
            if (!session.empty())
                text += "Session: " + session + "\r\n";
            break;
    }
    if (!m_params.require.empty())
        text += "Require: " + m_params.require + "\r\n";
    // The blank line ends the headers; a header appended to the returned text would no longer
    // belong to the request.
    text += "\r\n";
    return text;
}

}  // namespace velmora
