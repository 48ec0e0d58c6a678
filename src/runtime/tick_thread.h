#pragma once

// A worker thread that calls OnTick every interval until its stop event is signalled.

#include <cstdint>

#include "runtime/base_thread.h"

namespace velmora {

class CTickThread : public CBaseThread {
  public:
    explicit CTickThread(IDebugMessage* logger) : CBaseThread(logger) {}

    // Both are read by the thread: set them before StartThread.
    void SetInterval(uint32_t intervalMs) { interval_ = intervalMs; }
    uint32_t GetInterval() const { return interval_; }
    void SetTickAtStart(bool tickAtStart) { tickAtStart_ = tickAtStart; }
    bool GetTickAtStart() const { return tickAtStart_; }

  protected:
    uint32_t Run() override;
    virtual void OnTick() = 0;

  private:
    uint32_t interval_ = 2000;
    bool tickAtStart_ = false;
};

// A tick thread that calls a member function of its owner.
template <typename T>
class TTickThread : public CTickThread {
  public:
    using TickMethod = void (T::*)();

    explicit TTickThread(IDebugMessage* logger) : CTickThread(logger) {}

    // `owner` is not owned. Set before StartThread.
    void SetOwner(T* owner, TickMethod method) {
        owner_ = owner;
        method_ = method;
    }

  protected:
    void OnTick() override {
        if (owner_ != nullptr && method_ != nullptr)
            (owner_->*method_)();
    }

  private:
    T* owner_ = nullptr;
    TickMethod method_ = nullptr;
};

}  // namespace velmora
