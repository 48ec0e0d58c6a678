#include "discovery/capability_query_module.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "discovery/vivotek_camera_properties.h"
#include "platform/exceptions.h"

namespace velmora {

using namespace ipcapture;

namespace {

constexpr uint32_t kThreadFailedExitCode = 0x123456;
constexpr uint32_t kStopSliceMs = 100;

constexpr const char* kTextAddressInvalid =
    "Failed to start capability fetching thread. Device address is invalid!";
constexpr const char* kTextInternalError =
    "Failed to start capability fetching thread. Internal error occurs";
constexpr const char* kTextReadFailed = "Failed to get camera properties";
constexpr const char* kTextLoginFailed = ", login failed (invalid credentials)";
constexpr const char* kTextOffline = ", device is offline or is located in unaccessible subnet";
constexpr const char* kTextSaveFailed = "Failed to save capability query results";

}  // namespace

// What one query thread uses, shared by the module and the thread, so that a thread the module had
// to give up on still finds it alive.
struct CQueryRun {
    enum State : int { kRunning, kReporting, kAbandoned };

    TSmartPtr<CCameraPropertiesEx> properties;
    ICapabilityQueryCallback* callback = nullptr;
    ICapabilityResult* result = nullptr;
    std::string host;
    // Who reports: the thread moves it to kReporting before it touches the host's objects, the
    // destroying module to kAbandoned before QueryAborted. Whoever moves it first reports.
    std::atomic<int> state{kRunning};

    std::mutex mutex;
    std::condition_variable cv;
    bool taken = false;
};

CCapabilityQueryModule::CCapabilityQueryModule(ICapabilityQueryCallback* callback, uint32_t videoStandard)
    : m_videoStandard(videoStandard != 0 ? 1 : 0), m_callback(callback) {
    m_device.connectionTimeout = 10000;
    m_device.dataTimeout = 10000;
    m_device.port = 80;
}

CCapabilityQueryModule::~CCapabilityQueryModule() {
    StopQuery();
}

bool CCapabilityQueryModule::HasForbiddenCharacter(const std::string& host) {
    return host.find_first_of("@#$%^&*(){}[]/\\+=|:;,~'\"!?") != std::string::npos;
}

uint32_t CCapabilityQueryModule::StartQuery(const char* host, uint16_t port, const char* user,
                                            const char* password, ICapabilityResult* capabilityResult) {
    CFastMutexGuard guard(m_lock);
    if (m_thread != nullptr || m_stopped)
        return 0;
    m_result = capabilityResult;
    if (host == nullptr || user == nullptr || password == nullptr)
        return 0;
    m_device.host = host;
    m_device.port = port;
    m_device.user = user;
    m_device.password = password;
    m_properties.Reset(CreateCameraProperties());
    if (!m_properties)
        return 0;

    auto run = std::shared_ptr<CQueryRun>(new (std::nothrow) CQueryRun);
    if (!run)
        return 0;
    run->properties = m_properties;
    run->callback = m_callback;
    run->result = m_result;
    run->host = m_device.host;
    m_run = run;
    if (!platform::CreateThread(&CCapabilityQueryModule::ThreadProc, this, "tess-query", &m_thread,
                                &m_threadId)) {
        m_thread = nullptr;
        m_run.reset();
        return 0;
    }
    // The thread takes its share of the run before the module may go away.
    std::unique_lock lock(run->mutex);
    run->cv.wait(lock, [&] { return run->taken; });
    return 1;
}

void CCapabilityQueryModule::TerminateQuery() {
    TSmartPtr<CCameraPropertiesEx> properties;
    {
        CFastMutexGuard guard(m_lock);
        properties = m_properties;
    }
    if (properties)
        properties->Cancel();
}

uint32_t CCapabilityQueryModule::ThreadProc(void* arg) {
    auto* module = static_cast<CCapabilityQueryModule*>(arg);
    if (module == nullptr)
        return kThreadFailedExitCode;
    const bool returned = platform::CallSwallowingExceptions([module] { module->RunQuery(); });
    return returned ? 0 : kThreadFailedExitCode;
}

void CCapabilityQueryModule::RunQuery() {
    std::shared_ptr<CQueryRun> run = m_run;
    {
        std::lock_guard lock(run->mutex);
        run->taken = true;
    }
    run->cv.notify_all();
    // From here on only `run` is used: the module may be destroyed while the query goes on.

    uint32_t errorClass = kQueryOtherFailure;
    std::string text;
    bool succeeded = false;
    auto claim = [&run] {
        int expected = CQueryRun::kRunning;
        return run->state.compare_exchange_strong(expected, CQueryRun::kReporting);
    };
    if (HasForbiddenCharacter(run->host)) {
        errorClass = kQueryInvalidAddress;
        text = kTextAddressInvalid;
    } else {
        TSmartPtr<CCameraPropertiesEx> properties = run->properties;
        if (!properties || run->result == nullptr) {
            text = kTextInternalError;
        } else if (!properties->ReadProperties(errorClass)) {
            text = kTextReadFailed;
            if (errorClass == kQueryLoginFailed)
                text += kTextLoginFailed;
            else if (errorClass == kQueryDeviceUnreachable)
                text += kTextOffline;
        } else {
            if (!claim())
                return;
            if (!properties->WriteResults(run->result))
                text = kTextSaveFailed;
            else
                succeeded = true;
        }
    }
    if (run->state.load() == CQueryRun::kRunning && !claim())
        return;
    if (run->state.load() != CQueryRun::kReporting || run->callback == nullptr)
        return;
    if (succeeded)
        run->callback->QuerySucceeded();
    else
        run->callback->QueryFailed(errorClass, text.c_str());
}

void CCapabilityQueryModule::StopQuery() {
    platform::ThreadHandle thread = nullptr;
    std::shared_ptr<CQueryRun> run;
    uint32_t limitMs = 0;
    {
        CFastMutexGuard guard(m_lock);
        if (m_stopped)
            return;
        m_stopped = true;
        thread = m_thread;
        run = m_run;
        limitMs = 2 * m_device.connectionTimeout;
    }
    TerminateQuery();
    // The wait is made without the lock: the host may call back into the module from its callbacks.
    if (thread != nullptr && !platform::IsCurrentThread(thread)) {
        platform::ScopedCancelDisable noCancel;
        bool ended = false;
        for (uint32_t waited = 0; !ended && waited < limitMs; waited += kStopSliceMs) {
            ended = platform::WaitForThread(thread, kStopSliceMs);
            // A request sent just as the first close came would not have seen it.
            if (!ended && run && run->properties)
                run->properties->Cancel();
        }
        if (!ended && run) {
            int expected = CQueryRun::kRunning;
            if (run->state.compare_exchange_strong(expected, CQueryRun::kAbandoned)) {
                if (m_callback != nullptr)
                    m_callback->QueryAborted();
            } else {
                // The thread is inside the host's result or callback; those are the host's to end.
                platform::WaitForThread(thread, platform::kInfinite);
            }
        }
    }
    CFastMutexGuard guard(m_lock);
    if (m_thread != nullptr)
        platform::CloseThreadHandle(m_thread);
    m_thread = nullptr;
    m_properties.Reset();
    m_result = nullptr;
    m_run.reset();
}

CVivotekCapabilityQueryModule::~CVivotekCapabilityQueryModule() {
    // Stopped here, while the whole object exists; the base's stop is only the last resort.
    StopQuery();
}

CCameraPropertiesEx* CVivotekCapabilityQueryModule::CreateCameraProperties() {
    return new (std::nothrow) CVivotekCameraProperties(m_device, m_videoStandard);
}

}  // namespace velmora
