/*
 * Runs the video channels of one device, held in a table with one slot per channel index where
 * null means stopped. StartChannel has the creator make a channel, starts it and stores it;
 * StopChannel takes it out again, stops it and deletes it. The table's lock guards the slots, and
 * methods that use a stored channel hold it for the whole use, so a channel cannot be deleted
 * under them.
 */
#include "driver/ip_video_capture.h"

#include "driver/custom_creator.h"
#include "video/camera_channel.h"

namespace velmora {

CIPVideoCapture::CIPVideoCapture(ICustomCreator* creator, uint32_t channelCount)
    : m_creator(creator), m_channels(channelCount, nullptr) {}

CIPVideoCapture::~CIPVideoCapture() {
    // Channels still running are stopped and deleted here; empty slots are skipped by StopChannel.
    for (uint32_t index = 0; index < m_channels.size(); ++index)
        StopChannel(index);
}

uint32_t CIPVideoCapture::GetChannelCount() {
    CFastMutexGuard guard(&m_lock);
    return static_cast<uint32_t>(m_channels.size());
}

bool CIPVideoCapture::StartChannel(uint32_t channelIndex, ipcapture::IVideoSink* hostSink,
                                   ipcapture::IStreamSettings* streamSettings) {
    if (channelIndex >= m_channels.size())
        return false;
    // Empties the slot first, so a restart cannot leave the old channel running without an owner.
    StopChannel(channelIndex);

    ICameraChannel* channel = m_creator ? m_creator->CreateChannel(channelIndex, hostSink) : nullptr;
    if (!channel)
        return true;  // a stream type this driver does not serve

    CHANNEL_PARAMS parameters;
    if (streamSettings) {
        if (ipcapture::IVideoFormat* format = streamSettings->GetVideoFormat()) {
            if (ipcapture::IPictureSize* size = format->GetPictureSize()) {
                // Only the low 16 bits are kept: 1920 stays 1920, while 65536 would become 0.
                // Settings the host leaves out keep the CHANNEL_PARAMS defaults.
                parameters.width = size->GetWidth() & 0xFFFF;
                parameters.height = size->GetHeight() & 0xFFFF;
            }
        }
        if (ipcapture::IRateSettings* rate = streamSettings->GetRateSettings()) {
            parameters.frameInterval = rate->GetFrameInterval() & 0xFFFF;
            parameters.quality = rate->GetQuality() & 0xFFFF;
        }
    }
    // Until Start returns, the slot is still empty and the other methods treat the channel as
    // stopped.
    const bool started = channel->Start(parameters);

    CFastMutexGuard guard(&m_lock);
    // A channel that failed to start is stored too, so that StopChannel or the destructor deletes
    // it.
    m_channels[channelIndex] = channel;
    return started;
}

bool CIPVideoCapture::StopChannel(uint32_t channelIndex) {
    ICameraChannel* channel = nullptr;
    {
        CFastMutexGuard guard(&m_lock);
        if (channelIndex >= m_channels.size())
            return false;
        channel = m_channels[channelIndex];
        // Emptying the slot under the lock lets only one caller get the pointer. Stop then runs
        // outside the lock and does not hold up calls for other channels.
        m_channels[channelIndex] = nullptr;
    }
    if (!channel)
        return false;
    channel->Stop();
    delete channel;
    return true;
}

bool CIPVideoCapture::SetChannelVideoParams(uint32_t channelIndex, ipcapture::IPictureSize* pictureSize,
                                            uint32_t frameInterval) {
    CFastMutexGuard guard(&m_lock);
    if (channelIndex >= m_channels.size() || !m_channels[channelIndex])
        return false;
    // The order is width, height, frame interval; without a picture size the first two are 0, as
    // in {0, 0, interval}.
    uint32_t change[3] = {pictureSize ? pictureSize->GetWidth() & 0xFFFF : 0u,
                          pictureSize ? pictureSize->GetHeight() & 0xFFFF : 0u, frameInterval};
    return m_channels[channelIndex]->SetVideoParams(change);
}

uint32_t CIPVideoCapture::GetVideoFeatures() {
    return 0;
}

bool CIPVideoCapture::GetChannelState(uint32_t channelIndex, uint32_t* state, uint32_t* value, char* text,
                                      uint32_t textSize) {
    // The outputs are optional. Value and text are cleared up front, so they hold no old data even
    // when the call returns false.
    if (value)
        *value = 0;
    if (textSize != 0 && text)
        text[0] = '\0';
    CFastMutexGuard guard(&m_lock);
    ICameraChannel* channel = channelIndex < m_channels.size() ? m_channels[channelIndex] : nullptr;
    if (!channel) {
        if (state)
            *state = kChannelStopped;
        return false;
    }
    if (state)
        *state = channel->GetState();
    return true;
}

bool CIPVideoCapture::SetChannelOption(uint32_t, uint32_t, uint32_t) {
    return false;
}
bool CIPVideoCapture::GetChannelOption(uint32_t, uint32_t, uint32_t*) {
    return false;
}
bool CIPVideoCapture::RequestKeyFrame(uint32_t) {
    return false;
}
bool CIPVideoCapture::RequestSnapshot(uint32_t) {
    return false;
}

CHANNEL_PARAMS CIPVideoCapture::GetChannelParams(uint32_t channelIndex) {
    CFastMutexGuard guard(&m_lock);
    // An index out of range and a stopped channel both give default parameters.
    if (channelIndex >= m_channels.size() || !m_channels[channelIndex])
        return {};
    return m_channels[channelIndex]->GetParams();
}

}  // namespace velmora
