#pragma once

// Pan, tilt, zoom, focus, iris and presets.

#include <cstdint>

namespace velmora::ipcapture {

// Results of IIPPTZApi calls.
enum : int32_t {
    kPTZSuccess = 1,
    kPTZInvalidArgument = -3,  // null pointer, direction 10, buffer too small, bad preset name
    kPTZNotQueued = -18,       // no command thread, or its queue refused the command
    kPTZPresetNotFound = -23,  // also: the device refused the preset request
    kPTZNoFreePreset = -26,
};

// Move directions.
enum : int32_t {
    kPTZLeft = 0,
    kPTZRight = 1,
    kPTZUp = 2,
    kPTZDown = 3,
    kPTZUpLeft = 4,
    kPTZUpRight = 5,
    kPTZDownLeft = 6,
    kPTZDownRight = 7,
    kPTZZoomTele = 8,
    kPTZZoomWide = 9,
    kPTZNoDirection = 10,  // refused
};

// Filled by GetCapabilities; owned by the host. Flags are 1 or 0.
struct PTZ_CAPABILITIES {
    uint32_t field[14];
};

// Fields of PTZ_CAPABILITIES.
enum : uint32_t {
    kPTZCapFlag1 = 1,  // fields 1 to 5: capability flags 1 to 5 of the device settings
    kPTZCapFlag2 = 2,
    kPTZCapFlag3 = 3,
    kPTZCapFlag4 = 4,
    kPTZCapFlag5 = 5,
    kPTZCapPresetLimit = 7,
    kPTZCapPresetCount = 8,
    kPTZCapFlag6 = 11,
    kPTZCapFlag7 = 12,
    kPTZCapFlag8 = 13,
};

// One PTZ channel, from IIPPTZDriver::GetPTZApi; owned by the PTZ driver. Motions return at
// once and reach the device on the channel's command thread.
class IIPPTZApi {
  public:
    virtual ~IIPPTZApi() = default;                                  // slot 0
    virtual int32_t IsPTZAvailable() = 0;                            // slot 1: 1 or 0
    virtual int32_t Move(int32_t direction, uint32_t speed) = 0;     // slot 2: speed 0 stops
    virtual int32_t Stop() = 0;                                      // slot 3: ends every running motion
    virtual int32_t Center(uint32_t x, uint32_t y, uint32_t z) = 0;  // slot 4
    virtual int32_t ZoomIn(uint32_t speed) = 0;                      // slot 5
    virtual int32_t ZoomOut(uint32_t speed) = 0;                     // slot 6
    virtual int32_t Unzoom(uint32_t value) = 0;                      // slot 7
    virtual int32_t AreaZoom(uint32_t a, uint32_t b, uint32_t c, uint32_t d) = 0;  // slot 8
    virtual int32_t FocusNear(uint32_t speed) = 0;                                 // slot 9
    virtual int32_t FocusFar(uint32_t speed) = 0;                                  // slot 10
    virtual int32_t IrisOpen(uint32_t speed) = 0;                                  // slot 11
    virtual int32_t IrisClose(uint32_t speed) = 0;                                 // slot 12
    virtual int32_t GetCapabilities(PTZ_CAPABILITIES* record) = 0;                 // slot 13
    virtual int32_t GetPresetCount() = 0;                                          // slot 14
    // slot 15: name of the preset at a position (from 0), with its zero, into size bytes
    virtual int32_t GetPresetName(int32_t position, char* buffer, uint32_t size) = 0;
    virtual int32_t GotoPreset(uint32_t value, const char* name) = 0;   // slot 16
    virtual int32_t AddPreset(const char* name) = 0;                    // slot 17
    virtual int32_t DeletePreset(const char* name) = 0;                 // slot 18
    virtual int32_t GetCurrentPreset(char* buffer, uint32_t size) = 0;  // slot 19
};

class IIPPTZApiEx : public IIPPTZApi {
  public:
    virtual int32_t PassThrough(int32_t value) = 0;  // slot 20: returns its argument
};

// From IIPCaptureDriverEx::GetPTZDriver; owned by the driver object.
class IIPPTZDriver {
  public:
    virtual ~IIPPTZDriver() = default;                   // slot 0
    virtual IIPPTZApi* GetPTZApi(uint32_t channel) = 0;  // slot 1: null when not available
};

class IIPPTZDriverEx : public IIPPTZDriver {
  public:
    virtual IIPPTZApiEx* GetPTZApiEx(uint32_t channel) = 0;  // slot 2: null when not available
};

}  // namespace velmora::ipcapture
