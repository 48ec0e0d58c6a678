#pragma once

#include "media/http_media_parser.h"

namespace velmora {

// Finds JPEG images (SOI to EOI) in an HTTP picture stream such as a multipart body, takes the
// picture size from their frame header and hands each to the receiver as a "JPEG" frame. What
// lies outside the images (part headers, boundaries) is skipped without being read.
class CJpegMediaParser : public CHttpMediaParser {
  public:
    explicit CJpegMediaParser(IDriver* driver) : CHttpMediaParser(driver) {}

    void ProcessData(const uint8_t* data, size_t size) override;

  private:
    void DeliverImage();

    bool m_markerPending = false;  // the last piece ended with 0xFF
};

}  // namespace velmora
