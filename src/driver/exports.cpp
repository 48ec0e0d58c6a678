// The library's C entry points: one driver object per device.

#include <new>

#include "driver/tessarine_driver.h"
#include "tessarine/exports.h"

using velmora::CTessarineDriver;
using namespace velmora::ipcapture;

namespace {

// Every interface version is the same pointer to the object, so any Delete accepts any Create's result.
void DeleteDriver(IIPCaptureDriver* driver) {
    delete driver;
}

}  // namespace

extern "C" {

TESSARINE_EXPORT IIPCaptureDriver* CreateIPCapture() {
    return new (std::nothrow) CTessarineDriver();
}
TESSARINE_EXPORT IIPCaptureDriverEx* CreateIPCaptureEx() {
    return new (std::nothrow) CTessarineDriver();
}
TESSARINE_EXPORT IIPCaptureDriverEx2* CreateIPCaptureEx2() {
    return new (std::nothrow) CTessarineDriver();
}
TESSARINE_EXPORT IIPCaptureDriverEx3* CreateIPCaptureEx3() {
    return new (std::nothrow) CTessarineDriver();
}
TESSARINE_EXPORT IIPCaptureDriverEx4* CreateIPCaptureEx4() {
    return new (std::nothrow) CTessarineDriver();
}

TESSARINE_EXPORT void DeleteIPCapture(IIPCaptureDriver* driver) {
    DeleteDriver(driver);
}
TESSARINE_EXPORT void DeleteIPCaptureEx(IIPCaptureDriverEx* driver) {
    DeleteDriver(driver);
}
TESSARINE_EXPORT void DeleteIPCaptureEx2(IIPCaptureDriverEx2* driver) {
    DeleteDriver(driver);
}
TESSARINE_EXPORT void DeleteIPCaptureEx3(IIPCaptureDriverEx3* driver) {
    DeleteDriver(driver);
}
TESSARINE_EXPORT void DeleteIPCaptureEx4(IIPCaptureDriverEx4* driver) {
    DeleteDriver(driver);
}

}  // extern "C"
