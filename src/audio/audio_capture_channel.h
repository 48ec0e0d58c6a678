#pragma once

#include <cstdint>
#include <string>

#include "audio/base_audio_rtsp_channel.h"
#include "web/http_sender.h"

namespace velmora {

// The audio input channel of Vivotek devices. Before each session it picks the codec from what
// the device offers (host parameter 17), what the host accepts (the host codec list) and what
// the settings file asks for; reads the device's audio and network parameters, switches the
// input to that codec and unmutes it when needed; learns the RTSP port and the codec bit rates;
// and names the RTSP port, the media kind and the stream path of the session.
class CAudioCaptureChannel : public CBaseAudioRTSPChannel {
  public:
    CAudioCaptureChannel(IDriver* driver, uint32_t channelNumber, uint32_t channelIndex,
                         ipcapture::IAudioSink* hostSink, ipcapture::IHostCodecList* hostCodecList);
    ~CAudioCaptureChannel() override;

    bool SdpInfoReceived(const SESSION_DESCRIPTION& description) override;
    void OnRtcpBye() override;

    // The device's codec names and the host codes (code 0 for a name without one).
    static uint32_t CodecCodeOf(const std::string& name);

    const std::string& GetSelectedCodecName() const { return m_selectedCodecName; }

  protected:
    void FillRtspParameters(RTSP_PARAMS& parameters) override;
    bool ConfigureDevice() override;
    void OnStopRequested() override;

    void ConfigureAudioCodec(const std::string& offered, const std::string& userCodec);
    void SelectCodec(const std::string& name);
    bool HttpSend(const std::string& path);
    bool HttpGet(const std::string& path, std::string& reply);

  private:
    bool HostAccepts(uint32_t code);

    Web::CHttpSender m_httpSender;
    std::string m_selectedCodecName;
    // The worker's view of the stream format while it configures; handed over when it is done.
    AUDIO_STREAM_FORMAT m_configuredFormat;
    uint32_t m_rtspPort = 554;
    uint32_t m_streamNumber = 0;
    std::atomic<uint32_t> m_deviceG726Bitrate{0};
    std::atomic<uint32_t> m_deviceAacBitrate{0};
};

}  // namespace velmora
