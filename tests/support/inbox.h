#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace tessarine::test {

// Counts and keeps things that arrive on another thread.
template <typename T>
class Inbox {
  public:
    void Push(T value) {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(value));
        m_changed.notify_all();
    }
    // Waits (generously) until at least `count` items arrived.
    bool WaitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_items.size() >= count; });
    }
    std::vector<T> Items() {
        std::lock_guard lock(m_mutex);
        return m_items;
    }
    size_t Size() {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<T> m_items;
};

}  // namespace tessarine::test
