#pragma once

// A point in time in UTC as file time (100-nanosecond intervals since 1601), read and written under
// its lock so that threads may share it.

#include <cstdint>

#include "runtime/fast_mutex.h"

namespace velmora {

class CTime {
  public:
    // Value = now.
    CTime();
    virtual ~CTime() = default;
    CTime(const CTime&) = delete;
    CTime& operator=(const CTime&) = delete;

    // Value = now.
    void Update();
    void Set(uint64_t fileTime);
    uint64_t Get();
    // Milliseconds from the value to now; 0 when the value is not earlier than now.
    uint32_t GetElapsedMs();
    static uint32_t GetElapsedMs(uint64_t fileTime);

    // The present time as file time; 0 when the system time cannot be converted.
    static uint64_t Now();

  private:
    CFastMutex m_lock;
    uint64_t m_value;
};

}  // namespace velmora
