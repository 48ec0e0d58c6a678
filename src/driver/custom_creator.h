#pragma once

#include <cstdint>

namespace velmora {

namespace ipcapture {
class IVideoSink;
}
class ICameraChannel;

// The video channel factory the driver object offers the video capture object.
class ICustomCreator {
  public:
    virtual ~ICustomCreator() = default;
    // A new channel owned by the caller, or null when the stream type has no channel class.
    virtual ICameraChannel* CreateChannel(uint32_t channelIndex, ipcapture::IVideoSink* hostSink) = 0;
};

}  // namespace velmora
