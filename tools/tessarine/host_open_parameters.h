#pragma once

// The open parameters the tool hands to IIPCaptureDriver::Open: the device description, the
// connection and the numbered host parameters.

#include <cstdint>
#include <string>

#include "host_parameters.h"
#include "tessarine/open_parameters.h"
#include "tessarine/types.h"

namespace tessarine::tool {

namespace ip = velmora::ipcapture;

class HostDeviceDescription : public ip::IDeviceDescription {
  public:
    std::string vendor = "Vivotek";
    std::string model = "Vivotek";
    uint32_t channelCount = 1;
    bool ptz = false;
    uint32_t inputCount = 0;
    uint32_t outputCount = 0;

    const char* GetVendorName() override { return vendor.c_str(); }
    const char* GetModelName() override { return model.c_str(); }
    uint32_t GetChannelCount() override { return channelCount; }
    bool HasPTZ() override { return ptz; }
    uint32_t GetInputCount() override { return inputCount; }
    uint32_t GetOutputCount() override { return outputCount; }
};

class HostConnection : public ip::IConnection {
  public:
    HostConnection() = default;
    HostConnection(const HostConnection&) = default;
    HostConnection& operator=(const HostConnection&) = default;
    ~HostConnection() override;  // wipes the password

    std::string host;
    uint16_t port = 80;
    uint32_t timeout = 10000;
    uint32_t streamType = ip::kStreamTypeH264;
    std::string user;
    std::string password;

    const char* GetHost() override { return host.c_str(); }
    uint16_t GetPort() override { return port; }
    uint32_t GetTimeout() override { return timeout; }
    uint32_t GetStreamType() override { return streamType; }
    const char* GetUser() override { return user.c_str(); }
    const char* GetPassword() override { return password.c_str(); }
};

// The driver asks for parameters 1, 2, 3, ... and stops at the first null, so numbers left out
// below the highest one read as "(none)", which the driver treats as not set. 101 and 102 are
// answered only when given.
class HostOpenParameters : public ip::IOpenParameters {
  public:
    HostDeviceDescription device;
    HostConnection connection;
    HostParameters parameters;

    ip::IDeviceDescription* GetDeviceDescription() override { return &device; }
    ip::IConnection* GetConnection() override { return &connection; }
    uint32_t GetParameterCount() override;
    const char* GetParameter(uint32_t index) override;
};

// Overwrites a secret's bytes before its memory is given back.
void WipeSecret(std::string& secret);

}  // namespace tessarine::tool
