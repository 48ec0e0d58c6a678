#include "discovery/camera_properties.h"

#include "web/utils.h"

namespace velmora {

using namespace ipcapture;

bool CCameraProperties::HasResolution(uint32_t width, uint32_t height) const {
    for (const auto& r : m_resolutions)
        if (r.width == width && r.height == height)
            return true;
    return false;
}

CCameraPropertiesEx::CCameraPropertiesEx(const DEVICE_INFO& device, uint32_t videoStandard)
    : m_device(device), m_videoStandard(videoStandard) {}

CCameraPropertiesEx::~CCameraPropertiesEx() = default;

void CCameraPropertiesEx::Cancel() {
    // The release store pairs with the acquire load in IsCancelled, which the query thread polls
    // between its steps.
    m_cancelled.store(true, std::memory_order_release);
}

void CCameraPropertiesEx::SetAudioInput() {
    // A count other than zero is what makes WriteResults report this direction, so a reader calls
    // this only once it has a usable codec.
    m_audioInput.count = 1;
    m_audioInput.stereo = false;
}

void CCameraPropertiesEx::SetAudioOutput() {
    m_audioOutput.count = 1;
    m_audioOutput.stereo = false;
}

void CCameraPropertiesEx::AddResultParameter(ICapabilityResult* result, uint32_t id, uint32_t flag,
                                             const char* name, const std::string& value) {
    if (result == nullptr || name == nullptr || *name == '\0')
        return;
    IResultParameter* parameter = result->AddParameter(id);
    if (parameter == nullptr)
        return;
    parameter->SetName(name);
    parameter->SetReadOnly(0);
    parameter->SetFlag(flag);
    // An empty value is written as "(none)", so the host still gets a visible text for it.
    parameter->SetValue(value.empty() ? "(none)" : value.c_str());
}

bool CCameraPropertiesEx::WriteResults(ICapabilityResult* result) {
    if (result == nullptr)
        return false;
    result->SetTypeName(m_typeName.c_str());

    result->SetCapability(kCapabilityVideoInputs, m_videoInputCount);
    if (m_digitalInputCount != 0)
        result->SetCapability(kCapabilityDigitalInputs, m_digitalInputCount);
    if (m_digitalOutputCount != 0)
        result->SetCapability(kCapabilityDigitalOutputs, m_digitalOutputCount);
    if (m_audio)
        result->SetCapability(kCapabilityAudio, 1);
    if (m_ptz)
        result->SetCapability(kCapabilityPTZ, 1);
    if (m_flag5)
        result->SetCapability(kCapabilityFlag5, 1);
    result->SetCapability(kCapabilityFlag11, m_flag11 ? 1 : 0);
    result->SetCapability(kCapabilityFlag12, m_flag12 ? 1 : 0);

    for (m_codecCursor = 0; m_codecCursor < m_codecs.size(); ++m_codecCursor) {
        const uint32_t codec = m_codecs[m_codecCursor];
        if (codec == 0)
            break;
        if (codec == kCodecMJPEG || codec == kCodecMJPEGAlt)
            result->SetCapability(kCapabilityMJPEG, 1);
        else if (codec == kCodecMPEG4)
            result->SetCapability(kCapabilityMPEG4, 1);
        else if (codec == kCodecH264)
            result->SetCapability(kCapabilityH264, 1);
    }

    if (IResolutionList* list = result->GetResolutionList()) {
        for (m_resolutionCursor = 0; m_resolutionCursor < m_resolutions.size(); ++m_resolutionCursor) {
            const RESOLUTION_INFO& r = m_resolutions[m_resolutionCursor];
            const std::string text = Utils::Format("%ux%u", unsigned{r.width}, unsigned{r.height});
            list->AddResolution(text.c_str(), r.width, r.height,
                                r.frameIntervals.empty() ? 0 : r.frameIntervals[0]);
        }
    }

    const std::string port = Utils::Format("%hu", m_device.port);
    const std::pair<uint32_t, const std::string*> fields[] = {
        {kAddressHost, &m_device.host},
        {kAddressPort, &port},
        {kAddressUser, &m_device.user},
        {kAddressPassword, &m_device.password},
    };
    for (const auto& [index, text] : fields)
        if (IAddressField* field = result->GetAddressField(index))
            field->SetText(text->c_str());

    if (m_audioInput.count != 0) {
        result->SetCapability(kCapabilityAudio, m_audioInput.count);
        AddResultParameter(result, ipcapture::kAudioInputCapabilityParameter, 1, "Audio Input Parameters",
                           m_audioInput.Format());
    }
    if (m_audioOutput.count != 0)
        AddResultParameter(result, ipcapture::kAudioOutputCapabilityParameter, 1, "Audio Output Parameters",
                           m_audioOutput.Format());
    return true;
}

}  // namespace velmora
