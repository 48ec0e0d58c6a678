#pragma once

// Small helpers over pthread mutexes and condition variables, shared by the platform's threads and
// events. The waits are cancellation points; the guard releases its mutex when a cancelled thread
// unwinds out of one.

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

namespace velmora::platform::detail {

class MutexLock {
  public:
    explicit MutexLock(pthread_mutex_t* mutex) : m_mutex(mutex) { pthread_mutex_lock(m_mutex); }
    ~MutexLock() { pthread_mutex_unlock(m_mutex); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    pthread_mutex_t* m_mutex;
};

// A condition variable whose time-outs run on the monotonic clock.
inline void InitMonotonicCond(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}

inline timespec DeadlineAfterMs(uint32_t timeoutMs) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    t.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// Waits on `cond` (with `mutex` held) until `deadline`, or without limit when deadline is null.
// Returns false on time-out.
inline bool CondWait(pthread_cond_t* cond, pthread_mutex_t* mutex, const timespec* deadline) {
    if (deadline == nullptr) {
        pthread_cond_wait(cond, mutex);
        return true;
    }
    return pthread_cond_timedwait(cond, mutex, deadline) != ETIMEDOUT;
}

}  // namespace velmora::platform::detail
