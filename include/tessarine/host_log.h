#pragma once

// The log record the driver hands to the host, and the host's log sink.

#include <cstdint>

namespace velmora::ipcapture {

// One log record. It lives only during IHostLogSink::Post; the host copies what it keeps.
class CDebugInfoIf {
  public:
    virtual ~CDebugInfoIf() = default;  // slot 0
    virtual uint8_t GetLevel() = 0;     // slot 1: 1 failure, 2 warning, 3 information
    virtual const char* GetText() = 0;  // slot 2: zero-terminated text, or null
};

// Implemented by the host; given to IIPCaptureDriver::Open. Called from any driver thread,
// several at once.
class IHostLogSink {
  public:
    virtual ~IHostLogSink() = default;            // slot 0
    virtual void Post(CDebugInfoIf* record) = 0;  // slot 1: one record, valid during the call
};

}  // namespace velmora::ipcapture
