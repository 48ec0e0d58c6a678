#pragma once

#include <string>

namespace velmora {

// Log levels the driver writes.
enum : unsigned {
    kLogFailure = 1,
    kLogWarning = 2,
    kLogInfo = 3,
    kLogTrace = 4,  // debugger output only, never sent to the host
    kLogDebug = 5,  // sent to the host unchanged; hosts show it only when asked
    kLogOpened = 100,
};

// Logging interface every object of the driver writes through.
class IDebugMessage {
  public:
    virtual ~IDebugMessage() = default;
    virtual std::string GetDeviceName() = 0;
    virtual void DebugMessage(unsigned level, const char* format, ...)
        __attribute__((format(printf, 3, 4))) = 0;
};

}  // namespace velmora
