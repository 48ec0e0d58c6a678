/*
 * An RTSP camera channel for MPEG-4 that supplies the codec's requests and also overrides the
 * device preparation.
 */
#pragma once

#include "video/common_rtsp_channel.h"

namespace velmora {

class CMPEGChannelRTSP : public CCommonRTSPChannel {
  public:
    CMPEGChannelRTSP(uint32_t channelIndex, IDriver* driver, ipcapture::IVideoSink* hostSink);
    ~CMPEGChannelRTSP() override;

    std::string BuildConfigureRequest(uint32_t streamIndex) override;
    std::string FillRequestChangeParametersInAlarm(uint32_t streamIndex, bool resolutionChanged,
                                                   bool frameRateChanged) override;
    // Chooses between PrepareOlderDevice and the common preparation by a host parameter; false
    // means the device was not prepared.
    bool PrepareDevice() override;

  private:
    bool PrepareOlderDevice();
};

}  // namespace velmora
