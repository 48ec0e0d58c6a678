#include "runtime/base_thread.h"

namespace velmora {

CBaseThread::CBaseThread(IDebugMessage* logger) : logger_(logger) {}

CBaseThread::~CBaseThread() {
    // A destructor must not be unwound by a cancellation.
    platform::ScopedCancelDisable noCancel;
    StopThread(2000);
    CloseHandle();
}

uint32_t CBaseThread::ThreadEntry(void* self) {
    static_cast<CBaseThread*>(self)->Run();
    return 0;
}

bool CBaseThread::IsThreadRunning() const {
    return handle_ != nullptr && !platform::WaitForThread(handle_, 0);
}

bool CBaseThread::StartThread(const std::string& name) {
    stopEvent_.Reset();
    if (IsThreadRunning())
        return false;
    CloseHandle();
    name_ = name;
    return platform::CreateThread(&CBaseThread::ThreadEntry, this, name_.c_str(), &handle_, &threadId_);
}

CBaseThread::WaitResult CBaseThread::SignalAndWait(uint32_t timeoutMs) {
    stopEvent_.Set();
    if (handle_ == nullptr)
        return WaitResult::kNoThread;
    if (platform::IsCurrentThread(handle_))
        return WaitResult::kSelf;
    return platform::WaitForThread(handle_, timeoutMs) ? WaitResult::kEnded : WaitResult::kTimedOut;
}

bool CBaseThread::JoinThread(uint32_t timeoutMs) {
    switch (SignalAndWait(timeoutMs)) {
        case WaitResult::kNoThread:
            return true;
        case WaitResult::kSelf:
            return false;
        case WaitResult::kTimedOut:
            if (logger_ != nullptr)
                logger_->DebugMessage(
                    kLogWarning,
                    "%s: Thread (id=%u, name=\"%s\") for device %s was not stopped during %lu milliseconds",
                    "velmora::CBaseThread::JoinThread", threadId_, name_.c_str(),
                    logger_->GetDeviceName().c_str(), static_cast<unsigned long>(timeoutMs));
            platform::WaitForThread(handle_, platform::kInfinite);
            if (logger_ != nullptr)
                logger_->DebugMessage(kLogInfo, "%s: Thread (id=%u, name=\"%s\") was stopped correctly",
                                      "velmora::CBaseThread::JoinThread", threadId_, name_.c_str());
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
            if (logger_ != nullptr)
                logger_->DebugMessage(
                    kLogWarning,
                    "%s: Thread (id=%u, name=\"%s\") for device %s was not stopped during %lu "
                    "milliseconds and will be terminated!",
                    "velmora::CBaseThread::StopThread", threadId_, name_.c_str(),
                    logger_->GetDeviceName().c_str(), static_cast<unsigned long>(timeoutMs));
            platform::TerminateThread(handle_, 0);
            break;
        case WaitResult::kEnded:
            break;
    }
    CloseHandle();
    return true;
}

void CBaseThread::CloseHandle() {
    platform::CloseThreadHandle(handle_);
    handle_ = nullptr;
}

}  // namespace velmora
