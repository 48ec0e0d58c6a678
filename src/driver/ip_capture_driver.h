/*
 * Declares the common base of a device driver, which keeps the host's data for one device and
 * leaves the device-specific parts to a derived class. Open fills the protected fields, then calls
 * CreateIO, CreatePTZ and CreateAudioObjects in that order, and makes the video capture object
 * last. That object calls back through ICustomCreator for its channels, while IDriver gives read
 * access to the stored data and the log.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "driver/custom_creator.h"
#include "runtime/driver_interface.h"
#include "runtime/module_version.h"
#include "tessarine/capture_driver.h"

namespace velmora {

class CIPVideoCapture;

// The device-independent driver object: the host's entry to one device and the hub every other
// object of the device reports to.
class CIPCaptureDriver : public ipcapture::IIPCaptureDriverEx4, public IDriver, public ICustomCreator {
  public:
    CIPCaptureDriver();
    ~CIPCaptureDriver() override;

    // A copy would delete the same owned objects a second time.
    CIPCaptureDriver(const CIPCaptureDriver&) = delete;
    CIPCaptureDriver& operator=(const CIPCaptureDriver&) = delete;

    // IIPCaptureDriver ... IIPCaptureDriverEx4
    bool Open(ipcapture::IHostLogSink* hostLogSink, ipcapture::IFrameAllocator* hostFrameAllocator,
              ipcapture::IOpenParameters* openParameters) override;
    void Close() override;
    ipcapture::IIPVideoCapture* GetVideoCapture() override;
    ipcapture::ICaptureIOApi* GetIO() override;
    void* GetOptionalInterface1() override;
    ipcapture::IIPPTZDriver* GetPTZDriver() override;
    void* GetOptionalInterface2() override;
    ipcapture::IIPVideoCaptureEx* GetVideoCaptureEx() override;
    ipcapture::IIPPTZDriverEx* GetPTZDriverEx() override;
    ipcapture::IIPAudioCapture2* GetAudioCapture() override;
    ipcapture::IIPAudioSender* GetAudioSender() override;

    virtual bool CreateAudioObjects(ipcapture::IOpenParameters* openParameters) = 0;
    virtual void DestroyAudioObjects();
    virtual bool CreateIO() = 0;
    // Of the three creation hooks, this is the one whose false makes Open fail.
    virtual bool CreatePTZ() = 0;
    virtual void LogOpened(ipcapture::IOpenParameters* openParameters, const std::string& driverName,
                           const std::string& firmware);

    // IDriver
    std::string GetDeviceName() override;
    // The implicit this counts as argument 1, so the format is argument 3 and the values to check
    // start at 4.
    void DebugMessage(unsigned level, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    std::string GetHostDirectory() override;
    DEVICE_INFO GetDeviceInfo() override;
    std::pair<uint32_t, uint32_t> GetDeviceValues() override;
    ipcapture::IFrameAllocator* GetFrameAllocator() override;
    uint32_t GetOptionFlag() override;
    uint32_t GetStreamType() override;
    uint32_t GetChannelCount() override;
    std::string GetParameter(uint32_t key) override;
    // Gives kParameterNotSet when the key is missing or its text is not a number.
    int32_t GetParameterInt(uint32_t key) override;
    CHANNEL_PARAMS GetChannelParams(uint32_t channelIndex) override;

    // The host engine version read at Open (0.0.0.0 before).
    const Utils::ModuleVersion& GetHostEngineVersion() const { return m_hostEngineVersion; }

  protected:
    // Releases audio, video capture, I/O and PTZ objects, in that order.
    void ReleaseObjects();

    // The log sink and the frame allocator are borrowed from the host and not deleted here, so
    // they must outlive their use.
    ipcapture::IHostLogSink* m_hostLogSink = nullptr;
    ipcapture::IFrameAllocator* m_hostFrameAllocator = nullptr;
    DEVICE_INFO m_deviceInfo;
    uint32_t m_deviceValueA = 0;  // digital inputs
    uint32_t m_deviceValueB = 0;  // digital outputs
    uint32_t m_channelCount = 0;
    uint32_t m_streamType = 0;
    // Stays 0 unless a derived class sets it.
    uint32_t m_optionFlag = 0;
    std::map<uint32_t, std::string> m_parameters;
    Utils::ModuleVersion m_hostEngineVersion{};
    // Whatever a derived class stores here or in m_ptz is owned by this class and deleted in
    // ReleaseObjects.
    ipcapture::ICaptureIOApi* m_io = nullptr;
    CIPVideoCapture* m_videoCapture = nullptr;
    ipcapture::IIPPTZDriverEx* m_ptz = nullptr;
    std::string m_hostDirectory;
};

}  // namespace velmora
