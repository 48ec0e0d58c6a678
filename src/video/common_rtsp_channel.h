#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "media/rtp_media_parser.h"
#include "runtime/fast_mutex.h"
#include "video/base_rtsp_channel.h"
#include "video/vivotek_requests.h"
#include "web/http_client.h"

namespace velmora {

// The RTSP video channel of Vivotek devices: before each session it keeps the device's video
// mode in step with the settings and sends the codec channel's configuration for stream 0 to 3
// until the device accepts one; it fills in the device's RTSP port and access name and applies
// the host's resolution and frame-rate changes to the running device.
class CCommonRTSPChannel : public CBaseRTSPChannel {
  public:
    enum : uint32_t { kDeviceModeFrameRate = 0, kDeviceModeQuality = 1, kDeviceModeUnknown = 3 };

    CCommonRTSPChannel(uint32_t channelIndex, IDriver* driver, ipcapture::IVideoSink* hostSink);
    ~CCommonRTSPChannel() override;

    bool PrepareDevice() override;
    // Ends a CGI request under way, so that a device that does not answer cannot hold up Stop.
    void OnStopRequested() override;
    void ProcessPacket(const CRTPPacket& packet) override;
    bool ApplyParamsChange(uint32_t change) override;
    void FillRtspParameters(RTSP_PARAMS& parameters) override;
    bool SdpInfoReceived(const SESSION_DESCRIPTION& description) override;
    virtual std::string BuildConfigureRequest(uint32_t streamIndex) = 0;
    virtual std::string FillRequestChangeParametersInAlarm(uint32_t streamIndex, bool resolutionChanged,
                                                           bool frameRateChanged) = 0;

    bool GetParamValue(const std::string& name, std::string& value);
    uint32_t ReadVideoMode();
    bool SetVideoMode(uint32_t mode);
    bool ChangeParametersInAlarm(bool resolutionChanged, bool frameRateChanged);

    uint32_t GetStreamIndex() const { return m_streamIndex; }

  protected:
    // The codec channel's depacketizer, set once by its constructor; it gets every RTP packet.
    void SetCodecDepacketizer(std::unique_ptr<CRTPMediaParser> depacketizer);
    // The codec's requests from the channel's present parameters, host parameters and settings.
    std::string ConfigureRequestFor(VivotekCodec codec, uint32_t streamIndex);
    std::string ChangeRequestFor(VivotekCodec codec, uint32_t streamIndex, bool resolutionChanged,
                                 bool frameRateChanged);
    // Sends a GET; true when it was answered and, with `body`, its body read.
    bool Request(const std::string& path, std::vector<char>* body);
    Web::CHttpClient& HttpClient() { return m_httpClient; }

  private:
    // What the requests are built from, as of now; the driver settings are read afresh only
    // `withRateControl`.
    VivotekStreamSetup StreamSetup(bool withRateControl);
    bool SyncVideoMode();
    // The depacketizer's loss counts as a debug record, at most once a second while they grow.
    void ReportLoss();

    std::unique_ptr<CRTPMediaParser> m_codecDepacketizer;
    // Codec data of the last session description, handed to the codec depacketizer on the thread
    // that feeds it packets.
    CFastMutex m_codecDataLock;
    std::vector<uint8_t> m_sps, m_pps, m_mpeg4Config;
    std::atomic<bool> m_codecDataPending{false};
    Web::CHttpClient m_httpClient;
    uint32_t m_streamIndex = 0;
    uint32_t m_deviceVideoMode = kDeviceModeUnknown;
    uint32_t m_reportedLost = 0;
    uint32_t m_reportedDropped = 0;
    uint64_t m_lossReportMs = 0;
};

}  // namespace velmora
