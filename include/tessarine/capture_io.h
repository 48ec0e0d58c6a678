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

// Implemented by the host; called from the driver's I/O threads (inputs from the input thread,
// output failures from the output thread), never while the driver holds a lock.
class IIOCallback {
  public:
    virtual ~IIOCallback() = default;  // slot 0
    // slot 1: an input's new state: kIOStateInactive or kIOStateActive, or kIOStateUnknown (0) when
    // the device gave a value it does not recognise (or none) for that input. The first read after
    // StartIO, and the first after a lost connection, reports every input whose state it knows.
    virtual void OnInputChanged(uint32_t input, uint32_t state) = 0;
    // slot 2: a read of the inputs failed (called for every failed read) or an output could not be
    // switched; every known state is forgotten.
    virtual void OnConnectionLost() = 0;
};

// From IIPCaptureDriver::GetIO; owned by the driver object.
class ICaptureIOApi {
  public:
    virtual ~ICaptureIOApi() = default;                   // slot 0
    virtual bool SetCallback(IIOCallback* callback) = 0;  // slot 1: false for null
    // slot 2: reads the inputs at once and then every 2 s, and sets every output inactive; false
    // when a thread did not start (also when the I/O runs already).
    virtual bool StartIO() = 0;
    virtual bool StopIO() = 0;              // slot 3: ends a request under way, joins
    virtual uint32_t GetInputCount() = 0;   // slot 4
    virtual uint32_t GetOutputCount() = 0;  // slot 5
    // slot 6: queued and applied in order; only a change of the output's state is sent, and of
    // several requests for one output still waiting only the newest is kept. False after StopIO.
    virtual bool SetOutput(uint32_t output, uint32_t state) = 0;
};

}  // namespace velmora::ipcapture
