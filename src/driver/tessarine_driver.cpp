#include "driver/tessarine_driver.h"

#include <new>

#include "audio/audio_capabilities.h"
#include "audio/audio_capture_channel.h"
#include "audio/ip_audio_capture.h"
#include "audio/ip_audio_sender.h"
#include "io/vivotek_io.h"
#include "ptz/vivotek_ptz_handler.h"
#include "video/h264_channel_rtsp.h"
#include "video/mjpeg_channel_http.h"
#include "video/mjpeg_channel_rtsp.h"
#include "video/mpeg_channel_rtsp.h"
#include "web/utils.h"

namespace velmora {

namespace {
constexpr uint32_t kDeviceTimeoutMs = 10000;
}  // namespace

CTessarineDriver::CTessarineDriver() = default;

// The release has to happen in this body: once it ends, a virtual call made by the base destructor
// no longer reaches the overrides of this class, such as DestroyAudioObjects.
CTessarineDriver::~CTessarineDriver() {
    // Audio objects first, while the rest of the driver they call into is still whole.
    ReleaseObjects();
}

bool CTessarineDriver::Open(ipcapture::IHostLogSink* hostLogSink,
                            ipcapture::IFrameAllocator* hostFrameAllocator,
                            ipcapture::IOpenParameters* openParameters) {
    if (!CIPCaptureDriver::Open(hostLogSink, hostFrameAllocator, openParameters))
        return false;
    m_deviceInfo.connectionTimeout = kDeviceTimeoutMs;
    m_deviceInfo.dataTimeout = kDeviceTimeoutMs;

    const char* option = openParameters->GetParameter(ipcapture::kOptionFlagParameter);
    int value = 0;
    if (!option || !Utils::ParseInt(option, value))
        return false;
    m_optionFlag = value != 0;

    LogOpened(openParameters, "Tessarine", "");
    return true;
}

// Null until CreateAudioObjects has built the object, and again after DestroyAudioObjects.
ipcapture::IIPAudioCapture2* CTessarineDriver::GetAudioCapture() {
    return m_audioCapture;
}
ipcapture::IIPAudioSender* CTessarineDriver::GetAudioSender() {
    return m_audioSender;
}

bool CTessarineDriver::CreateAudioObjects(ipcapture::IOpenParameters* openParameters) {
    const char* inputs = openParameters->GetParameter(ipcapture::kAudioInputCapabilityParameter);
    const char* outputs = openParameters->GetParameter(ipcapture::kAudioOutputCapabilityParameter);
    if (!inputs && !outputs)
        return true;  // no audio on this device

    CAudioCapabilities capabilities;
    if (inputs && capabilities.Parse(inputs) && capabilities.count > 0 && !m_audioCapture)
        m_audioCapture = new (std::nothrow) CIPAudioCapture(this, capabilities.count);
    if (outputs && capabilities.Parse(outputs) && capabilities.count > 0 && !m_audioSender)
        m_audioSender = new (std::nothrow) CIPAudioSender(this, capabilities.count);
    return m_audioCapture || m_audioSender;
}

// Clearing the pointers makes a second call harmless and lets CreateAudioObjects build again, as
// it only fills a null pointer.
void CTessarineDriver::DestroyAudioObjects() {
    delete m_audioCapture;
    m_audioCapture = nullptr;
    delete m_audioSender;
    m_audioSender = nullptr;
}

bool CTessarineDriver::CreateIO() {
    if (!m_io)
        m_io = new (std::nothrow) CVivotekIO(this);
    return true;
}

bool CTessarineDriver::CreatePTZ() {
    if (!m_ptz)
        m_ptz = new (std::nothrow) CVivotekPTZHandler(this);
    return m_ptz != nullptr;
}

std::string CTessarineDriver::GetDriverName() {
    return "Tessarine";
}

ICameraChannel* CTessarineDriver::CreateChannel(uint32_t channelIndex, ipcapture::IVideoSink* hostSink) {
    switch (m_streamType) {
        case ipcapture::kStreamTypeMJPEG: {
            const int32_t overHttp = GetParameterInt(ipcapture::kMjpegOverHttpParameter);
            if (overHttp != 0 && overHttp != kParameterNotSet)
                return new (std::nothrow) CMJPEGChannelHTTP(channelIndex, this, hostSink);
            return new (std::nothrow) CMJPEGChannelRTSP(channelIndex, this, hostSink);
        }
        case ipcapture::kStreamTypeMPEG4:
            return new (std::nothrow) CMPEGChannelRTSP(channelIndex, this, hostSink);
        case ipcapture::kStreamTypeH264:
            return new (std::nothrow) CH264ChannelRTSP(channelIndex, this, hostSink);
        default:
            return nullptr;
    }
}

IAudioInputChannel* CTessarineDriver::CreateAudioInputChannel(uint32_t channelIndex, uint32_t channelNumber,
                                                              ipcapture::IAudioSink* hostSink,
                                                              ipcapture::IHostCodecList* hostCodecList) {
    return new (std::nothrow)
        CAudioCaptureChannel(this, channelNumber, channelIndex, hostSink, hostCodecList);
}

void* CTessarineDriver::CreateAudioOutputChannel(uint32_t, void*, void*, void*) {
    return nullptr;
}

}  // namespace velmora
