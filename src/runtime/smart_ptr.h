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
            counter_ = copy.counter_;
            object_ = copy.object_;
            copy.counter_ = nullptr;
            copy.object_ = nullptr;
        }
        return *this;
    }
    virtual ~TSmartPtr() { Release(); }

    // Releases the held object, then takes ownership of `object` (when not null).
    void Reset(T* object = nullptr) {
        Release();
        if (object == nullptr)
            return;
        counter_ = new (std::nothrow) std::atomic<int8_t>(1);
        if (counter_ == nullptr) {
            delete object;
            return;
        }
        object_ = object;
    }

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    static constexpr int8_t kMaxCount = 127;

    void CopyFrom(const TSmartPtr& other) {
        if (other.counter_ == nullptr || other.object_ == nullptr)
            return;
        int8_t count = other.counter_->load(std::memory_order_relaxed);
        do {
            if (count <= 0 || count >= kMaxCount)
                return;
        } while (!other.counter_->compare_exchange_weak(count, static_cast<int8_t>(count + 1),
                                                        std::memory_order_relaxed));
        counter_ = other.counter_;
        object_ = other.object_;
    }

    void Release() {
        if (counter_ != nullptr && counter_->fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete object_;
            delete counter_;
        }
        counter_ = nullptr;
        object_ = nullptr;
    }

    std::atomic<int8_t>* counter_ = nullptr;
    T* object_ = nullptr;
};
