#include "runtime/time_stamp.h"

#include "platform/clock.h"

namespace velmora {

CTime::CTime() : value_(Now()) {}

uint64_t CTime::Now() {
    return platform::GetSystemTimeAsFileTime();
}

void CTime::Update() {
    const uint64_t now = Now();
    CFastMutexGuard guard(lock_);
    value_ = now;
}

void CTime::Set(uint64_t fileTime) {
    CFastMutexGuard guard(lock_);
    value_ = fileTime;
}

uint64_t CTime::Get() {
    CFastMutexGuard guard(lock_);
    return value_;
}

uint32_t CTime::GetElapsedMs() {
    return GetElapsedMs(Get());
}

uint32_t CTime::GetElapsedMs(uint64_t fileTime) {
    const uint64_t now = Now();
    if (fileTime >= now)
        return 0;
    return static_cast<uint32_t>((now - fileTime) / platform::kFileTimeTicksPerMs);
}

}  // namespace velmora
