#include "audio/base_audio_rtsp_channel.h"

#include <algorithm>

#include "platform/exceptions.h"
#include "platform/socket.h"
#include "platform/text_utils.h"
#include "tessarine/host_sinks.h"

namespace velmora {

namespace {

using namespace ipcapture;

constexpr const char* kSdpInfoReceived = "velmora::CBaseAudioRTSPChannel::SdpInfoReceived";
constexpr const char* kSetDeviceState = "velmora::CBaseAudioRTSPChannel::SetDeviceState";
// Shorter poll of MulticastLoop, used after a session start that brought no frame and no session
// end within the time-out.
constexpr uint32_t kMulticastQuickWaitMs = 20;

// No audio stream has such a format, and a host timing it by its rate would overflow.
// G.711 and G.726 without a rate take 8000 Hz; AAC has no such default.
bool SaneAudioFormat(const AUDIO_STREAM_FORMAT& format) {
    constexpr uint32_t kMaxSampleRate = 192000;
    constexpr uint8_t kMaxChannels = 8;
    if (format.sampleRate > kMaxSampleRate || format.channels == 0 || format.channels > kMaxChannels)
        return false;
    return format.sampleRate != 0 || format.codec != kCodecAac;
}

// 0.0.0.0 is what a server writes when the group is only decided at SETUP.
bool IsGroupAddress(const std::string& address) {
    return !address.empty() && address != "0.0.0.0";
}

}  // namespace

CBaseAudioRTSPChannel::CBaseAudioRTSPChannel(IDriver* driver, uint32_t channelNumber, uint32_t channelIndex,
                                             IAudioSink* hostSink, IHostCodecList* hostCodecList)
    : CBaseRTPDataChannel(driver, channelNumber),
      CLoggerInstance(driver),
      m_channelIndex(channelIndex),
      m_rtspClient(driver),
      m_hostSink(hostSink),
      m_hostCodecList(hostCodecList),
      m_depacketizer(driver, channelIndex),
      m_mediaClock(CMediaClock::ForInput(driver, channelNumber)) {
    m_depacketizer.SetClient(this);
    m_depacketizer.SetClock(this);
}

CBaseAudioRTSPChannel::~CBaseAudioRTSPChannel() {
    StopAll();
}

void CBaseAudioRTSPChannel::StopAll() {
    // The worker ends first, because it could otherwise start a new session after the client was
    // stopped.
    Stop();
    m_rtspClient.Stop();
    CloseReceivers();
}

// Ends the worker of the last start and gives its network start-up back; under the channel lock.
void CBaseAudioRTSPChannel::EndWorker() {
    // The event is set before the hook runs, so a step that the hook comes too early to interrupt
    // can still see the stop request. Sockets are released only after the join, as the worker uses
    // them.
    m_stopEvent.Set();
    OnStopRequested();
    JoinThread(2 * DeviceTimeout());
    if (m_networkStarted) {
        platform::SocketCleanup();
        // The flag pairs each start-up with one cleanup, so a second Stop releases nothing twice.
        m_networkStarted = false;
    }
}

bool CBaseAudioRTSPChannel::Start() {
    CFastMutexGuard guard(m_channelLock);
    EndWorker();
    // Taken before the thread exists, because the worker needs sockets from its first step. If the
    // thread doesn't start, it is given back below; otherwise EndWorker does that.
    m_networkStarted = platform::SocketStartup();
    const bool started = StartThread("Audio RTSP Channel");
    if (!started && m_networkStarted) {
        platform::SocketCleanup();
        m_networkStarted = false;
    }
    return started;
}

bool CBaseAudioRTSPChannel::Stop() {
    CFastMutexGuard guard(m_channelLock);
    EndWorker();
    return true;
}

bool CBaseAudioRTSPChannel::MoveState(std::initializer_list<uint32_t> from, uint32_t to) {
    CFastMutexGuard guard(m_stateLock);
    // A move from a state not listed is refused without telling the host. This lets several places
    // ask for the same move: StartSession can set running before and after the client starts, and
    // the host hears it once.
    if (std::find(from.begin(), from.end(), m_state.load()) == from.end())
        return false;
    m_state = to;
    // Under the lock, so that the host hears the changes in the order they happened.
    if (m_hostSink)
        platform::CallSwallowingExceptions([&] { m_hostSink->AudioChannelStateChanged(m_channelIndex, to); });
    return true;
}

void CBaseAudioRTSPChannel::SetDeviceState(bool ok) {
    if (m_reportedOk.exchange(ok) == ok)
        return;
    const std::string host = m_driver->GetDeviceInfo().host;
    const std::string device = m_driver->GetChannelCount() > 1 ? Utils::Format("video-server %s (channel %u)",
                                                                               host.c_str(), m_channelNumber)
                                                               : Utils::Format("camera %s", host.c_str());
    unsigned level = kLogInfo;
    const char* text = "%s: Audio signal from %s is OK";
    if (!ok) {
        switch (m_state.load()) {
            case kAudioStateStopped:
                text = "%s: Audio channel was stopped for %s";
                break;
            case kAudioStateError:
                level = kLogFailure;
                text = "%s: Error occurs in audio channel for %s";
                break;
            case kAudioStateSignalLost:
                level = kLogFailure;
                text = "%s: Audio signal was lost for %s";
                break;
            default:
                level = kLogWarning;
                text = "%s: Unexpected channel status for %s";
                break;
        }
    }
    m_driver->DebugMessage(level, text, kSetDeviceState, device.c_str());
}

AUDIO_STREAM_FORMAT CBaseAudioRTSPChannel::GetStreamFormat() {
    CFastMutexGuard guard(m_formatLock);
    return m_streamFormat;
}

void CBaseAudioRTSPChannel::SetStreamFormat(const AUDIO_STREAM_FORMAT& format) {
    CFastMutexGuard guard(m_formatLock);
    m_streamFormat = format;
    // Set under the lock together with the format; FeedDepacketizer picks it up with the next
    // packet.
    m_formatPending = true;
}

void CBaseAudioRTSPChannel::SetAacParameters(const AAC_PARAMETERS& parameters) {
    CFastMutexGuard guard(m_formatLock);
    m_aacParameters = parameters;
    m_formatPending = true;
}

bool CBaseAudioRTSPChannel::Configure() {
    ResolveDeviceAddress();
    // Connecting can be entered only from stopped or signal lost, so a restart has to leave the
    // channel in one of these.
    MoveState({kAudioStateStopped, kAudioStateSignalLost}, kAudioStateConnecting);
    if (ConfigureDevice())
        return true;
    MoveState({kAudioStateConnecting, kAudioStateRunning}, kAudioStateSignalLost);
    return false;
}

bool CBaseAudioRTSPChannel::StartSession() {
    if (m_rtpMode == kRtpOverRtsp) {
        // An interleaved session needs no client ports, and its data can arrive while the client
        // is still starting. Running is set beforehand because OnAudioFrame refuses frames in
        // other states.
        MoveState({kAudioStateConnecting}, kAudioStateRunning);
    } else if (!OpenClientPorts()) {
        MoveState({kAudioStateConnecting, kAudioStateRunning}, kAudioStateSignalLost);
        return false;
    }
    const DEVICE_INFO device = m_driver->GetDeviceInfo();
    RTSP_PARAMS parameters;
    parameters.port = 554;
    // The ports are read after OpenClientPorts, since SETUP has to name the ones really in use.
    parameters.clientRtpPort = m_receiver.GetPort();
    parameters.clientRtcpPort = m_rtcpHandler.GetPort();
    parameters.host = device.host;
    parameters.user = device.user;
    parameters.password = device.password;
    parameters.connectTimeout = device.connectionTimeout;
    parameters.receiveTimeout = device.connectionTimeout;
    parameters.blockSize = m_rtpBlockSize;
    // Called after the defaults are filled in, so the subclass can replace them, such as port 554.
    FillRtspParameters(parameters);
    // The second check keeps a stop that came during Start from being reported as running.
    if (m_rtspClient.Start(parameters, this, m_rtpMode) && !StopRequested()) {
        MoveState({kAudioStateConnecting}, kAudioStateRunning);
        return true;
    }
    MoveState({kAudioStateConnecting, kAudioStateRunning}, kAudioStateSignalLost);
    return false;
}

void CBaseAudioRTSPChannel::CloseSession() {
    // After a stop request the move is left to OnSessionClosed, which also accepts signal lost as
    // a starting state.
    if (!StopRequested())
        MoveState({kAudioStateConnecting, kAudioStateRunning}, kAudioStateClosing);
    // The client stops before the receiver closes, because its callbacks can open the receiver in
    // multicast.
    m_rtspClient.Stop();
    m_receiver.Close();
    m_rtcpHandler.Close();
    OnSessionClosed();
}

void CBaseAudioRTSPChannel::OnSessionClosed() {
    if (StopRequested())
        MoveState({kAudioStateConnecting, kAudioStateRunning, kAudioStateSignalLost}, kAudioStateClosing);
    else
        MoveState({kAudioStateConnecting, kAudioStateRunning}, kAudioStateClosing);
}

void CBaseAudioRTSPChannel::OnSignalLost() {
    MoveState({kAudioStateConnecting, kAudioStateRunning}, kAudioStateSignalLost);
    SetDeviceState(false);
}

void CBaseAudioRTSPChannel::OnDeviceEndedSession() {
    // With the threads that feed the depacketizer stopped, the samples it holds of an unfinished
    // frame go to the host while the channel still runs; the next session's stream starts anew.
    m_rtspClient.Stop();
    m_receiver.Close();
    m_rtcpHandler.Close();
    m_depacketizer.Flush();
}

void CBaseAudioRTSPChannel::OnStopped() {
    MoveState({kAudioStateClosing, kAudioStateError}, kAudioStateStopped);
    SetDeviceState(false);
}

void CBaseAudioRTSPChannel::OnStreamsOpened() {
    MoveState({kAudioStateConnecting}, kAudioStateRunning);
}

// Multicast variant of StartSession: it names no client ports, as the receiver is opened from the
// callbacks once the group is known.
bool CBaseAudioRTSPChannel::StartRtspSession() {
    const DEVICE_INFO device = m_driver->GetDeviceInfo();
    RTSP_PARAMS parameters;
    parameters.host = device.host;
    parameters.user = device.user;
    parameters.password = device.password;
    parameters.connectTimeout = device.connectionTimeout;
    parameters.receiveTimeout = device.connectionTimeout;
    FillRtspParameters(parameters);
    // Reset before the client starts, so that an end left from the previous session isn't taken
    // for this one and an early end of this one isn't erased.
    m_sessionEndedEvent.Reset();
    if (!StopRequested() && m_rtspClient.StartMulticast(parameters, this))
        return true;
    CloseSession();
    return false;
}

void CBaseAudioRTSPChannel::MulticastLoop() {
    bool sessionUp = true;
    const uint32_t timeout = DeviceTimeout();
    // One attempt: configure, start the session, then wait for the first sign of life. An attempt
    // that fails early closes the session and leaves sessionUp as it was.
    auto startAndWait = [&] {
        if (!Configure()) {
            CloseSession();
            return;
        }
        if (!StartRtspSession())
            return;
        CEvent* events[] = {&m_stopEvent, &m_frameEvent, &m_sessionEndedEvent};
        const int woke = CEvent::WaitForAny(events, 3, timeout);
        // Index 1 is a frame and 2 the end of the session. A stop or a time-out makes sessionUp
        // false, and the loop then polls faster.
        sessionUp = woke == 1 || woke == 2;
    };
    CloseSession();
    m_frameEvent.Reset();
    startAndWait();
    for (;;) {
        // The wait for the stop event is also the pause between checks, so a stop is noticed
        // without delay.
        if (m_stopEvent.Wait(sessionUp ? kLoopWaitMs : kMulticastQuickWaitMs)) {
            CloseSession();
            MoveState({kAudioStateClosing, kAudioStateError}, kAudioStateStopped);
            SetDeviceState(false);
            return;
        }
        // The age counts from the last frame the host accepted. With a time-out of 5000 ms, a
        // frame accepted 5200 ms ago leads to a restart; so does an RTCP bye at once.
        if (m_lastFrameTime.GetElapsedMs() > timeout || m_byeEvent.Wait(0)) {
            // Has to come before CloseSession, which would turn running into closing, a state from
            // which Configure can't move to connecting.
            MoveState({kAudioStateConnecting, kAudioStateRunning}, kAudioStateSignalLost);
            SetDeviceState(false);
            m_frameEvent.Reset();
            CloseSession();
            // Frames can still arrive until CloseSession has stopped their source. Without this
            // second reset such a late frame would pass for the first one of the new session.
            m_frameEvent.Reset();
            startAndWait();
        }
    }
}

void CBaseAudioRTSPChannel::OnRtcpBye() {
    CBaseRTPDataChannel::OnRtcpBye();
}

void CBaseAudioRTSPChannel::OnSessionEnded() {
    m_sessionEndedEvent.Set();
    // Over UDP nothing else tells the unicast loop that the device ended the session; an
    // interleaved session ends with its connection and its data.
    if (!IsMulticast() && m_rtpMode == kRtpOverUdp)
        m_sessionOverEvent.Set();
}

void CBaseAudioRTSPChannel::OnStreamPacket(const CRTPPacket& packet) {
    // Packets from the RTSP connection arrive here, where the packet event and the sequence note
    // for RTCP are handled too; ProcessPacket only feeds the depacketizer.
    m_packetEvent.Set();
    m_rtcpHandler.NoteSequence(packet.GetSequenceNumber());
    FeedDepacketizer(packet);
}

void CBaseAudioRTSPChannel::ProcessPacket(const CRTPPacket& packet) {
    FeedDepacketizer(packet);
}

void CBaseAudioRTSPChannel::FeedDepacketizer(const CRTPPacket& packet) {
    if (m_formatPending.exchange(false)) {
        CFastMutexGuard guard(m_formatLock);
        m_depacketizer.SetStreamFormat(m_streamFormat);
        m_depacketizer.SetAacParameters(m_aacParameters);
    }
    m_depacketizer.OnRtpPacket(packet.GetPayload(), packet.GetPayloadLength(), packet.GetSequenceNumber(),
                               packet.GetMarker() != 0, packet.GetTimestamp());
}

bool CBaseAudioRTSPChannel::MapCaptureTime(uint32_t rtpTimestamp, uint32_t clockRate, uint64_t& captureTime) {
    CSenderReport report;
    return m_rtcpHandler.GetSenderReport(report) &&
           m_mediaClock->MapAudio(report, clockRate, rtpTimestamp, captureTime);
}

bool CBaseAudioRTSPChannel::OnAudioFrame(IAudioFrame* frame) {
    m_frameEvent.Set();
    if (StopRequested() || m_state.load() != kAudioStateRunning || !m_hostSink)
        return false;
    bool taken = false;
    platform::CallSwallowingExceptions([&] { taken = m_hostSink->DeliverAudioFrame(frame); });
    if (!taken)
        return false;
    NoteFrameTaken();
    SetDeviceState(true);
    return true;
}

bool CBaseAudioRTSPChannel::SdpInfoReceived(const SESSION_DESCRIPTION& description) {
    const AUDIO_STREAM_FORMAT& offered = description.audioFormat;
    const std::string address = m_driver->GetDeviceName();
    if (offered.codec == 1 || !SaneAudioFormat(offered)) {
        Log(kLogFailure, "%s: Audio encoding for device %s doesn't recognized: %s", kSdpInfoReceived,
            address.c_str(), description.audio.encoding.c_str());
        return false;
    }
    {
        CFastMutexGuard guard(m_formatLock);
        AUDIO_STREAM_FORMAT& format = m_streamFormat;
        switch (offered.codec) {
            case kCodecG711ALaw:
            case kCodecG711MuLaw:
                if (format.codec == offered.codec) {
                    if (offered.sampleRate != 0)
                        format.sampleRate = offered.sampleRate;
                } else {
                    format.codec = offered.codec;
                    format.bitRate = 64000;
                    format.bitsPerSample = 16;
                    format.channels = 1;
                    format.sampleRate = offered.sampleRate != 0 ? offered.sampleRate : 8000;
                }
                break;
            case kCodecG726:
                if (format.codec == kCodecG726) {
                    if (offered.sampleRate != 0)
                        format.sampleRate = offered.sampleRate;
                    if (offered.bitRate != 0)
                        format.bitRate = offered.bitRate;
                } else {
                    format.codec = kCodecG726;
                    format.bitsPerSample = 16;
                    format.channels = 1;
                    format.bitRate = offered.bitRate != 0 ? offered.bitRate : 32000;
                    format.sampleRate = offered.sampleRate != 0 ? offered.sampleRate : 8000;
                }
                break;
            case kCodecAac: {
                const AAC_PARAMETERS& aac = description.aac;
                if (offered.channels > 2)
                    Log(kLogFailure,
                        "%s: AAC Audio with %u channels doesn't supported by system for device %s: %s",
                        kSdpInfoReceived, static_cast<unsigned>(offered.channels), address.c_str(),
                        aac.formatParameters.c_str());
                if (aac.sizeLength != 13 || aac.indexLength != 3 || aac.indexDeltaLength != 3 ||
                    aac.ctsDeltaLength != 0 || aac.dtsDeltaLength != 0)
                    Log(kLogWarning,
                        "%s: Audio format parameters for device %s doesn't compatible with parser: %s",
                        kSdpInfoReceived, address.c_str(), aac.formatParameters.c_str());
                if (format.codec == kCodecAac) {
                    if (offered.sampleRate != 0)
                        format.sampleRate = offered.sampleRate;
                    if (offered.channels != 0)
                        format.channels = offered.channels;
                } else {
                    format.codec = kCodecAac;
                    format.bitRate = 0;
                    format.bitsPerSample = offered.bitsPerSample;
                    format.channels = offered.channels;
                    format.sampleRate = offered.sampleRate;
                }
                m_aacParameters = aac;
                break;
            }
            default:
                return false;
        }
        m_formatPending = true;
    }

    if (IsMulticast()) {
        const MEDIA_DESCRIPTION& audio = description.audio;
        m_groupFromSetup = !IsGroupAddress(audio.connectionAddress) || audio.port == 0;
        m_describedGroup = IsGroupAddress(audio.connectionAddress) ? audio.connectionAddress : std::string();
        m_describedPort = static_cast<uint16_t>(audio.port);
        if (!m_groupFromSetup)
            OpenReceiver(audio.connectionAddress, m_describedPort);
    }
    return true;
}

bool CBaseAudioRTSPChannel::SetupReplyReceived(const std::string& destination, uint32_t port) {
    // Nothing is left to do for unicast, or when the description already opened the receiver.
    if (!IsMulticast() || !m_groupFromSetup)
        return true;
    // What the description gave takes precedence, and the reply fills only the gaps: a described
    // group with port 0 and a reply with port 5004 give that group on 5004.
    const std::string group = IsGroupAddress(m_describedGroup) ? m_describedGroup : destination;
    const uint32_t groupPort = m_describedPort != 0 ? m_describedPort : port;
    // Checked before the cast to 16 bits, where 70000 would turn into 4464.
    if (!IsGroupAddress(group) || groupPort == 0 || groupPort > 65535)
        return false;
    OpenReceiver(group, static_cast<uint16_t>(groupPort));
    return true;
}

}  // namespace velmora
