#pragma once

#include <cstdint>

#include "tessarine/ptz.h"

namespace velmora {

class IDriver;

// The PTZ driver object of a Vivotek device. PTZ control is not served yet: no channel has a
// PTZ interface.
class CVivotekPTZHandler : public ipcapture::IIPPTZDriverEx {
  public:
    explicit CVivotekPTZHandler(IDriver* driver) : m_driver(driver) {}
    ~CVivotekPTZHandler() override = default;

    ipcapture::IIPPTZApi* GetPTZApi(uint32_t channel) override { return GetPTZApiEx(channel); }
    ipcapture::IIPPTZApiEx* GetPTZApiEx(uint32_t) override { return nullptr; }

  private:
    [[maybe_unused]] IDriver* m_driver;
};

}  // namespace velmora
