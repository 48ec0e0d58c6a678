#pragma once

// The PTZ driver object: one control per channel, created and opened on the host's first request
// and kept until the driver object goes. The host asks for controls from one thread.

#include <cstdint>
#include <map>

#include "tessarine/ptz.h"

namespace velmora {

class IDriver;
class CBasePTZControl;

class CIPPTZDriverIf : public ipcapture::IIPPTZDriverEx {
  public:
    ipcapture::IIPPTZApi* GetPTZApi(uint32_t channel) override { return GetPTZApiEx(channel); }
};

class CBasePTZHandler : public CIPPTZDriverIf {
  public:
    explicit CBasePTZHandler(IDriver* driver);
    ~CBasePTZHandler() override;

    // Null for a channel the device does not have, or when the control cannot be opened (the next
    // request tries again).
    ipcapture::IIPPTZApiEx* GetPTZApiEx(uint32_t channel) override;
    virtual CBasePTZControl* CreatePTZControl(uint32_t channel) = 0;
    virtual void ReleaseControls();

  protected:
    IDriver* m_driver;
    std::map<uint32_t, CBasePTZControl*> m_controls;
    uint32_t m_channelCount = 1;
};

}  // namespace velmora
