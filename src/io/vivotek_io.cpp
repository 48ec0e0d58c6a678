#include "io/vivotek_io.h"

#include "runtime/driver_interface.h"

namespace velmora {

CVivotekIO::CVivotekIO(IDriver* driver) : m_driver(driver) {}

bool CVivotekIO::SetCallback(ipcapture::IIOCallback* callback) {
    if (!callback)
        return false;
    m_callback = callback;
    return true;
}

bool CVivotekIO::StartIO() {
    return false;
}
bool CVivotekIO::StopIO() {
    return true;
}
uint32_t CVivotekIO::GetInputCount() {
    return m_driver->GetDeviceValues().first;
}
uint32_t CVivotekIO::GetOutputCount() {
    return m_driver->GetDeviceValues().second;
}
bool CVivotekIO::SetOutput(uint32_t, uint32_t) {
    return false;
}

}  // namespace velmora
