#pragma once

#include <cstdint>

#include "tessarine/capture_io.h"

namespace velmora {

class IDriver;

// Digital inputs and outputs of a Vivotek device. Polling and switching are not served yet:
// the object reports the device's counts and refuses to start.
class CVivotekIO : public ipcapture::ICaptureIOApi {
  public:
    explicit CVivotekIO(IDriver* driver);
    ~CVivotekIO() override = default;

    bool SetCallback(ipcapture::IIOCallback* callback) override;
    bool StartIO() override;
    bool StopIO() override;
    uint32_t GetInputCount() override;
    uint32_t GetOutputCount() override;
    bool SetOutput(uint32_t output, uint32_t state) override;

  private:
    IDriver* m_driver;
    ipcapture::IIOCallback* m_callback = nullptr;
};

}  // namespace velmora
