#pragma once

// A light thread base without stop event, joined without limit.

#include <cstdint>
#include <string>

#include "platform/thread.h"

namespace velmora::thread {

class CSimpleThread {
  public:
    CSimpleThread() = default;
    CSimpleThread(const CSimpleThread&) = delete;
    CSimpleThread& operator=(const CSimpleThread&) = delete;

  protected:
    virtual uint32_t Run() = 0;

  public:
    // Releases a handle still held; the owner joins the thread first.
    virtual ~CSimpleThread();

    // True when a thread was created; false while the previous one still runs.
    bool Start(const std::string& name);
    // Waits without limit for the thread (not when called from it); false when no thread was held.
    bool Join();

    uint32_t GetThreadId() const { return m_threadId; }
    const std::string& GetThreadName() const { return m_name; }

  protected:
    bool HasThread() const { return m_handle != nullptr; }
    bool IsCurrentThread() const { return platform::IsCurrentThread(m_handle); }
    void CloseHandle();

  private:
    static uint32_t ThreadEntry(void* self);

    std::string m_name;
    platform::ThreadHandle m_handle = nullptr;
    uint32_t m_threadId = 0;
};

}  // namespace velmora::thread
