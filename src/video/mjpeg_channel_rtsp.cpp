/*
 * Fits the common RTSP channel to MJPEG by installing an RTP JPEG depacketizer and by passing the
 * MJPEG codec to the shared builders of the device requests.
 */
#include "video/mjpeg_channel_rtsp.h"

#include "media/jpeg_rtp_media_parser.h"
#include "web/utils.h"

namespace velmora {

CMJPEGChannelRTSP::CMJPEGChannelRTSP(uint32_t channelIndex, IDriver* driver, ipcapture::IVideoSink* hostSink)
    : CCommonRTSPChannel(channelIndex, driver, hostSink) {
    SetCodecDepacketizer(std::make_unique<CJpegRTPMediaParser>(driver, driver->GetDriverName()));
}

// Stopping here keeps this class's overrides reachable for as long as StopAll runs; in the base
// destructor virtual calls would no longer arrive here.
CMJPEGChannelRTSP::~CMJPEGChannelRTSP() {
    StopAll();
}

std::string CMJPEGChannelRTSP::BuildConfigureRequest(uint32_t streamIndex) {
    return ConfigureRequestFor(VivotekCodec::kMjpeg, streamIndex);
}

std::string CMJPEGChannelRTSP::FillRequestChangeParametersInAlarm(uint32_t streamIndex,
                                                                  bool resolutionChanged,
                                                                  bool frameRateChanged) {
    return ChangeRequestFor(VivotekCodec::kMjpeg, streamIndex, resolutionChanged, frameRateChanged);
}

}  // namespace velmora
