#pragma once

#include <cstdint>

#include "ptz/base_ptz_handler.h"

namespace velmora {

// The PTZ driver object of a Vivotek device: its controls are CVivotekPTZControl.
class CVivotekPTZHandler : public CBasePTZHandler {
  public:
    explicit CVivotekPTZHandler(IDriver* driver) : CBasePTZHandler(driver) {}
    ~CVivotekPTZHandler() override;

    CBasePTZControl* CreatePTZControl(uint32_t channel) override;
};

}  // namespace velmora
