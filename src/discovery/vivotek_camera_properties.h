#pragma once

// Reads what one Vivotek camera or video server offers over its CGI parameter interface. Current
// firmware answers the "capability" and "status" groups (capability_nvideoin ...); older firmware
// (the VS2403 video server, the IP7135 and IP7131 cameras) only "system", "video" and "network" with
// dotted names, and such a device is marked discontinued.
//
// Threads: ReadProperties and WriteResults run on the query thread; Cancel may come from any thread
// and also ends the request under way, so a device that never answers cannot hold the query.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/camera_properties.h"
#include "runtime/rec_engine_features.h"
#include "web/http_client.h"

namespace velmora {

class CVivotekCameraProperties : public CCameraPropertiesEx {
  public:
    CVivotekCameraProperties(const DEVICE_INFO& device, uint32_t videoStandard);
    ~CVivotekCameraProperties() override;

    bool ReadProperties(uint32_t& errorClass) override;
    bool WriteResults(ipcapture::ICapabilityResult* capabilityResult) override;
    void Cancel() override;

  private:
    bool GetParam(const std::string& query, std::string& reply);
    std::string Value(const std::string& text, const std::string& key) const;
    std::vector<std::string> List(const std::string& text, const std::string& key) const;

    bool ReadModel();
    bool ReadCapabilities();
    // False when a count is larger than the record holds.
    bool ReadIOCounts(const std::string& reply);
    void ReadAudioCapabilities(const std::string& reply);
    std::string SelectAudioCodecs(const std::vector<std::string>& offered);
    bool ReadVideoCapabilities(const std::string& reply);
    std::vector<uint32_t> ParseFrameRates(const std::vector<std::string>& texts, size_t resolutionCount);
    bool ParseResolutions(const std::vector<std::string>& texts, const std::vector<uint32_t>& rates);
    std::pair<uint32_t, uint32_t> ParseNamedResolution(const std::string& text) const;
    bool ReadLegacyCapabilities(const std::string& reply);
    bool ReadVS2403(const std::string& reply);
    bool ReadIP7135(const std::string& reply);
    void InsertLegacyRate(const std::string& text);
    bool AddLegacyResolutions(const std::vector<std::pair<uint32_t, uint32_t>>& sizes);
    bool ReadPTZ();
    bool ReadVideoOptions();
    bool ReadNetwork();
    bool AcceptsAAC();
    bool IsNTSC() const { return m_cameraVideoStandard != 0; }
    std::string StreamTableText() const;
    // A debug record for a device value that does not fit and was left out.
    void Drop(const char* method, const char* what, std::string_view text);

    Web::CHttpClient m_httpClient;
    std::set<uint32_t> m_frameRates;
    uint32_t m_defaultFrameRate = 25;
    std::string m_rtspPort;
    uint32_t m_streamCount = 4;
    std::vector<std::vector<std::string>> m_httpAccessNames;
    std::vector<std::vector<std::string>> m_rtspAccessNames;
    uint8_t m_ptzFlags[8] = {};
    uint32_t m_presetCount = 0;
    uint32_t m_cameraVideoStandard;
    uint32_t m_resolutionStyle = 0;
    bool m_jpegOverHttp = false;
    bool m_frameModeOption = false;
    bool m_discontinued = false;
    uint32_t m_ptzMinSpeed = 0;
    uint32_t m_ptzMaxSpeed = 0;
    uint32_t m_zoomMinSpeed = 0;
    uint32_t m_zoomMaxSpeed = 0;
    uint32_t m_ptzType = 0;
    std::string m_ptzSubtype;
    std::string m_audioInputCodecs;
    std::string m_audioOutputCodecs;
    std::optional<CRecEngineSupportedFeatures> m_engineFeatures;
    uint32_t m_dropRecords = 0;
};

}  // namespace velmora
