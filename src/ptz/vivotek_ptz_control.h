#pragma once

// The PTZ control of a Vivotek channel. A host that repeats the same move while a key or joystick
// is held would flood the camera; a move equal to the last one sent within 500 ms is answered
// without reaching the device.

#include <cstdint>

#include "ptz/base_ptz_control.h"

namespace velmora {

class CVivotekPTZControl : public CBasePTZControl {
  public:
    CVivotekPTZControl(IDriver* driver, uint32_t channel);

    int32_t Move(int32_t direction, uint32_t speed) override;
    int32_t Stop() override;
    CBasePTZComm* CreateComm() override;

  private:
    void ForgetLastMove();

    int32_t m_lastDirection = ipcapture::kPTZNoDirection;
    uint32_t m_lastSpeed = 0;
    uint64_t m_lastSendTime = 0;  // file time
};

}  // namespace velmora
