/*
 * Joins the capture driver base and the audio channel factory in one object, which can then be
 * passed as the creator to video and audio parts alike. The base class calls are overridden to
 * supply the concrete objects for this device family. The audio objects are kept here, and their
 * getters, creation and destruction all work on the same two pointers.
 */
#pragma once

#include "audio/audio_channel_creator.h"
#include "driver/ip_capture_driver.h"

namespace velmora {

// Deleting through these pointers needs the full class definitions, so DestroyAudioObjects belongs
// in a source file that includes them.
class CIPAudioCapture;
class CIPAudioSender;

// The Vivotek driver object: picks the channel classes, I/O, PTZ and audio objects for the device.
class CTessarineDriver : public CIPCaptureDriver, public IAudioChannelCreator {
  public:
    CTessarineDriver();
    ~CTessarineDriver() override;

    bool Open(ipcapture::IHostLogSink* hostLogSink, ipcapture::IFrameAllocator* hostFrameAllocator,
              ipcapture::IOpenParameters* openParameters) override;
    ipcapture::IIPAudioCapture2* GetAudioCapture() override;
    ipcapture::IIPAudioSender* GetAudioSender() override;

    bool CreateAudioObjects(ipcapture::IOpenParameters* openParameters) override;
    void DestroyAudioObjects() override;
    bool CreateIO() override;
    bool CreatePTZ() override;

    std::string GetDriverName() override;

    // ICustomCreator
    ICameraChannel* CreateChannel(uint32_t channelIndex, ipcapture::IVideoSink* hostSink) override;

    // IAudioChannelCreator
    IAudioInputChannel* CreateAudioInputChannel(uint32_t channelIndex, uint32_t channelNumber,
                                                ipcapture::IAudioSink* hostSink,
                                                ipcapture::IHostCodecList* hostCodecList) override;
    void* CreateAudioOutputChannel(uint32_t channelIndex, void*, void*, void*) override;

  private:
    // Owned by the driver and freed in DestroyAudioObjects. Either may be null while the other is
    // set.
    CIPAudioCapture* m_audioCapture = nullptr;
    CIPAudioSender* m_audioSender = nullptr;
};

}  // namespace velmora
