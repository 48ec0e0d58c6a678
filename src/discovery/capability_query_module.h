#pragma once

// The capability query: one query per module, run on a thread of the module's own, reported once
// to the host's callback. The Vivotek module reads the device with CVivotekCameraProperties.
//
// Threads: StartQuery, TerminateQuery and destruction come from host threads; the outcome is
// reported on the query thread (QueryAborted on the destroying thread). Destruction ends the request
// under way and waits at most twice the device time-out; a query thread that still runs then is not
// killed: it keeps its own reference to what it uses and reports nothing more.

#include <cstdint>
#include <memory>

#include "discovery/camera_properties.h"
#include "platform/thread.h"
#include "runtime/fast_mutex.h"
#include "runtime/smart_ptr.h"
#include "tessarine/capability_query.h"

namespace velmora {

struct CQueryRun;

class CCapabilityQueryModule : public ipcapture::IIPCapabilityQuery {
  public:
    CCapabilityQueryModule(ipcapture::ICapabilityQueryCallback* callback, uint32_t videoStandard);
    ~CCapabilityQueryModule() override;
    CCapabilityQueryModule(const CCapabilityQueryModule&) = delete;
    CCapabilityQueryModule& operator=(const CCapabilityQueryModule&) = delete;

    uint32_t StartQuery(const char* host, uint16_t port, const char* user, const char* password,
                        ipcapture::ICapabilityResult* capabilityResult) override;
    void TerminateQuery() override;
    // A reader for the device record and video standard; null when memory is short.
    virtual CCameraPropertiesEx* CreateCameraProperties() = 0;
    // The body of the query thread. Takes what it needs from the module before StartQuery returns
    // and touches the module no more after that.
    virtual void RunQuery();

    // The 26 characters a device address may not hold (a ":port" included).
    static bool HasForbiddenCharacter(const std::string& host);

  protected:
    // Stops the query; the destructor of the most derived class calls it first.
    void StopQuery();

    uint32_t m_videoStandard;
    DEVICE_INFO m_device;
    ipcapture::ICapabilityQueryCallback* m_callback;
    ipcapture::ICapabilityResult* m_result = nullptr;
    TSmartPtr<CCameraPropertiesEx> m_properties;
    CFastMutex m_lock;
    platform::ThreadHandle m_thread = nullptr;
    uint32_t m_threadId = 0;

  private:
    static uint32_t ThreadProc(void* arg);

    std::shared_ptr<CQueryRun> m_run;
    bool m_stopped = false;
};

class CVivotekCapabilityQueryModule : public CCapabilityQueryModule {
  public:
    using CCapabilityQueryModule::CCapabilityQueryModule;
    ~CVivotekCapabilityQueryModule() override;

    CCameraPropertiesEx* CreateCameraProperties() override;
};

}  // namespace velmora
