#include "video/mpeg_channel_rtsp.h"

#include "media/mpeg4_rtp_media_parser.h"
#include "video/vivotek_params.h"
#include "web/utils.h"

namespace velmora {

CMPEGChannelRTSP::CMPEGChannelRTSP(uint32_t channelIndex, IDriver* driver, ipcapture::IVideoSink* hostSink)
    : CCommonRTSPChannel(channelIndex, driver, hostSink) {
    SetCodecDepacketizer(std::make_unique<CMpeg4RTPMediaParser>(driver, driver->GetDriverName()));
}

CMPEGChannelRTSP::~CMPEGChannelRTSP() {
    StopAll();
}

std::string CMPEGChannelRTSP::BuildConfigureRequest(uint32_t streamIndex) {
    return ConfigureRequestFor(VivotekCodec::kMpeg4, streamIndex);
}

std::string CMPEGChannelRTSP::FillRequestChangeParametersInAlarm(uint32_t streamIndex, bool resolutionChanged,
                                                                 bool frameRateChanged) {
    return ChangeRequestFor(VivotekCodec::kMpeg4, streamIndex, resolutionChanged, frameRateChanged);
}

bool CMPEGChannelRTSP::PrepareDevice() {
    if (Driver()->GetParameter(ipcapture::kOlderParameterSetParameter) == "1")
        return PrepareOlderDevice();
    return CCommonRTSPChannel::PrepareDevice();
}

bool CMPEGChannelRTSP::PrepareOlderDevice() {
    std::vector<char> reply;
    // The stop event is polled without waiting, so a stopping channel sends nothing. The last byte
    // of the reply is dropped below, so a single byte would leave no text and counts as failure.
    if (StopEvent().Wait(0) ||
        !Utils::SendRequestEx(HttpClient(), "/cgi-bin/admin/getparam.cgi?video", reply, true) ||
        reply.size() <= 1)
        return false;
    const std::string current = Utils::RemoveChars(std::string_view(reply.data(), reply.size() - 1), "' ");
    const std::string request = VivotekCgi::OlderMpeg4Request(current, Params());
    // An empty request means the device already has the wanted values, which is success.
    return request.empty() || Request(request, nullptr);
}

}  // namespace velmora
