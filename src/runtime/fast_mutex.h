#pragma once

// The recursive lock that guards all shared state of the driver. An uncontended Lock is one
// compare-and-exchange; a contended one spins before it sleeps on the wake event, and Unlock hands the
// lock to exactly one sleeper.

#include <atomic>
#include <cstdint>

#include "platform/event.h"
#include "platform/thread.h"

namespace velmora {

namespace detail {
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
}  // namespace detail

class CFastMutex {
  public:
    CFastMutex();
    CFastMutex(const CFastMutex&) = delete;
    CFastMutex& operator=(const CFastMutex&) = delete;

    bool TryLock() {
        const uint32_t self = platform::GetCurrentThreadId();
        const uint32_t attempts = m_state.spinCount + 1;
        for (uint32_t i = 0; i < attempts; ++i) {
            if (i > 0) {
                detail::CpuRelax();
                if (m_state.lockCount.load(std::memory_order_relaxed) != 0 &&
                    m_state.owner.load(std::memory_order_relaxed) != self)
                    continue;
            }
            uint32_t expected = 0;
            if (m_state.lockCount.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                          std::memory_order_relaxed)) {
                m_state.owner.store(self, std::memory_order_relaxed);
                m_state.recursion = 1;
                return true;
            }
            if (m_state.owner.load(std::memory_order_relaxed) == self) {
                m_state.lockCount.fetch_add(1, std::memory_order_relaxed);
                ++m_state.recursion;
                return true;
            }
        }
        return false;
    }

    void Lock() {
        if (TryLock())
            return;
        LockContended();
    }

    void Unlock() {
        if (--m_state.recursion > 0) {
            m_state.lockCount.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
        m_state.owner.store(0, std::memory_order_relaxed);
        if (m_state.lockCount.fetch_sub(1, std::memory_order_release) > 1)
            m_wake.Set();
    }

  private:
    void LockContended();

    struct alignas(16) SharedState {
        uint32_t spinCount = 0;              // 4000 on a multiprocessor, 0 on a single processor
        std::atomic<uint32_t> lockCount{0};  // acquisitions held or waited for
        std::atomic<uint32_t> owner{0};      // kernel id of the owner, 0 when free
        uint32_t recursion = 0;              // touched by the owner only
    };

    SharedState m_state;
    platform::Event m_wake{false};
};

// Holds a CFastMutex for its scope.
class CFastMutexGuard {
  public:
    explicit CFastMutexGuard(CFastMutex* mutex) : m_mutex(mutex) { m_mutex->Lock(); }
    explicit CFastMutexGuard(CFastMutex& mutex) : CFastMutexGuard(&mutex) {}
    ~CFastMutexGuard() { m_mutex->Unlock(); }
    CFastMutexGuard(const CFastMutexGuard&) = delete;
    CFastMutexGuard& operator=(const CFastMutexGuard&) = delete;

  private:
    CFastMutex* m_mutex;
};

}  // namespace velmora
