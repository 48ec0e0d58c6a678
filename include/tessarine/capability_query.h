#pragma once

// The capability query: the host asks what a device can do before it adds it.

#include <cstdint>

#include "tessarine/capability_result.h"

namespace velmora::ipcapture {

// Failure classes of ICapabilityQueryCallback::QueryFailed.
enum : uint32_t {
    kQueryInvalidAddress = 0,
    kQueryLoginFailed = 1,
    kQueryDeviceUnreachable = 2,
    kQueryOtherFailure = 3,
};

// Implemented by the host. Called on the query thread, QueryAborted on the thread that
// destroys the module. Exactly one of the three reports comes per started query.
class ICapabilityQueryCallback {
  public:
    virtual ~ICapabilityQueryCallback() = default;     // slot 0
    virtual void QueryProgress(uint32_t percent) = 0;  // slot 1: not reported by this driver
    virtual void QuerySucceeded() = 0;                 // slot 2: the capability result is written
    // slot 3: one of kQuery...; text valid during the call
    virtual void QueryFailed(uint32_t errorClass, const char* text) = 0;
    virtual void QueryAborted() = 0;  // slot 4: a hung query was killed
};

// A query module, from CreateCapabilityQueryModule; the host destroys it with
// DeleteCapabilityQueryModule. One query per module.
class IIPCapabilityQuery {
  public:
    virtual ~IIPCapabilityQuery() = default;  // slot 0: stops the query, waits for it
    // slot 1: 1 when the query thread started (the outcome comes through the callback), else 0
    virtual uint32_t StartQuery(const char* host, uint16_t port, const char* user, const char* password,
                                ICapabilityResult* capabilityResult) = 0;
    virtual void TerminateQuery() = 0;  // slot 2: asks the query to stop; no wait
};

}  // namespace velmora::ipcapture
