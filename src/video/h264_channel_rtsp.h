/*
 * Declares the RTSP channel that ties the common Vivotek session handling to H.264 by answering
 * the base class's two request hooks for that codec.
 */
#pragma once

#include "video/common_rtsp_channel.h"

namespace velmora {

class CH264ChannelRTSP : public CCommonRTSPChannel {
  public:
    CH264ChannelRTSP(uint32_t channelIndex, IDriver* driver, ipcapture::IVideoSink* hostSink);
    ~CH264ChannelRTSP() override;

    std::string BuildConfigureRequest(uint32_t streamIndex) override;
    std::string FillRequestChangeParametersInAlarm(uint32_t streamIndex, bool resolutionChanged,
                                                   bool frameRateChanged) override;
};

}  // namespace velmora
