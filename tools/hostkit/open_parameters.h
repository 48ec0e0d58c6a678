#pragma once

// What a host hands to IIPCaptureDriver::Open: the device description, the connection and the
// numbered host parameters. The description and the connection are plain data the host fills in;
// how the numbered parameters are answered is the host's own (COpenParameters leaves it open).

#include <cstdint>
#include <string>

#include "tessarine/open_parameters.h"
#include "tessarine/types.h"

namespace tessarine::hostkit {

namespace ip = velmora::ipcapture;

class CDeviceDescription : public ip::IDeviceDescription {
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

class CConnection : public ip::IConnection {
  public:
    CConnection() = default;
    CConnection(const CConnection&) = default;
    CConnection& operator=(const CConnection&) = default;
    ~CConnection() override;  // wipes the password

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

class COpenParameters : public ip::IOpenParameters {
  public:
    CDeviceDescription device;
    CConnection connection;

    ip::IDeviceDescription* GetDeviceDescription() override { return &device; }
    ip::IConnection* GetConnection() override { return &connection; }
};

// Overwrites a secret's bytes before its memory is given back.
void WipeSecret(std::string& secret);

}  // namespace tessarine::hostkit
