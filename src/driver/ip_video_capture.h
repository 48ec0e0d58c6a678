/*
 * Gives the host one object for starting, stopping, configuring and querying the video inputs of a
 * device. The per-channel calls name their input by index, which selects a slot in the channel
 * vector. The creator pointer, the lock and that vector are the state the calls share.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/driver_interface.h"
#include "runtime/fast_mutex.h"
#include "tessarine/video_capture.h"

namespace velmora {

class ICameraChannel;
class ICustomCreator;

// The host's handle on the video inputs of one device: one channel slot per input.
class CIPVideoCapture : public ipcapture::IIPVideoCaptureEx {
  public:
    CIPVideoCapture(ICustomCreator* creator, uint32_t channelCount);
    ~CIPVideoCapture() override;

    // A copy would hold the same raw channel pointers as the original, so copying is ruled out.
    CIPVideoCapture(const CIPVideoCapture&) = delete;
    CIPVideoCapture& operator=(const CIPVideoCapture&) = delete;

    uint32_t GetChannelCount() override;
    bool StartChannel(uint32_t channelIndex, ipcapture::IVideoSink* hostSink,
                      ipcapture::IStreamSettings* streamSettings) override;
    bool StopChannel(uint32_t channelIndex) override;
    bool SetChannelVideoParams(uint32_t channelIndex, ipcapture::IPictureSize* pictureSize,
                               uint32_t frameInterval) override;
    uint32_t GetVideoFeatures() override;
    bool GetChannelState(uint32_t channelIndex, uint32_t* state, uint32_t* value, char* text,
                         uint32_t textSize) override;
    bool SetChannelOption(uint32_t channelIndex, uint32_t option, uint32_t value) override;
    bool GetChannelOption(uint32_t channelIndex, uint32_t option, uint32_t* value) override;
    bool RequestKeyFrame(uint32_t channelIndex) override;
    bool RequestSnapshot(uint32_t channelIndex) override;

    // The parameter record of a channel, zeros when the index has none.
    CHANNEL_PARAMS GetChannelParams(uint32_t channelIndex);

  private:
    ICustomCreator* m_creator;
    CFastMutex m_lock;
    // The vector does not delete what its raw pointers refer to: erasing or clearing an entry
    // frees no channel by itself.
    std::vector<ICameraChannel*> m_channels;
};

}  // namespace velmora
