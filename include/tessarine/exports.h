#pragma once

// The library's C entry points. Hosts resolve them with dlsym; the PFN_ types are their
// pointer types.

#include <cstdint>

#include "tessarine/capability_query.h"
#include "tessarine/capture_driver.h"

#define TESSARINE_EXPORT __attribute__((visibility("default")))

extern "C" {

// Driver objects. Every Create returns the same kind of object (null when memory is short);
// every Delete accepts what any Create returned, and null.
TESSARINE_EXPORT velmora::ipcapture::IIPCaptureDriver* CreateIPCapture();
TESSARINE_EXPORT velmora::ipcapture::IIPCaptureDriverEx* CreateIPCaptureEx();
TESSARINE_EXPORT velmora::ipcapture::IIPCaptureDriverEx2* CreateIPCaptureEx2();
TESSARINE_EXPORT velmora::ipcapture::IIPCaptureDriverEx3* CreateIPCaptureEx3();
TESSARINE_EXPORT velmora::ipcapture::IIPCaptureDriverEx4* CreateIPCaptureEx4();
TESSARINE_EXPORT void DeleteIPCapture(velmora::ipcapture::IIPCaptureDriver* driver);
TESSARINE_EXPORT void DeleteIPCaptureEx(velmora::ipcapture::IIPCaptureDriverEx* driver);
TESSARINE_EXPORT void DeleteIPCaptureEx2(velmora::ipcapture::IIPCaptureDriverEx2* driver);
TESSARINE_EXPORT void DeleteIPCaptureEx3(velmora::ipcapture::IIPCaptureDriverEx3* driver);
TESSARINE_EXPORT void DeleteIPCaptureEx4(velmora::ipcapture::IIPCaptureDriverEx4* driver);

// The process-wide capability query module. videoStandard: 1 NTSC, 0 PAL.
// Init: 1 when it made the module, 0 when one exists. Start: 1 when the query started.
// Terminate and Uninit: always 1.
TESSARINE_EXPORT uint32_t InitCapabilityQuery(velmora::ipcapture::ICapabilityQueryCallback* callback,
                                              uint8_t videoStandard);
TESSARINE_EXPORT uint32_t StartCapabilityQuery(const char* host, uint16_t port, const char* user,
                                               const char* password,
                                               velmora::ipcapture::ICapabilityResult* capabilityResult);
TESSARINE_EXPORT uint32_t TerminateCapabilityQuery();
TESSARINE_EXPORT uint32_t UninitCapabilityQuery();

// Capability query modules of the host's own.
TESSARINE_EXPORT velmora::ipcapture::IIPCapabilityQuery* CreateCapabilityQueryModule(
    velmora::ipcapture::ICapabilityQueryCallback* callback, uint8_t videoStandard);
TESSARINE_EXPORT void DeleteCapabilityQueryModule(velmora::ipcapture::IIPCapabilityQuery* module);

}  // extern "C"

using PFN_CreateIPCapture = velmora::ipcapture::IIPCaptureDriver* (*)();
using PFN_CreateIPCaptureEx = velmora::ipcapture::IIPCaptureDriverEx* (*)();
using PFN_CreateIPCaptureEx2 = velmora::ipcapture::IIPCaptureDriverEx2* (*)();
using PFN_CreateIPCaptureEx3 = velmora::ipcapture::IIPCaptureDriverEx3* (*)();
using PFN_CreateIPCaptureEx4 = velmora::ipcapture::IIPCaptureDriverEx4* (*)();
using PFN_DeleteIPCapture = void (*)(velmora::ipcapture::IIPCaptureDriver*);
using PFN_DeleteIPCaptureEx = void (*)(velmora::ipcapture::IIPCaptureDriverEx*);
using PFN_DeleteIPCaptureEx2 = void (*)(velmora::ipcapture::IIPCaptureDriverEx2*);
using PFN_DeleteIPCaptureEx3 = void (*)(velmora::ipcapture::IIPCaptureDriverEx3*);
using PFN_DeleteIPCaptureEx4 = void (*)(velmora::ipcapture::IIPCaptureDriverEx4*);
using PFN_InitCapabilityQuery = uint32_t (*)(velmora::ipcapture::ICapabilityQueryCallback*, uint8_t);
using PFN_StartCapabilityQuery = uint32_t (*)(const char*, uint16_t, const char*, const char*,
                                              velmora::ipcapture::ICapabilityResult*);
using PFN_TerminateCapabilityQuery = uint32_t (*)();
using PFN_UninitCapabilityQuery = uint32_t (*)();
using PFN_CreateCapabilityQueryModule =
    velmora::ipcapture::IIPCapabilityQuery* (*)(velmora::ipcapture::ICapabilityQueryCallback*, uint8_t);
using PFN_DeleteCapabilityQueryModule = void (*)(velmora::ipcapture::IIPCapabilityQuery*);
