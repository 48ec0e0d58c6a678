/*
 * Supplies the Vivotek control object for a channel, null when allocation fails, and releases the
 * controls on destruction.
 */
#include "ptz/vivotek_ptz_handler.h"

#include <new>

#include "ptz/vivotek_ptz_control.h"

namespace velmora {

CVivotekPTZHandler::~CVivotekPTZHandler() {
    ReleaseControls();
}

CBasePTZControl* CVivotekPTZHandler::CreatePTZControl(uint32_t channel) {
    return new (std::nothrow) CVivotekPTZControl(m_driver, channel);
}

}  // namespace velmora
