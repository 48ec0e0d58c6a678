#pragma once

// A host that drives PTZ channel 0 of one driver object through the exports, as a recorder does:
// open parameters for a Vivotek device on 127.0.0.1, the PTZ host parameters, and the control the
// driver hands out.

#include <cstdint>
#include <map>
#include <string>

#include "support/driver_library.h"
#include "support/fake_host.h"

namespace tessarine::test {

// A host parameter left out. Host parameters run from 1 up to the first one the host does not
// give, so a missing one in the middle is given as the text the driver reads as "not set".
inline const std::string kNotSet = "(none)";

// The PTZ host parameters.
struct PtzParams {
    std::string presetSlots = "20";         // 4
    std::string capabilities = "11111110";  // 5
    std::string panTiltLow = "1";           // 10
    std::string panTiltHigh = "64";         // 11
    std::string zoomLow = "1";              // 12
    std::string zoomHigh = "6";             // 13
    std::string style = "0";                // 15
    std::string scaled = "XYS";             // 16
};

class PtzHost {
  public:
    explicit PtzHost(const DriverLibrary& library) : library_(library) {}
    ~PtzHost() { driver.reset(); }  // the host objects outlive the driver object

    void Configure(uint16_t httpPort, const std::string& user, const std::string& password,
                   const PtzParams& ptz = {}) {
        params.connection.host = "127.0.0.1";
        params.connection.port = httpPort;
        params.connection.user = user;
        params.connection.password = password;
        params.ClearParameters();
        for (uint32_t key = 1; key <= 16; ++key)
            params.SetParameter(key, "0");
        params.SetParameter(6, "1");
        params.SetParameter(4, ptz.presetSlots);
        params.SetParameter(5, ptz.capabilities);
        params.SetParameter(10, ptz.panTiltLow);
        params.SetParameter(11, ptz.panTiltHigh);
        params.SetParameter(12, ptz.zoomLow);
        params.SetParameter(13, ptz.zoomHigh);
        params.SetParameter(14, "1;/video.mjpg;live.sdp!live2.sdp!live3.sdp");
        params.SetParameter(15, ptz.style);
        params.SetParameter(16, ptz.scaled);
    }

    // Opens the driver object and takes the control of channel 0; null when either failed.
    ip::IIPPTZApiEx* Open() {
        driver = library_.CreateDriver();
        if (!driver || !driver->Open(&log, &allocator, &params))
            return nullptr;
        ip::IIPPTZDriverEx* ptz = driver->GetPTZDriverEx();
        return ptz ? ptz->GetPTZApiEx(0) : nullptr;
    }

    FakeOpenParameters params;
    FakeLogSink log;
    FakeFrameAllocator allocator;
    DriverLibrary::DriverPtr driver{nullptr, {nullptr}};

  private:
    const DriverLibrary& library_;
};

}  // namespace tessarine::test
