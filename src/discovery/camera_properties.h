#pragma once

// The record a capability query fills: what the device offers (codecs, picture sizes with their frame
// intervals, vendor and model, input and output counts, a few flags) and how to reach it. A reader of
// one device family derives from CCameraPropertiesEx, fills the record on the query thread and writes
// it, together with its own numbered parameters, into the host's capability result.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio_capabilities.h"
#include "runtime/driver_interface.h"
#include "tessarine/capability_query.h"
#include "tessarine/capability_result.h"

namespace velmora {

enum : uint32_t {
    kCodecMJPEG = 1,
    kCodecMJPEGAlt = 2,  // reported as MJPEG as well
    kCodecMPEG4 = 4,
    kCodecH264 = 16,
};

struct RESOLUTION_INFO {
    std::vector<uint32_t> frameIntervals;  // ms
    uint32_t cursor = 0;
    uint16_t width = 0;
    uint16_t height = 0;
};

class CCameraProperties {
  public:
    bool HasResolution(uint32_t width, uint32_t height) const;

    std::vector<uint32_t> m_codecs;
    std::vector<RESOLUTION_INFO> m_resolutions;
    std::string m_vendor;
    std::string m_typeName;
    uint32_t m_videoInputCount = 0;
    uint32_t m_digitalInputCount = 0;
    uint32_t m_digitalOutputCount = 0;
    uint32_t m_codecCursor = 0;
    uint32_t m_resolutionCursor = 0;
    bool m_audio = false;
    bool m_ptz = false;
    bool m_flag5 = false;
    bool m_flag11 = false;
    bool m_flag12 = false;
};

class CCameraPropertiesEx : public CCameraProperties {
  public:
    CCameraPropertiesEx(const DEVICE_INFO& device, uint32_t videoStandard);
    virtual ~CCameraPropertiesEx();
    CCameraPropertiesEx(const CCameraPropertiesEx&) = delete;
    CCameraPropertiesEx& operator=(const CCameraPropertiesEx&) = delete;

    // Reads the device on the query thread. False on failure, with errorClass set (1 wrong login,
    // 2 unreachable, 3 anything else) unless the query was cancelled.
    virtual bool ReadProperties(uint32_t& errorClass) = 0;
    // Writes the record into the host's result; false, writing nothing, for a null result.
    virtual bool WriteResults(ipcapture::ICapabilityResult* capabilityResult);
    // May come from any thread at any time; the flag is never cleared.
    virtual void Cancel();

    static void AddResultParameter(ipcapture::ICapabilityResult* result, uint32_t id, uint32_t flag,
                                   const char* name, const std::string& value);

    void SetAudioInput();
    void SetAudioOutput();

    bool IsCancelled() const { return m_cancelled.load(std::memory_order_acquire); }

  protected:
    std::atomic<bool> m_cancelled{false};
    DEVICE_INFO m_device;
    uint32_t m_videoStandard;
    CAudioCapabilities m_audioInput;
    CAudioCapabilities m_audioOutput;
};

}  // namespace velmora
