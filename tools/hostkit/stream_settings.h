#pragma once

// The picture settings a host asks for when it starts a video input. Plain data the host fills in.

#include <cstdint>
#include <optional>

#include "tessarine/stream_settings.h"

namespace tessarine::hostkit {

namespace ip = velmora::ipcapture;

class CPictureSize : public ip::IPictureSize {
  public:
    CPictureSize(uint32_t w = 640, uint32_t h = 480) : width(w), height(h) {}
    uint32_t width;
    uint32_t height;

    uint32_t GetWidth() override { return width; }
    uint32_t GetHeight() override { return height; }
};

class CVideoFormat : public ip::IVideoFormat {
  public:
    uint32_t codec = 0;
    // Unset: the class of the picture size (SizeClassOf).
    std::optional<uint32_t> sizeClass;
    CPictureSize pictureSize;

    uint32_t GetCodec() override { return codec; }
    uint32_t GetSizeClass() override;
    ip::IPictureSize* GetPictureSize() override { return &pictureSize; }
};

class CRateSettings : public ip::IRateSettings {
  public:
    uint32_t frameInterval = 40;
    uint32_t bitrate = 0;
    uint32_t quality = 60;

    uint32_t GetFrameInterval() override { return frameInterval; }
    uint32_t GetBitrate() override { return bitrate; }
    uint32_t GetQuality() override { return quality; }
};

class CStreamSettings : public ip::IStreamSettings {
  public:
    CStreamSettings(uint32_t width = 640, uint32_t height = 480, uint32_t frameInterval = 40,
                    uint32_t quality = 60);
    CVideoFormat format;
    CRateSettings rate;

    ip::IVideoFormat* GetVideoFormat() override { return &format; }
    ip::IRateSettings* GetRateSettings() override { return &rate; }
};

// The size class frames carry: 1 width below 200, 2 below 400, 3 wide (below 1024 and more than
// twice the height), 4 otherwise.
uint32_t SizeClassOf(uint32_t width, uint32_t height);

}  // namespace tessarine::hostkit
