#pragma once

// Threads on pthread, with the handle semantics the driver's thread classes rely on: a handle can be
// waited for with a time-out, reports the exit code, and can be terminated as a last resort.

#include <pthread.h>

#include <cstdint>

namespace velmora::platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

using ThreadProc = uint32_t (*)(void* arg);

struct ThreadState;
using ThreadHandle = ThreadState*;

// Creates a thread that runs `proc(arg)` at once. `*handle` and `*threadId` (the kernel thread id) are
// written before `proc` starts, so the new thread may read the fields they are stored in. `name` (may be
// null) becomes the system's name of the thread, cut to 15 characters. Returns false, with a null
// handle, when no thread could be created.
bool CreateThread(ThreadProc proc, void* arg, const char* name, ThreadHandle* handle, uint32_t* threadId);

// Waits up to timeoutMs (kInfinite: no limit) for the thread to end. True when it has ended; a wait of
// zero milliseconds thus tells whether the thread still runs.
bool WaitForThread(ThreadHandle handle, uint32_t timeoutMs);

// The exit code of an ended thread: the value its procedure returned, or the code given to
// TerminateThread. False while the thread runs.
bool GetThreadExitCode(ThreadHandle handle, uint32_t* exitCode);

// Ends the thread by deferred cancellation: it unwinds from its next cancellation point (a blocking
// wait, poll, read ...), running the destructors on its stack. Waits a bounded time for the unwinding
// to finish. False when called on the thread itself or when the thread did not end in that time.
bool TerminateThread(ThreadHandle handle, uint32_t exitCode);

// Releases the handle. A thread that still runs goes on, detached.
void CloseThreadHandle(ThreadHandle handle);

// True when the calling thread is the thread of the handle.
bool IsCurrentThread(ThreadHandle handle);

uint32_t QueryCurrentThreadId();

// Kernel id of the calling thread, cached per thread: no system call after the first.
inline uint32_t GetCurrentThreadId() {
    static thread_local uint32_t id __attribute__((tls_model("initial-exec"))) = 0;
    if (id == 0)
        id = QueryCurrentThreadId();
    return id;
}

// Holds off cancellation of the calling thread for its lifetime: for waits that must not be cut short,
// such as a waiter registered in a lock's count, or a wait inside a destructor.
class ScopedCancelDisable {
  public:
    ScopedCancelDisable() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_old); }
    ~ScopedCancelDisable() { pthread_setcancelstate(m_old, nullptr); }
    ScopedCancelDisable(const ScopedCancelDisable&) = delete;
    ScopedCancelDisable& operator=(const ScopedCancelDisable&) = delete;

  private:
    int m_old = PTHREAD_CANCEL_ENABLE;
};

}  // namespace velmora::platform
