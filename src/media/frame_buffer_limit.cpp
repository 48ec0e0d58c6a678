/*
 * Tests a frame size given by the caller against the shared limit: 10485760 bytes still pass,
 * 10485761 are logged and refused.
 */
#include "media/frame_buffer_limit.h"

namespace velmora {

bool CheckFrameBufferLimit(IDriver* driver, size_t size, const char* method) {
    if (size <= kMaxFrameBytes)
        return true;
    DEVICE_INFO device = driver->GetDeviceInfo();
    driver->DebugMessage(kLogFailure, "%s: Frame buffer overflow detected, device %s:%u", method,
                         device.host.c_str(), static_cast<unsigned>(device.port));
    return false;
}

}  // namespace velmora
