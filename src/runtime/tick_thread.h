#pragma once

// A worker thread that calls OnTick every interval until its stop event is signalled.

#include <cstdint>

#include "runtime/base_thread.h"

namespace velmora {

class CTickThread : public CBaseThread {
  public:
    explicit CTickThread(IDebugMessage* logger) : CBaseThread(logger) {}

    // Both are read by the thread: set them before StartThread.
    void SetInterval(uint32_t intervalMs) { m_interval = intervalMs; }
    uint32_t GetInterval() const { return m_interval; }
    void SetTickAtStart(bool tickAtStart) { m_tickAtStart = tickAtStart; }
    bool GetTickAtStart() const { return m_tickAtStart; }

  protected:
    uint32_t Run() override;
    virtual void OnTick() = 0;

  private:
    uint32_t m_interval = 2000;
    bool m_tickAtStart = false;
};

// A tick thread that calls a member function of its owner.
template <typename T>
class TTickThread : public CTickThread {
  public:
    using TickMethod = void (T::*)();

    explicit TTickThread(IDebugMessage* logger) : CTickThread(logger) {}

    // `owner` is not owned. Set before StartThread.
    void SetOwner(T* owner, TickMethod method) {
        m_owner = owner;
        m_method = method;
    }

  protected:
    void OnTick() override {
        if (m_owner != nullptr && m_method != nullptr)
            (m_owner->*m_method)();
    }

  private:
    T* m_owner = nullptr;
    TickMethod m_method = nullptr;
};

}  // namespace velmora
