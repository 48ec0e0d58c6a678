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
    state_.spinCount = SpinCount();
}

void CFastMutex::LockContended() {
    const uint32_t self = platform::GetCurrentThreadId();
    if (state_.lockCount.fetch_add(1, std::memory_order_acquire) == 0) {
        state_.owner.store(self, std::memory_order_relaxed);
        state_.recursion = 1;
        return;
    }
    if (state_.owner.load(std::memory_order_relaxed) == self) {
        ++state_.recursion;
        return;
    }
    {
        // A waiter counted in lockCount must not vanish, or the hand-over would go to nobody.
        platform::ScopedCancelDisable noCancel;
        wake_.Wait(platform::kInfinite);
    }
    state_.owner.store(self, std::memory_order_relaxed);
    state_.recursion = 1;
}

}  // namespace velmora
