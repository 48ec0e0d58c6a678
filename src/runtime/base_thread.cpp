/*
 * Runs a derived class's Run on a thread of its own and ends it through a stop event. StartThread
 * clears the event and creates the thread; JoinThread and StopThread both go through
 * SignalAndWait, which sets the event and waits, and they differ in what they do after a time-out.
 * The thread handle is the shared state: null means there is no thread to wait for. Run has to
 * watch the event, since a join waits for it without limit.
 */
#include "runtime/base_thread.h"

namespace velmora {

CBaseThread::CBaseThread(IDebugMessage* logger) : m_logger(logger) {}

CBaseThread::~CBaseThread() {
    // A destructor must not be unwound by a cancellation.
    platform::ScopedCancelDisable noCancel;
    StopThread(2000);
    // StopThread keeps the handle when it is called on the thread itself, so it is closed here.
    CloseHandle();
}

// self is the object StartThread passed, which must outlive the thread. Run's result is dropped
// and the exit code is 0.
uint32_t CBaseThread::ThreadEntry(void* self) {
    static_cast<CBaseThread*>(self)->Run();
    return 0;
}

bool CBaseThread::IsThreadRunning() const {
    // A wait of 0 ms only polls. A thread that returned by itself still has a handle but does not
    // count as running.
    return m_handle != nullptr && !platform::WaitForThread(m_handle, 0);
}

bool CBaseThread::StartThread(const std::string& name) {
    m_stopEvent.Reset();
    if (IsThreadRunning())
        return false;
    // Releases the handle of a thread that ended by itself before CreateThread stores a new one.
    CloseHandle();
    m_name = name;
    return platform::CreateThread(&CBaseThread::ThreadEntry, this, m_name.c_str(), &m_handle, &m_threadId);
}

CBaseThread::WaitResult CBaseThread::SignalAndWait(uint32_t timeoutMs) {
    // Set before the checks, so a thread that calls this on itself still gets the stop request.
    m_stopEvent.Set();
    if (m_handle == nullptr)
        return WaitResult::kNoThread;
    // A thread waiting for its own end would never wake up.
    if (platform::IsCurrentThread(m_handle))
        return WaitResult::kSelf;
    return platform::WaitForThread(m_handle, timeoutMs) ? WaitResult::kEnded : WaitResult::kTimedOut;
}

bool CBaseThread::JoinThread(uint32_t timeoutMs) {
    switch (SignalAndWait(timeoutMs)) {
        case WaitResult::kNoThread:
            return true;
        case WaitResult::kSelf:
            return false;
        case WaitResult::kTimedOut:
            if (m_logger != nullptr)
                m_logger->DebugMessage(
                    kLogWarning,
                    "%s: Thread (id=%u, name=\"%s\") for device %s was not stopped during %lu milliseconds",
                    "velmora::CBaseThread::JoinThread", m_threadId, m_name.c_str(),
                    m_logger->GetDeviceName().c_str(), static_cast<unsigned long>(timeoutMs));
            // The time-out only decides when the warning is written; the caller stays here until
            // Run returns.
            platform::WaitForThread(m_handle, platform::kInfinite);
            if (m_logger != nullptr)
                m_logger->DebugMessage(kLogInfo, "%s: Thread (id=%u, name=\"%s\") was stopped correctly",
                                       "velmora::CBaseThread::JoinThread", m_threadId, m_name.c_str());
            break;
        case WaitResult::kEnded:
            break;
    }
    CloseHandle();
    return true;
}

bool CBaseThread::StopThread(uint32_t timeoutMs) {
    switch (SignalAndWait(timeoutMs)) {
        case WaitResult::kNoThread:
            return true;
        case WaitResult::kSelf:
            return false;
        case WaitResult::kTimedOut:
            if (m_logger != nullptr)
                m_logger->DebugMessage(
                    kLogWarning,
                    "%s: Thread (id=%u, name=\"%s\") for device %s was not stopped during %lu "
                    "milliseconds and will be terminated!",
                    "velmora::CBaseThread::StopThread", m_threadId, m_name.c_str(),
                    m_logger->GetDeviceName().c_str(), static_cast<unsigned long>(timeoutMs));
            // Unlike JoinThread, this does not wait for Run to return by itself.
            platform::TerminateThread(m_handle, 0);
            break;
        case WaitResult::kEnded:
            break;
    }
    CloseHandle();
    return true;
}

void CBaseThread::CloseHandle() {
    platform::CloseThreadHandle(m_handle);
    // With the handle null, a repeated stop or join returns true at once.
    m_handle = nullptr;
}

}  // namespace velmora
