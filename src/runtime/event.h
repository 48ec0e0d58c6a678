#pragma once

// Event wrappers: an auto-reset or manual-reset event, always created non-signalled.

#include <cstdint>

#include "platform/event.h"
#include "platform/thread.h"

namespace velmora {

inline constexpr uint32_t kInfinite = platform::kInfinite;

class CEvent {
  public:
    explicit CEvent(bool manualReset);
    virtual ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    bool Set();
    bool Reset();
    // True when the event was signalled within timeoutMs (kInfinite: no limit).
    bool Wait(uint32_t timeoutMs);
    // Position in `events` of the event that ended the wait; -1 on time-out, a null array or element,
    // an event without handle, or a count of 0.
    static int WaitForAny(CEvent** events, uint32_t count, uint32_t timeoutMs);

    platform::Event* GetHandle() const { return m_handle; }

  private:
    platform::Event* m_handle;
};

class CManualEvent : public CEvent {
  public:
    CManualEvent() : CEvent(true) {}
};

}  // namespace velmora
