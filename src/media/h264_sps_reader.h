#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// Reads the picture size from an H.264 sequence parameter set (ITU-T H.264 7.3.2.1.1).
class CH264SPSReader {
  public:
    // `data` starts after the SPS's NAL header byte and may run on past the SPS (the rest of the
    // frame); emulation-prevention bytes are read as they are. True when the fields up to the
    // cropping window lie inside `data` and give a picture size other than 0.
    bool Parse(const uint8_t* data, size_t size);

    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    uint32_t GetProfile() const { return m_profile; }
    // What a slice header needs up to frame_num (7.3.3).
    uint32_t GetLog2MaxFrameNum() const { return m_log2MaxFrameNum; }
    bool GetFrameMbsOnly() const { return m_frameMbsOnly; }
    bool GetSeparateColourPlane() const { return m_separateColourPlane; }

  private:
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_profile = 0;
    uint32_t m_log2MaxFrameNum = 0;
    bool m_frameMbsOnly = true;
    bool m_separateColourPlane = false;
};

}  // namespace velmora
