/*
 * Supplies the H.264 side of the RTSP channel: the depacketizer and the two request builders that
 * the base class calls to prepare or change the device.
 */
#include "video/h264_channel_rtsp.h"

#include "media/h264_rtp_media_parser.h"
#include "web/utils.h"

namespace velmora {

CH264ChannelRTSP::CH264ChannelRTSP(uint32_t channelIndex, IDriver* driver, ipcapture::IVideoSink* hostSink)
    : CCommonRTSPChannel(channelIndex, driver, hostSink) {
    SetCodecDepacketizer(std::make_unique<CH264RTPMediaParser>(driver, driver->GetDriverName()));
}

// The worker has to end here: it calls BuildConfigureRequest, which is pure virtual again once
// this level is destroyed.
CH264ChannelRTSP::~CH264ChannelRTSP() {
    StopAll();
}

std::string CH264ChannelRTSP::BuildConfigureRequest(uint32_t streamIndex) {
    return ConfigureRequestFor(VivotekCodec::kH264, streamIndex);
}

std::string CH264ChannelRTSP::FillRequestChangeParametersInAlarm(uint32_t streamIndex, bool resolutionChanged,
                                                                 bool frameRateChanged) {
    return ChangeRequestFor(VivotekCodec::kH264, streamIndex, resolutionChanged, frameRateChanged);
}

}  // namespace velmora
