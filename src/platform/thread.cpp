/*
 * Runs threads on a heap record, ThreadState, that the handle and the thread own together; whoever
 * lets go last frees it. CreateThread and ThreadMain shake hands through it: the thread publishes
 * its id, the creator stores handle and id, and then the procedure runs. At the end FinishGuard
 * records the exit code, which WaitForThread and GetThreadExitCode read under the same mutex.
 * CloseThreadHandle gives up the handle's share, so the handle must not be used after it.
 */
#include "platform/thread.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>

#include "platform/posix_sync.h"

namespace velmora::platform {

namespace {

// How long TerminateThread waits for a cancelled thread to unwind.
constexpr uint32_t kTerminateWaitMs = 2000;

}  // namespace

struct ThreadState {
    ThreadState() {
        pthread_mutex_init(&mutex, nullptr);
        detail::InitMonotonicCond(&cond);
    }
    ~ThreadState() {
        pthread_cond_destroy(&cond);
        pthread_mutex_destroy(&mutex);
    }
    void Release() {
        // Acquire-release order makes the other owner's last writes visible before the record is
        // deleted.
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    pthread_t thread{};
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    ThreadProc proc = nullptr;
    void* arg = nullptr;
    char name[16] = {};
    uint32_t tid = 0;       // written once by the new thread before the handle is handed out
    bool started = false;   // the new thread has published its id
    bool released = false;  // the creator has stored handle and id; the procedure may run
    bool finished = false;  // the procedure returned or the thread unwound
    uint32_t exitCode = 0;
    uint32_t terminateCode = 0;
    // Starts at 2 because both owners exist from the moment pthread_create succeeds.
    std::atomic<int> refs{2};  // the handle and the thread itself
};

namespace {

// Marks the thread ended, also when it unwinds from a cancellation.
class FinishGuard {
  public:
    explicit FinishGuard(ThreadState* state) : m_state(state) {}
    ~FinishGuard() {
        {
            detail::MutexLock lock(&m_state->mutex);
            // `returned` stays false when the procedure is unwound, and the code given to
            // TerminateThread counts. A procedure that returns before the cancellation takes
            // effect keeps its own value.
            m_state->exitCode = returned ? code : m_state->terminateCode;
            m_state->finished = true;
            pthread_cond_broadcast(&m_state->cond);
        }
        // Outside the lock's scope, since this may delete the record together with its mutex.
        m_state->Release();
    }
    FinishGuard(const FinishGuard&) = delete;
    FinishGuard& operator=(const FinishGuard&) = delete;

    bool returned = false;
    uint32_t code = 0;

  private:
    ThreadState* m_state;
};

void* ThreadMain(void* param) {
    auto* state = static_cast<ThreadState*>(param);
    // Declared first so that its destructor runs last, after the mutex lock below is gone.
    FinishGuard finish(state);
    if (state->name[0] != '\0')
        pthread_setname_np(pthread_self(), state->name);
    {
        detail::MutexLock lock(&state->mutex);
        state->tid = GetCurrentThreadId();
        state->started = true;
        pthread_cond_broadcast(&state->cond);
        while (!state->released)
            detail::CondWait(&state->cond, &state->mutex, nullptr);
    }
    finish.code = state->proc(state->arg);
    finish.returned = true;
    return nullptr;
}

}  // namespace

uint32_t QueryCurrentThreadId() {
    return static_cast<uint32_t>(gettid());
}

bool CreateThread(ThreadProc proc, void* arg, const char* name, ThreadHandle* handle, uint32_t* threadId) {
    *handle = nullptr;
    auto* state = new (std::nothrow) ThreadState;
    if (state == nullptr)
        return false;
    state->proc = proc;
    state->arg = arg;
    // Copies at most 15 characters into the zeroed array of 16, so the terminator stays.
    if (name != nullptr)
        std::strncpy(state->name, name, sizeof(state->name) - 1);

    if (pthread_create(&state->thread, nullptr, &ThreadMain, state) != 0) {
        // Deleted directly, not through Release(): no thread exists that could give up the second
        // reference.
        delete state;
        return false;
    }
    detail::MutexLock lock(&state->mutex);
    while (!state->started)
        detail::CondWait(&state->cond, &state->mutex, nullptr);
    *handle = state;
    if (threadId != nullptr)
        *threadId = state->tid;
    // Set after both outputs are written and with the mutex held, so the thread cannot get past
    // its wait before they are in place.
    state->released = true;
    pthread_cond_broadcast(&state->cond);
    return true;
}

bool WaitForThread(ThreadHandle handle, uint32_t timeoutMs) {
    if (handle == nullptr)
        return true;
    detail::MutexLock lock(&handle->mutex);
    if (handle->finished || timeoutMs == 0)
        return handle->finished;
    timespec deadline{};
    // An absolute deadline, computed once: with 500 ms, a spurious wake-up after 200 ms leaves 300
    // ms, not another 500.
    if (timeoutMs != kInfinite)
        deadline = detail::DeadlineAfterMs(timeoutMs);
    while (!handle->finished) {
        if (!detail::CondWait(&handle->cond, &handle->mutex, timeoutMs == kInfinite ? nullptr : &deadline))
            break;
    }
    return handle->finished;
}

bool GetThreadExitCode(ThreadHandle handle, uint32_t* exitCode) {
    if (handle == nullptr)
        return false;
    detail::MutexLock lock(&handle->mutex);
    if (!handle->finished)
        return false;
    *exitCode = handle->exitCode;
    return true;
}

bool TerminateThread(ThreadHandle handle, uint32_t exitCode) {
    if (handle == nullptr || IsCurrentThread(handle))
        return false;
    {
        detail::MutexLock lock(&handle->mutex);
        if (handle->finished)
            return true;
        // Stored before the cancel request, so that FinishGuard finds it while unwinding.
        handle->terminateCode = exitCode;
    }
    // The pthread id is still valid even if the thread ends just now, because it is joined or
    // detached only in CloseThreadHandle.
    pthread_cancel(handle->thread);
    return WaitForThread(handle, kTerminateWaitMs);
}

void CloseThreadHandle(ThreadHandle handle) {
    if (handle == nullptr)
        return;
    bool finished;
    {
        detail::MutexLock lock(&handle->mutex);
        finished = handle->finished;
    }
    // A finished thread is only moments from its exit: join it to free its stack now.
    if (finished && !IsCurrentThread(handle))
        pthread_join(handle->thread, nullptr);
    else
        pthread_detach(handle->thread);
    // After a join the thread's reference is already gone and this call frees the record; a
    // detached thread that still runs frees it in FinishGuard.
    handle->Release();
}

bool IsCurrentThread(ThreadHandle handle) {
    // Reads tid without the lock: it is written before CreateThread hands out the handle and not
    // changed later.
    return handle != nullptr && handle->tid == GetCurrentThreadId();
}

}  // namespace velmora::platform
