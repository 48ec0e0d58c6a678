#pragma once

// The common base of the driver's worker threads: a named thread with a manual-reset stop event. The
// owner ends it with JoinThread (waits on without limit after the time-out) or StopThread (terminates
// it after the time-out).

#include <cstdint>
#include <string>

#include "platform/thread.h"
#include "runtime/debug_message.h"
#include "runtime/event.h"

namespace velmora {

class CBaseThread {
  public:
    // `logger` is not owned and must outlive the object.
    explicit CBaseThread(IDebugMessage* logger);
    // StopThread(2000): only a last resort, the owner stops the thread before destroying what it uses.
    virtual ~CBaseThread();
    CBaseThread(const CBaseThread&) = delete;
    CBaseThread& operator=(const CBaseThread&) = delete;

    // True when a new thread was created; false while the previous one still runs.
    virtual bool StartThread(const std::string& name);
    // False only when called from the thread itself.
    virtual bool JoinThread(uint32_t timeoutMs);
    virtual bool StopThread(uint32_t timeoutMs);

  protected:
    // The thread body: watches the stop event and returns soon after it is signalled.
    virtual uint32_t Run() = 0;

  public:
    uint32_t GetThreadId() const { return m_threadId; }
    const std::string& GetThreadName() const { return m_name; }
    CManualEvent& GetStopEvent() { return m_stopEvent; }
    bool HasThread() const { return m_handle != nullptr; }
    // True while a thread is held and has not ended.
    bool IsThreadRunning() const;

  protected:
    IDebugMessage* GetLogger() const { return m_logger; }

    CManualEvent m_stopEvent;

  private:
    static uint32_t ThreadEntry(void* self);
    // Steps 1 to 4 of a join: false when there is nothing to wait for or the caller is the thread.
    enum class WaitResult { kNoThread, kSelf, kEnded, kTimedOut };
    WaitResult SignalAndWait(uint32_t timeoutMs);
    void CloseHandle();

    std::string m_name;
    platform::ThreadHandle m_handle = nullptr;
    uint32_t m_threadId = 0;
    IDebugMessage* m_logger;
};

}  // namespace velmora
