#pragma once

// The picture settings the host asks for when it starts a video input. Implemented by the
// host; valid during IIPVideoCapture::StartChannel and SetChannelVideoParams.

#include <cstdint>

namespace velmora::ipcapture {

class IPictureSize {
  public:
    virtual ~IPictureSize() = default;  // slot 0
    virtual uint32_t GetWidth() = 0;    // slot 1: pixels
    virtual uint32_t GetHeight() = 0;   // slot 2: pixels
};

class IVideoFormat {
  public:
    virtual ~IVideoFormat() = default;           // slot 0
    virtual uint32_t GetCodec() = 0;             // slot 1: four-character code the host prefers
    virtual uint32_t GetSizeClass() = 0;         // slot 2: 1 to 4, as frames carry it
    virtual IPictureSize* GetPictureSize() = 0;  // slot 3
};

class IRateSettings {
  public:
    virtual ~IRateSettings() = default;       // slot 0
    virtual uint32_t GetFrameInterval() = 0;  // slot 1: ms between frames
    virtual uint32_t GetBitrate() = 0;        // slot 2: kbit/s the host would like; 0 any
    virtual uint32_t GetQuality() = 0;        // slot 3: 0 (lowest) to 100 (highest)
};

class IStreamSettings {
  public:
    virtual ~IStreamSettings() = default;          // slot 0
    virtual IVideoFormat* GetVideoFormat() = 0;    // slot 1
    virtual IRateSettings* GetRateSettings() = 0;  // slot 2
};

}  // namespace velmora::ipcapture
