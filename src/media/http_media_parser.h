#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/frame_buffer_limit.h"
#include "runtime/driver_interface.h"
#include "tessarine/host_frames.h"

namespace velmora {

// Implemented by the MJPEG-over-HTTP channel: receives each finished host video frame, valid
// during the call only.
class IMediaReceiver {
  public:
    virtual void OnMediaFrame(ipcapture::IVideoFrame* frame) = 0;

  protected:
    ~IMediaReceiver() = default;
};

// Base of the parsers of HTTP picture streams: the links to the driver and the receiver, the
// image buffer and its limit.
class CHttpMediaParser {
  public:
    static constexpr size_t kMaxImageBufferSize = kMaxFrameBytes;

    explicit CHttpMediaParser(IDriver* driver) : m_driver(driver) {}
    virtual ~CHttpMediaParser() = default;
    // The bytes just read, in pieces of any size; delivers the images they complete.
    virtual void ProcessData(const uint8_t* data, size_t size) = 0;

    void SetReceiver(IMediaReceiver* receiver) { m_receiver = receiver; }
    // True while the image buffer holds at most kMaxImageBufferSize bytes; logs when not.
    bool CheckBufferSize();

  protected:
    IMediaReceiver* m_receiver = nullptr;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    std::vector<uint8_t> m_imageBuffer;
    bool m_inImage = false;
    IDriver* m_driver;
};

}  // namespace velmora
