/*
 * Hands out controls by channel from a map that owns them; a control enters the map only after its
 * Open succeeded, so a failed one is deleted on the spot.
 */
#include "ptz/base_ptz_handler.h"

#include "ptz/base_ptz_control.h"

namespace velmora {

CBasePTZHandler::CBasePTZHandler(IDriver* driver) : m_driver(driver) {}

CBasePTZHandler::~CBasePTZHandler() {
    CBasePTZHandler::ReleaseControls();
}

ipcapture::IIPPTZApiEx* CBasePTZHandler::GetPTZApiEx(uint32_t channel) {
    if (channel >= m_channelCount)
        return nullptr;
    const auto found = m_controls.find(channel);
    if (found != m_controls.end())
        return found->second;
    CBasePTZControl* control = CreatePTZControl(channel);
    if (!control)
        return nullptr;
    if (!control->Open()) {
        delete control;
        return nullptr;
    }
    m_controls[channel] = control;
    return control;
}

void CBasePTZHandler::ReleaseControls() {
    for (auto& [channel, control] : m_controls)
        delete control;
    // A later release, such as the destructor's, must not find the deleted pointers again.
    m_controls.clear();
}

}  // namespace velmora
