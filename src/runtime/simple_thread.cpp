#include "runtime/simple_thread.h"

namespace velmora::thread {

namespace {
constexpr uint32_t kSimpleThreadExitCode = 123;
}

CSimpleThread::~CSimpleThread() {
    CloseHandle();
}

uint32_t CSimpleThread::ThreadEntry(void* self) {
    static_cast<CSimpleThread*>(self)->Run();
    return kSimpleThreadExitCode;
}

bool CSimpleThread::Start(const std::string& name) {
    if (handle_ != nullptr && !platform::WaitForThread(handle_, 0))
        return false;
    CloseHandle();
    name_ = name;
    return platform::CreateThread(&CSimpleThread::ThreadEntry, this, name_.c_str(), &handle_, &threadId_);
}

bool CSimpleThread::Join() {
    if (handle_ == nullptr)
        return false;
    if (!platform::IsCurrentThread(handle_)) {
        platform::WaitForThread(handle_, platform::kInfinite);
        threadId_ = 0;
    }
    CloseHandle();
    return true;
}

void CSimpleThread::CloseHandle() {
    platform::CloseThreadHandle(handle_);
    handle_ = nullptr;
}

}  // namespace velmora::thread
