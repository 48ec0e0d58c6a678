#include "driver/ip_capture_driver.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "driver/debug_info.h"
#include "driver/ip_video_capture.h"
#include "platform/exceptions.h"
#include "platform/system.h"
#include "web/utils.h"

namespace velmora {

namespace {

const char* TextOrEmpty(const char* text) {
    return text ? text : "";
}

// Older hosts know fewer levels: map ours onto what the host engine understands.
unsigned AdaptLevel(unsigned level, const Utils::ModuleVersion& version) {
    auto below = [&](uint16_t major, uint16_t minor) {
        return version.majorPart < major || (version.majorPart == major && version.minorPart < minor);
    };
    // Engine 5.11 gets both kLogInfo and kLogOpened as kLogWarning; 6.2 gets only kLogOpened
    // changed, to kLogInfo; from 6.3 on levels pass unchanged.
    if (below(5, 12)) {
        if (level == kLogInfo || level == kLogOpened)
            return kLogWarning;
    } else if (below(6, 3)) {
        if (level == kLogOpened)
            return kLogInfo;
    }
    return level;
}

}  // namespace

CIPCaptureDriver::CIPCaptureDriver() = default;

CIPCaptureDriver::~CIPCaptureDriver() {
    // During destruction the virtual DestroyAudioObjects resolves to this class's empty version,
    // so a derived class must release its audio objects in its own destructor.
    ReleaseObjects();
}

bool CIPCaptureDriver::Open(ipcapture::IHostLogSink* hostLogSink,
                            ipcapture::IFrameAllocator* hostFrameAllocator,
                            ipcapture::IOpenParameters* openParameters) {
    if (!openParameters)
        return false;
    ipcapture::IDeviceDescription* description = openParameters->GetDeviceDescription();
    ipcapture::IConnection* connection = openParameters->GetConnection();
    if (!description || !connection)
        return false;

    m_streamType = connection->GetStreamType();
    m_hostLogSink = hostLogSink;
    m_hostFrameAllocator = hostFrameAllocator;

    m_deviceValueA = description->GetInputCount();
    m_deviceValueB = description->GetOutputCount();
    m_channelCount = description->GetChannelCount();

    m_deviceInfo.host = TextOrEmpty(connection->GetHost());
    m_deviceInfo.port = connection->GetPort();
    m_deviceInfo.user = TextOrEmpty(connection->GetUser());
    m_deviceInfo.password = TextOrEmpty(connection->GetPassword());
    m_deviceInfo.model = TextOrEmpty(description->GetModelName());

    // Numbered parameters run from 1 up to the first gap. The audio capabilities (101, 102) are
    // read straight from the open parameters and never kept here.
    for (uint32_t index = 1;; ++index) {
        // With 1, 2, 3 and 5 supplied, the null at 4 ends the loop and 5 is not read.
        const char* value = openParameters->GetParameter(index);
        if (!value)
            break;
        if (index == 101 || index == 102)
            continue;
        m_parameters[index] = value;
    }

    m_hostDirectory = Utils::GetExecutableDirectory();
    // A host whose version cannot be read counts as 5.12, so kLogOpened reaches it as kLogInfo.
    // This precedes the creation hooks so that messages they log get the right level.
    if (!Utils::ReadProductVersion("recengine.dll", m_hostEngineVersion))
        m_hostEngineVersion = {5, 12, 0, 0};

    CreateIO();
    // A failure here ends Open before audio and video objects are made; whatever CreateIO stored
    // stays until Close or the destructor.
    if (!CreatePTZ())
        return false;
    CreateAudioObjects(openParameters);

    // A second Open replaces the video capture object; the first one must not keep channels running.
    delete m_videoCapture;
    m_videoCapture = new (std::nothrow) CIPVideoCapture(this, m_channelCount);
    return true;
}

void CIPCaptureDriver::ReleaseObjects() {
    DestroyAudioObjects();
    // Deleting the video capture object stops its channels while the I/O and PTZ objects still
    // exist.
    delete m_videoCapture;
    m_videoCapture = nullptr;
    delete m_io;
    m_io = nullptr;
    delete m_ptz;
    m_ptz = nullptr;
}

void CIPCaptureDriver::Close() {
    ReleaseObjects();
}

ipcapture::IIPVideoCapture* CIPCaptureDriver::GetVideoCapture() {
    return m_videoCapture;
}
ipcapture::ICaptureIOApi* CIPCaptureDriver::GetIO() {
    return m_io;
}
void* CIPCaptureDriver::GetOptionalInterface1() {
    return nullptr;
}
ipcapture::IIPPTZDriver* CIPCaptureDriver::GetPTZDriver() {
    return m_ptz;
}
void* CIPCaptureDriver::GetOptionalInterface2() {
    return nullptr;
}
ipcapture::IIPVideoCaptureEx* CIPCaptureDriver::GetVideoCaptureEx() {
    return m_videoCapture;
}
ipcapture::IIPPTZDriverEx* CIPCaptureDriver::GetPTZDriverEx() {
    return m_ptz;
}
ipcapture::IIPAudioCapture2* CIPCaptureDriver::GetAudioCapture() {
    return nullptr;
}
ipcapture::IIPAudioSender* CIPCaptureDriver::GetAudioSender() {
    return nullptr;
}

void CIPCaptureDriver::DestroyAudioObjects() {}

void CIPCaptureDriver::LogOpened(ipcapture::IOpenParameters* openParameters, const std::string& driverName,
                                 const std::string& firmware) {
    if (driverName.empty() || !openParameters)
        return;
    ipcapture::IDeviceDescription* description = openParameters->GetDeviceDescription();
    ipcapture::IConnection* connection = openParameters->GetConnection();
    // The bracket opened here is closed after the address: "DRIVER IS OPENED (name: N, device
    // model: M, address: cam:80)" when the firmware is empty.
    std::string text = Utils::Format("DRIVER IS OPENED (name: %s, device model: %s", driverName.c_str(),
                                     description ? TextOrEmpty(description->GetModelName()) : "");
    if (!firmware.empty())
        text += ", FW: " + firmware;
    text += Utils::Format(", address: %s:%u)", connection ? TextOrEmpty(connection->GetHost()) : "",
                          connection ? static_cast<unsigned>(connection->GetPort()) : 0u);
    // Passed as an argument, not as the format, so a percent sign in a model or host name is
    // printed as it is.
    DebugMessage(kLogOpened, "%s", text.c_str());
}

std::string CIPCaptureDriver::GetDeviceName() {
    return m_deviceInfo.host + ":" + std::to_string(m_deviceInfo.port);
}

void CIPCaptureDriver::DebugMessage(unsigned level, const char* format, ...) {
    if (!format || (level == kLogTrace && !platform::DebugOutputEnabled()))
        return;
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        va_end(args);
        return;
    }
    std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
    if (!text) {
        va_end(args);
        return;
    }
    std::vsnprintf(text.get(), static_cast<size_t>(length) + 1, format, args);
    va_end(args);

    if (level == kLogTrace) {
        // One line each, ended by the debugger output with a line feed.
        platform::OutputDebugString(text.get());
        return;
    }
    if (!m_hostLogSink)
        return;
    CDebugInfo record(static_cast<uint8_t>(AdaptLevel(level, m_hostEngineVersion)), text.get());
    // A failing host sink loses this record, never the caller's thread.
    platform::CallSwallowingExceptions([&] { m_hostLogSink->Post(&record); });
}

std::string CIPCaptureDriver::GetHostDirectory() {
    return m_hostDirectory;
}
DEVICE_INFO CIPCaptureDriver::GetDeviceInfo() {
    return m_deviceInfo;
}
std::pair<uint32_t, uint32_t> CIPCaptureDriver::GetDeviceValues() {
    return {m_deviceValueA, m_deviceValueB};
}
ipcapture::IFrameAllocator* CIPCaptureDriver::GetFrameAllocator() {
    return m_hostFrameAllocator;
}
uint32_t CIPCaptureDriver::GetOptionFlag() {
    return m_optionFlag;
}
uint32_t CIPCaptureDriver::GetStreamType() {
    return m_streamType;
}
uint32_t CIPCaptureDriver::GetChannelCount() {
    return m_channelCount;
}

std::string CIPCaptureDriver::GetParameter(uint32_t key) {
    auto it = m_parameters.find(key);
    // A missing parameter and the text "(none)" both read as empty, so callers cannot tell them
    // apart.
    if (it == m_parameters.end() || it->second == "(none)")
        return {};
    return it->second;
}

int32_t CIPCaptureDriver::GetParameterInt(uint32_t key) {
    auto it = m_parameters.find(key);
    int value = 0;
    // Missing and unparsable values both give kParameterNotSet, which a caller must rule out
    // before using the number.
    if (it == m_parameters.end() || !Utils::ParseInt(it->second, value))
        return kParameterNotSet;
    return value;
}

CHANNEL_PARAMS CIPCaptureDriver::GetChannelParams(uint32_t channelIndex) {
    // Without a video capture object, as before Open and after Close, the caller gets default
    // parameters.
    return m_videoCapture ? m_videoCapture->GetChannelParams(channelIndex) : CHANNEL_PARAMS{};
}

}  // namespace velmora
