#pragma once

// Digital inputs and outputs of a device.

#include <cstdint>

namespace velmora::ipcapture {

// States of inputs and outputs.
enum : uint32_t {
    kIOStateUnknown = 0,
    kIOStateInactive = 1,
    kIOStateActive = 2,
};

// Implemented by the host; called from the driver's I/O threads.
class IIOCallback {
  public:
    virtual ~IIOCallback() = default;                                 // slot 0
    virtual void OnInputChanged(uint32_t input, uint32_t state) = 0;  // slot 1: kIOStateInactive or ...Active
    virtual void OnConnectionLost() = 0;  // slot 2: inputs or an output unreachable
};

// From IIPCaptureDriver::GetIO; owned by the driver object.
class ICaptureIOApi {
  public:
    virtual ~ICaptureIOApi() = default;                   // slot 0
    virtual bool SetCallback(IIOCallback* callback) = 0;  // slot 1: false for null
    virtual bool StartIO() = 0;                           // slot 2: starts polling and the output queue
    virtual bool StopIO() = 0;                            // slot 3
    virtual uint32_t GetInputCount() = 0;                 // slot 4
    virtual uint32_t GetOutputCount() = 0;                // slot 5
    virtual bool SetOutput(uint32_t output, uint32_t state) = 0;  // slot 6: queued; applied in order
};

}  // namespace velmora::ipcapture
