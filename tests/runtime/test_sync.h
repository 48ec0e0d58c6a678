#pragma once

// Waiting helpers for the runtime tests, built on the standard library so that they do not depend on
// the code under test.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tessarine::test {

inline constexpr auto kLongWait = std::chrono::seconds(20);

// A counter that tests can wait on.
class Counter {
  public:
    void Increment() {
        std::lock_guard lock(mutex_);
        ++value_;
        changed_.notify_all();
    }
    int Value() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // True when the counter reached `target` within `timeout`.
    template <typename Duration = decltype(kLongWait)>
    bool WaitFor(int target, Duration timeout = kLongWait) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return value_ >= target; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int value_ = 0;
};

}  // namespace tessarine::test
