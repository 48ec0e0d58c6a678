/*
 * Holds one file time that threads may share: the lock covers just the load or store, while the
 * clock is read and differences are computed outside it.
 */
#include "runtime/time_stamp.h"

#include "platform/clock.h"

namespace velmora {

CTime::CTime() : m_value(Now()) {}

uint64_t CTime::Now() {
    return platform::GetSystemTimeAsFileTime();
}

void CTime::Update() {
    const uint64_t now = Now();
    CFastMutexGuard guard(m_lock);
    m_value = now;
}

void CTime::Set(uint64_t fileTime) {
    CFastMutexGuard guard(m_lock);
    m_value = fileTime;
}

uint64_t CTime::Get() {
    CFastMutexGuard guard(m_lock);
    return m_value;
}

uint32_t CTime::GetElapsedMs() {
    return GetElapsedMs(Get());
}

uint32_t CTime::GetElapsedMs(uint64_t fileTime) {
    const uint64_t now = Now();
    // The subtraction is unsigned, so a value later than now would otherwise wrap to a huge
    // number.
    if (fileTime >= now)
        return 0;
    // Part milliseconds are cut off: 25000 ticks of 100 ns give 2. The 32-bit result starts again
    // from 0 after about 49.7 days.
    return static_cast<uint32_t>((now - fileTime) / platform::kFileTimeTicksPerMs);
}

}  // namespace velmora
