#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "audio/audio_channel_creator.h"
#include "audio/base_rtp_data_channel.h"
#include "audio/rtp_audio_parser.h"
#include "rtp/media_clock.h"
#include "rtsp/rtsp_client.h"
#include "runtime/fast_mutex.h"
#include "runtime/logger_instance.h"
#include "tessarine/host_sinks.h"

namespace velmora {

// An audio input channel driven by an RTSP session: keeps the channel state the host sees,
// opens and closes the session and its ports, takes the audio format from the session
// description, hands the depacketized frames to the host while it runs and logs when the audio
// signal comes and goes. The device configuration and the RTSP address come from a subclass.
//
// Threads: the host calls Start, Stop and GetState; the worker runs the session loops and is the
// only thread that configures the device; the RTSP client thread calls the IRTSPClientUser
// operations; frames come on whichever thread feeds the depacketizer. State changes are made
// under one lock and reported to the host in the order they happen.
class CBaseAudioRTSPChannel : public CBaseRTPDataChannel,
                              public CLoggerInstance,
                              public IAudioInputChannel,
                              public IRTSPClientUser,
                              public IAudioParserClient,
                              public IAudioClock {
  public:
    CBaseAudioRTSPChannel(IDriver* driver, uint32_t channelNumber, uint32_t channelIndex,
                          ipcapture::IAudioSink* hostSink, ipcapture::IHostCodecList* hostCodecList);
    // Stops the worker and the session; a most derived class calls Stop first in its own
    // destructor.
    ~CBaseAudioRTSPChannel() override;

    // IAudioInputChannel. Start on a running channel stops the old worker and starts a new one.
    bool Start() override;
    bool Stop() override;
    uint32_t GetState() override { return m_state.load(); }

    // IRTCPHandlerUser and IRTSPClientUser (RTSP client thread)
    void OnRtcpBye() override;
    bool SdpInfoReceived(const SESSION_DESCRIPTION& description) override;
    bool SetupReplyReceived(const std::string& destination, uint32_t port) override;
    void OnStreamPacket(const CRTPPacket& packet) override;
    void OnSessionEnded() override;

    // IAudioParserClient
    bool OnAudioFrame(ipcapture::IAudioFrame* frame) override;
    // IAudioClock: through this stream's and the video's sender reports (see CMediaClock).
    bool MapCaptureTime(uint32_t rtpTimestamp, uint32_t clockRate, uint64_t& captureTime) override;

    // Logs the audio signal state once per change.
    void SetDeviceState(bool ok);

    // The format the next packets are depacketized with.
    AUDIO_STREAM_FORMAT GetStreamFormat();

  protected:
    bool StartSession() override;
    void CloseSession() override;
    void MulticastLoop() override;
    bool Configure() override;
    void ProcessPacket(const CRTPPacket& packet) override;
    void OnStreamsOpened() override;
    void OnSessionClosed() override;
    void OnSignalLost() override;
    void OnDeviceEndedSession() override;
    void OnStopped() override;
    virtual void FillRtspParameters(RTSP_PARAMS& parameters) = 0;
    virtual bool ConfigureDevice() = 0;
    // Called by Stop once the stop event is set: ends a blocking step of the worker so that Stop
    // does not wait for a device time-out.
    virtual void OnStopRequested() {}

    // Moves the state to `to` when it is one of `from` and tells the host; false otherwise.
    bool MoveState(std::initializer_list<uint32_t> from, uint32_t to);
    // Replaces the stream format; the depacketizer takes it on its packet thread.
    void SetStreamFormat(const AUDIO_STREAM_FORMAT& format);
    void SetAacParameters(const AAC_PARAMETERS& parameters);
    bool StartRtspSession();
    // Stops the worker and the session threads; safe to call more than once.
    void StopAll();
    bool IsMulticast() const { return m_streamingMode != kStreamingUnicast; }

    std::atomic<bool> m_reportedOk{false};
    std::atomic<uint32_t> m_state{ipcapture::kAudioStateStopped};
    CFastMutex m_channelLock;
    uint32_t m_channelIndex;
    CBaseRTSPClient m_rtspClient;
    ipcapture::IAudioSink* m_hostSink;
    ipcapture::IHostCodecList* m_hostCodecList;
    CManualEvent m_sessionEndedEvent;
    CBaseRTPAudioParser m_depacketizer;

  private:
    std::shared_ptr<CMediaClock> m_mediaClock;
    void EndWorker();
    void FeedDepacketizer(const CRTPPacket& packet);

    CFastMutex m_stateLock;
    // The stream format and AAC parameters, written by the worker and the RTSP client thread and
    // handed to the depacketizer by the thread that feeds it.
    CFastMutex m_formatLock;
    AUDIO_STREAM_FORMAT m_streamFormat;
    AAC_PARAMETERS m_aacParameters;
    std::atomic<bool> m_formatPending{false};
    // Multicast with a description that names no group: the SETUP reply names it.
    bool m_groupFromSetup = false;
    std::string m_describedGroup;
    uint16_t m_describedPort = 0;
};

}  // namespace velmora
