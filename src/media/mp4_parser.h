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
    // From the video object layer: vop_time_increment_resolution (ticks a second) and, when
    // fixed_vop_rate is set, fixed_vop_time_increment (ticks between two VOPs), else 0; both 0
    // for a short header.
    uint32_t GetTimeResolution() const { return m_timeResolution; }
    uint32_t GetFixedVopIncrement() const { return m_fixedVopIncrement; }

    // Bits of vop_time_increment for a resolution (at least 1).
    static unsigned TimeIncrementBits(uint32_t resolution);

  private:
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_timeResolution = 0;
    uint32_t m_fixedVopIncrement = 0;
};

}  // namespace velmora
