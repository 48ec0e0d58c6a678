/*
 * Lets code that needs an IDriver run in a benchmark without a host: the overrides return fixed
 * values and keep no state, so the driver adds no locking or log output to the measured path.
 */
#pragma once

// A driver that logs nowhere and answers every question with a default, for the RTP benchmarks.

#include <cstdint>
#include <string>
#include <utility>

#include "runtime/driver_interface.h"

namespace velmora::bench {

struct NullDriver : IDriver {
    std::string GetDeviceName() override { return "bench"; }
    void DebugMessage(unsigned, const char*, ...) override {}
    std::string GetDriverName() override { return "Tessarine"; }
    std::string GetHostDirectory() override { return "./"; }
    DEVICE_INFO GetDeviceInfo() override { return {}; }
    std::pair<uint32_t, uint32_t> GetDeviceValues() override { return {1, 1}; }
    // There is no allocator behind this driver, so it suits only paths that never build a media
    // frame.
    ipcapture::IFrameAllocator* GetFrameAllocator() override { return nullptr; }
    uint32_t GetOptionFlag() override { return 0; }
    uint32_t GetStreamType() override { return 3; }
    uint32_t GetChannelCount() override { return 1; }
    std::string GetParameter(uint32_t) override { return {}; }
    // Reports the parameter as absent, which a plain 0 could not be told from a configured 0.
    int32_t GetParameterInt(uint32_t) override { return kParameterNotSet; }
    CHANNEL_PARAMS GetChannelParams(uint32_t) override { return {}; }
};

}  // namespace velmora::bench
