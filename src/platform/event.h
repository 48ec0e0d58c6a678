#pragma once

// Events on a mutex and condition variables, without a file descriptor. A wait registers a waiter with
// each event it waits on; setting an auto-reset event hands the signal to exactly one registered waiter,
// or keeps it until the next wait when nobody waits. Setting a manual-reset event releases every waiter
// and keeps it signalled until Reset.

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "platform/thread.h"

namespace velmora::platform {

class Event {
  public:
    // Most events one WaitForAny can wait on.
    static constexpr size_t kMaxWaitObjects = 64;

    explicit Event(bool manualReset);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when the event was signalled within timeoutMs (kInfinite: no limit).
    bool Wait(uint32_t timeoutMs);
    // Index of the event that ended the wait, -1 on time-out or bad arguments (null array or element,
    // count 0 or above kMaxWaitObjects). When several are signalled, the lowest index wins.
    static int WaitForAny(Event* const* events, size_t count, uint32_t timeoutMs);

    bool IsManualReset() const { return m_manual; }

    struct Waiter;
    struct Link;

  private:
    static int WaitOn(Event* const* events, size_t count, Link* links, uint32_t timeoutMs);
    bool ConsumeSignal(Waiter* waiter, int index);
    void Register(Link* link);
    void Unregister(Link* link);

    pthread_mutex_t m_mutex;
    Link* m_head = nullptr;
    Link* m_tail = nullptr;
    const bool m_manual;
    bool m_signalled = false;
};

}  // namespace velmora::platform
