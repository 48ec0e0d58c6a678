#include "media/h264_sps_reader.h"

#include "media/bit_reader.h"

namespace velmora {

namespace {

// A delta that brings nextScale to 0 ends the coded values, and the remaining rounds read no bits:
// a first delta of -8 gives 8 - 8 = 0, so the whole list takes one code.
void SkipScalingList(CBitReader& bits, int size) {
    int lastScale = 8;
    int nextScale = 8;
    for (int j = 0; j < size && !bits.Overrun(); ++j) {
        if (nextScale != 0) {
            int64_t delta = bits.ReadSE();  // -128..127 in a valid set
            // The second modulo keeps negative sums in 0..255: 8 - 20 = -12 becomes 244.
            nextScale = static_cast<int>(((lastScale + delta) % 256 + 256) % 256);
        }
        lastScale = nextScale == 0 ? lastScale : nextScale;
    }
}

}  // namespace

bool CH264SPSReader::Parse(const uint8_t* data, size_t size) {
    m_width = m_height = 0;
    CBitReader bits(data, size);
    m_profile = bits.ReadBits(8);
    bits.SkipBits(8);  // constraint_set0..5 flags, reserved_zero_2bits
    bits.SkipBits(8);  // level_idc
    bits.ReadUE();     // seq_parameter_set_id
    uint32_t chromaFormat = 1;
    m_separateColourPlane = false;
    if (m_profile >= 100) {
        chromaFormat = bits.ReadUE();
        if (chromaFormat == 3)
            m_separateColourPlane = bits.ReadBit();
        bits.ReadUE();         // bit_depth_luma_minus8
        bits.ReadUE();         // bit_depth_chroma_minus8
        bits.SkipBits(1);      // qpprime_y_zero_transform_bypass_flag
        if (bits.ReadBit()) {  // seq_scaling_matrix_present_flag
            int lists = chromaFormat == 3 ? 12 : 8;
            for (int i = 0; i < lists && !bits.Overrun(); ++i) {
                if (bits.ReadBit())
                    SkipScalingList(bits, i < 6 ? 16 : 64);
            }
        }
    }
    m_log2MaxFrameNum = bits.ReadUE() + 4;  // 4..16 in a valid set
    uint32_t pocType = bits.ReadUE();
    if (pocType == 0) {
        bits.ReadUE();  // log2_max_pic_order_cnt_lsb_minus4
    } else if (pocType == 1) {
        bits.SkipBits(1);  // delta_pic_order_always_zero_flag
        bits.ReadSE();     // offset_for_non_ref_pic
        bits.ReadSE();     // offset_for_top_to_bottom_field
        uint32_t cycle = bits.ReadUE();
        if (cycle > 255)
            return false;
        for (uint32_t i = 0; i < cycle && !bits.Overrun(); ++i)
            bits.ReadSE();
    }
    bits.ReadUE();     // max_num_ref_frames
    bits.SkipBits(1);  // gaps_in_frame_num_value_allowed_flag
    uint64_t widthMbs = uint64_t{bits.ReadUE()} + 1;
    uint64_t heightMapUnits = uint64_t{bits.ReadUE()} + 1;
    uint32_t frameMbsOnly = bits.ReadBit();
    m_frameMbsOnly = frameMbsOnly != 0;
    if (!frameMbsOnly)
        bits.SkipBits(1);  // mb_adaptive_frame_field_flag
    bits.SkipBits(1);      // direct_8x8_inference_flag
    uint64_t width = widthMbs * 16;
    uint64_t height = (2 - frameMbsOnly) * heightMapUnits * 16;
    if (bits.ReadBit()) {  // frame_cropping_flag
        uint64_t left = bits.ReadUE();
        uint64_t right = bits.ReadUE();
        uint64_t top = bits.ReadUE();
        uint64_t bottom = bits.ReadUE();
        // Crop units (7.4.2.1.1): chroma sample steps, and field lines when not frame-only.
        uint64_t unitX = chromaFormat == 1 || chromaFormat == 2 ? 2 : 1;
        uint64_t unitY = (chromaFormat == 1 ? 2 : 1) * (2 - frameMbsOnly);
        uint64_t cropX = unitX * (left + right);
        uint64_t cropY = unitY * (top + bottom);
        if (cropX >= width || cropY >= height)
            return false;
        width -= cropX;
        height -= cropY;
    }
    if (bits.Overrun() || width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX)
        return false;
    m_width = static_cast<uint32_t>(width);
    m_height = static_cast<uint32_t>(height);
    return true;
}

}  // namespace velmora
