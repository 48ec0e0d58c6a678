#pragma once

// The open parameters the tool hands to IIPCaptureDriver::Open: the host kit's device description
// and connection, and the numbered host parameters as the tool collects them.

#include <cstdint>

#include "host_parameters.h"
#include "hostkit/open_parameters.h"

namespace tessarine::tool {

namespace ip = velmora::ipcapture;

// The driver asks for parameters 1, 2, 3, ... and stops at the first null, so numbers left out
// below the highest one read as "(none)", which the driver treats as not set. 101 and 102 are
// answered only when given.
class HostOpenParameters : public hostkit::COpenParameters {
  public:
    HostParameters parameters;

    uint32_t GetParameterCount() override;
    const char* GetParameter(uint32_t index) override;
};

}  // namespace tessarine::tool
