// The library's C entry points: one driver object per device, and the capability query.

#include <mutex>
#include <new>

#include "discovery/capability_query_module.h"

#include "driver/tessarine_driver.h"
#include "tessarine/exports.h"

using velmora::CTessarineDriver;
using namespace velmora::ipcapture;

namespace {

// Every interface version is the same pointer to the object, so any Delete accepts any Create's result.
void DeleteDriver(IIPCaptureDriver* driver) {
    // Deleting null does nothing, so the result of a failed Create call can be passed back here.
    delete driver;
}

// The process-wide capability query module.
std::mutex g_queryModuleMutex;
// Owned here from InitCapabilityQuery until UninitCapabilityQuery takes it out; read and written
// only under g_queryModuleMutex.
velmora::CCapabilityQueryModule* g_queryModule = nullptr;

}  // namespace

extern "C" {

// The five driver Create calls build the same class and differ only in the interface type handed
// out. A failed allocation gives null, and the host owns the object until it calls a Delete
// export.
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

// Refuses with 0 while a module exists, so the first callback and video standard stay in force
// until UninitCapabilityQuery.
TESSARINE_EXPORT uint32_t InitCapabilityQuery(ICapabilityQueryCallback* callback, uint8_t videoStandard) {
    std::lock_guard lock(g_queryModuleMutex);
    if (g_queryModule != nullptr)
        return 0;
    g_queryModule = new (std::nothrow) velmora::CVivotekCapabilityQueryModule(callback, videoStandard);
    return 1;
}

TESSARINE_EXPORT uint32_t StartCapabilityQuery(const char* host, uint16_t port, const char* user,
                                               const char* password, ICapabilityResult* capabilityResult) {
    // The lock is held through StartQuery, so UninitCapabilityQuery cannot take and delete the
    // module during the call.
    std::lock_guard lock(g_queryModuleMutex);
    if (host == nullptr || user == nullptr || password == nullptr || g_queryModule == nullptr)
        return 0;
    return g_queryModule->StartQuery(host, port, user, password, capabilityResult);
}

// Leaves the module in place, so InitCapabilityQuery still returns 0 afterwards. The result is 1
// even without a module.
TESSARINE_EXPORT uint32_t TerminateCapabilityQuery() {
    std::lock_guard lock(g_queryModuleMutex);
    if (g_queryModule != nullptr)
        g_queryModule->TerminateQuery();
    return 1;
}

TESSARINE_EXPORT uint32_t UninitCapabilityQuery() {
    velmora::CCapabilityQueryModule* module = nullptr;
    {
        std::lock_guard lock(g_queryModuleMutex);
        // Once the global is cleared, the other exports see no module, even while the old one is
        // still stopping.
        module = g_queryModule;
        g_queryModule = nullptr;
    }
    // Destroyed outside the lock: the host's callbacks, made while it stops, may call the exports.
    delete module;
    return 1;
}

// Gives the caller a module of its own, apart from the global one and its lock;
// DeleteCapabilityQueryModule releases it.
TESSARINE_EXPORT IIPCapabilityQuery* CreateCapabilityQueryModule(ICapabilityQueryCallback* callback,
                                                                 uint8_t videoStandard) {
    return new (std::nothrow) velmora::CVivotekCapabilityQueryModule(callback, videoStandard);
}

TESSARINE_EXPORT void DeleteCapabilityQueryModule(IIPCapabilityQuery* module) {
    delete module;
}

}  // extern "C"
