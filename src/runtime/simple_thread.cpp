/*
 * Runs the virtual Run on a platform thread and holds the handle until Join, another Start or the
 * destructor closes it. The thread works on a raw pointer to the object, so the object must
 * outlive it.
 */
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
    // The zero wait only asks whether the thread has ended; a finished one needs no Join before
    // the next Start.
    if (m_handle != nullptr && !platform::WaitForThread(m_handle, 0))
        return false;
    CloseHandle();
    m_name = name;
    return platform::CreateThread(&CSimpleThread::ThreadEntry, this, m_name.c_str(), &m_handle, &m_threadId);
}

bool CSimpleThread::Join() {
    if (m_handle == nullptr)
        return false;
    // A thread waiting for itself would never return, so here it only gives up its handle and
    // keeps its id.
    if (!platform::IsCurrentThread(m_handle)) {
        platform::WaitForThread(m_handle, platform::kInfinite);
        m_threadId = 0;
    }
    CloseHandle();
    return true;
}

void CSimpleThread::CloseHandle() {
    platform::CloseThreadHandle(m_handle);
    m_handle = nullptr;
}

}  // namespace velmora::thread
