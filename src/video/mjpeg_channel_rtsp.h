/*
 * An RTSP camera channel for MJPEG that supplies the configure and change requests of its codec
 * and inherits the preparation of the device from the common RTSP channel.
 */
#pragma once

#include "video/common_rtsp_channel.h"

namespace velmora {

class CMJPEGChannelRTSP : public CCommonRTSPChannel {
  public:
    CMJPEGChannelRTSP(uint32_t channelIndex, IDriver* driver, ipcapture::IVideoSink* hostSink);
    ~CMJPEGChannelRTSP() override;

    std::string BuildConfigureRequest(uint32_t streamIndex) override;
    std::string FillRequestChangeParametersInAlarm(uint32_t streamIndex, bool resolutionChanged,
                                                   bool frameRateChanged) override;
};

}  // namespace velmora
