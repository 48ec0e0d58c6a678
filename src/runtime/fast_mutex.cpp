#include "runtime/fast_mutex.h"

#include "platform/system.h"

namespace velmora {

namespace {

uint32_t SpinCount() {
    static const uint32_t spinCount = platform::GetProcessorCount() > 1 ? 4000 : 0;
    return spinCount;
}

}  // namespace

CFastMutex::CFastMutex() {
    m_state.spinCount = SpinCount();
}

void CFastMutex::LockContended() {
    const uint32_t self = platform::GetCurrentThreadId();
    if (m_state.lockCount.fetch_add(1, std::memory_order_acquire) == 0) {
        m_state.owner.store(self, std::memory_order_relaxed);
        m_state.recursion = 1;
        return;
    }
    if (m_state.owner.load(std::memory_order_relaxed) == self) {
        ++m_state.recursion;
        return;
    }
    {
        // A waiter counted in lockCount must not vanish, or the hand-over would go to nobody.
        platform::ScopedCancelDisable noCancel;
        m_wake.Wait(platform::kInfinite);
    }
    m_state.owner.store(self, std::memory_order_relaxed);
    m_state.recursion = 1;
}

}  // namespace velmora
