#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// Reads the picture size from the configuration at the start of an MPEG-4 Visual key frame
// (ISO/IEC 14496-2): a visual object sequence, a video object layer, or an H.263 short header.
class CMP4Parser {
  public:
    // True when a picture size between 1 and 32000 in both directions was read.
    bool Parse(const uint8_t* data, size_t size);

    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }

  private:
    uint32_t m_width = 0;
    uint32_t m_height = 0;
};

}  // namespace velmora
