#pragma once

// A reference-counted pointer. The count is one signed byte kept apart from the object and shared by
// all copies; a copy that would take it past 127 stays empty. The count is atomic, so copies may be
// made and dropped on different threads without a lock.

#include <atomic>
#include <cstdint>
#include <new>

template <typename T>
class TSmartPtr {
  public:
    TSmartPtr() = default;
    TSmartPtr(const TSmartPtr& other) { CopyFrom(other); }
    TSmartPtr& operator=(const TSmartPtr& other) {
        if (this != &other) {
            TSmartPtr copy(other);
            Release();
            m_counter = copy.m_counter;
            m_object = copy.m_object;
            copy.m_counter = nullptr;
            copy.m_object = nullptr;
        }
        return *this;
    }
    virtual ~TSmartPtr() { Release(); }

    // Releases the held object, then takes ownership of `object` (when not null).
    void Reset(T* object = nullptr) {
        Release();
        if (object == nullptr)
            return;
        m_counter = new (std::nothrow) std::atomic<int8_t>(1);
        if (m_counter == nullptr) {
            delete object;
            return;
        }
        m_object = object;
    }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

  private:
    static constexpr int8_t kMaxCount = 127;

    void CopyFrom(const TSmartPtr& other) {
        if (other.m_counter == nullptr || other.m_object == nullptr)
            return;
        int8_t count = other.m_counter->load(std::memory_order_relaxed);
        do {
            if (count <= 0 || count >= kMaxCount)
                return;
        } while (!other.m_counter->compare_exchange_weak(count, static_cast<int8_t>(count + 1),
                                                         std::memory_order_relaxed));
        m_counter = other.m_counter;
        m_object = other.m_object;
    }

    void Release() {
        if (m_counter != nullptr && m_counter->fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete m_object;
            delete m_counter;
        }
        m_counter = nullptr;
        m_object = nullptr;
    }

    std::atomic<int8_t>* m_counter = nullptr;
    T* m_object = nullptr;
};
