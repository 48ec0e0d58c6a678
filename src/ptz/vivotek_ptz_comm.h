#pragma once

// PTZ commands for Vivotek cameras and video servers: work items become camctrl.cgi requests, and
// the preset list's requests go to preset.cgi and recall.cgi. The request style and the speed
// ranges are set per device by host parameters.
//
// Every request goes through one HTTP client under the device lock, so a preset request or an
// availability query on a host thread never interleaves with a command on the worker. Stop (and so
// Close and destruction) closes the request under way, so a device that never answers cannot hold
// them up.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ptz/base_ptz_comm.h"
#include "runtime/fast_mutex.h"

namespace Web {
class CWinINetHttpClient;
}

namespace velmora {

class CVivotekPTZComm : public CBasePTZComm {
  public:
    // More preset slots than any device has; a larger host value is taken as this.
    static constexpr uint32_t kMaxPresetSlots = 256;

    CVivotekPTZComm(IDriver* driver, uint32_t channel);
    ~CVivotekPTZComm() override;

    bool Stop() override;
    void GetCapabilityFlags(uint8_t* flags) override;
    bool Open() override;
    int32_t IsPTZAvailable(IIPParams* params) override;

    bool ReadPresets(std::vector<PresetEntry>& list) override;
    bool AddPreset(const std::string& name) override;
    bool RecallPreset(const std::string& name, uint32_t value) override;
    bool DeletePreset(const std::string& name) override;

    // Every byte outside letters, digits and "-._~" as %XX, so that a name is one query value.
    static std::string EncodeQueryValue(const std::string& value);
    // lo + (hi - lo) * (speed - 1) / 15, truncated; speed clamped to 1..16.
    static int ScaleSpeed(uint32_t speed, int lo, int hi);

  protected:
    void ProcessWorkItem(IWorkItem* item) override;

  private:
    struct SpeedRange {
        int lo;
        int hi;
    };

    // With the device lock held. False without a client, after Stop, or when the request failed.
    bool Request(const std::string& path, std::vector<char>* body);
    // With the device lock held.
    std::string BasePath();
    SpeedRange ReadRange(uint32_t lowKey, uint32_t highKey, int defaultLow, int defaultHigh);
    void Move(int32_t direction, uint32_t speed);
    void StopMotion(uint32_t subCommand);
    void CenterOn(uint32_t x, uint32_t y);

    CFastMutex m_deviceLock;
    std::unique_ptr<Web::CWinINetHttpClient> m_client;
    int32_t m_cameraId = -1;
    SpeedRange m_defaultPanTilt{1, 7};  // from the settings file at Open
    SpeedRange m_defaultZoom{1, 6};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_inRequest{false};
};

}  // namespace velmora
