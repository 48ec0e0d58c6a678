#include "media/mp4_parser.h"

#include "media/bit_reader.h"

namespace velmora {

namespace {

constexpr uint32_t kVisualObjectSequence = 0x1B0;
constexpr uint32_t kUserData = 0x1B2;
constexpr uint32_t kVisualObject = 0x1B5;

bool NextStartCode(CBitReader& bits) {
    return bits.SeekStartCode();
}

bool ParseShortHeader(CBitReader& bits, uint32_t& width, uint32_t& height) {
    bits.SkipBits(22);  // short_video_start_marker
    bits.SkipBits(8);   // temporal_reference
    bits.SkipBits(5);   // marker, zero_bit, split_screen, document_camera, full_picture_freeze
    static const uint32_t kSizes[6][2] = {{0, 0},     {128, 96},  {176, 144},
                                          {352, 288}, {704, 576}, {1408, 1152}};
    // Format 2 gives 176x144; 0, 6 and 7 are refused before they could index the table.
    uint32_t format = bits.ReadBits(3);
    if (bits.Overrun() || format < 1 || format > 5)
        return false;
    width = kSizes[format][0];
    height = kSizes[format][1];
    return true;
}

struct VolFields {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t resolution = 0;
    uint32_t fixedIncrement = 0;
};

bool ParseVideoObjectLayer(CBitReader& bits, VolFields& vol) {
    bits.SkipBits(32);  // video_object_layer_start_code
    bits.SkipBits(1);   // random_accessible_vol
    uint32_t type = bits.ReadBits(8);
    if (type != 1 && type != 17)  // simple, advanced simple
        return false;
    if (bits.ReadBit())          // is_object_layer_identifier
        bits.SkipBits(7);        // video_object_layer_verid, video_object_layer_priority
    if (bits.ReadBits(4) == 15)  // aspect_ratio_info: extended PAR
        bits.SkipBits(16);
    if (bits.ReadBit()) {                                  // vol_control_parameters
        if (bits.ReadBits(2) != 1 || bits.ReadBit() != 1)  // chroma_format 4:2:0, low_delay
            return false;
        if (bits.ReadBit()) {  // vbv_parameters: 15 1 15 1 15 1 3 11 1 15 1
            static const unsigned kFields[] = {15, 15, 15, 3 + 11, 15};
            for (unsigned field : kFields) {
                bits.SkipBits(field);
                if (bits.ReadBit() != 1)
                    return false;
            }
        }
    }
    if (bits.ReadBits(2) != 0)  // video_object_layer_shape: rectangular
        return false;
    bits.SkipBits(1);  // marker
    vol.resolution = bits.ReadBits(16);
    bits.SkipBits(1);    // marker
    if (bits.ReadBit())  // fixed_vop_rate
        vol.fixedIncrement = bits.ReadBits(CMP4Parser::TimeIncrementBits(vol.resolution));
    bits.SkipBits(1);  // marker
    vol.width = bits.ReadBits(13);
    bits.SkipBits(1);  // marker
    vol.height = bits.ReadBits(13);
    return !bits.Overrun();
}

}  // namespace

unsigned CMP4Parser::TimeIncrementBits(uint32_t resolution) {
    unsigned bits = 1;
    while (bits < 16 && (1u << bits) < resolution)
        ++bits;
    return bits;
}

bool CMP4Parser::Parse(const uint8_t* data, size_t size) {
    m_width = m_height = 0;
    m_timeResolution = m_fixedVopIncrement = 0;
    CBitReader bits(data, size);
    if (bits.PeekBits(32) == kVisualObjectSequence) {
        bits.SkipBits(32 + 8);  // start code, profile_and_level_indication
        if (!NextStartCode(bits))
            return false;
        if (bits.PeekBits(32) == kUserData) {
            bits.SkipBits(32);
            if (!NextStartCode(bits))
                return false;
        }
        if (bits.ReadBits(32) != kVisualObject)
            return false;
        if (bits.ReadBit())    // is_visual_object_identifier
            bits.SkipBits(7);  // visual_object_verid, visual_object_priority
        uint32_t type = bits.ReadBits(4);
        if ((type == 1 || type == 2) && bits.ReadBit()) {  // video or still texture: video_signal_type
            bits.SkipBits(4);                              // video_format, video_range
            if (bits.ReadBit())                            // colour_description
                bits.SkipBits(24);
        }
        if (bits.Overrun() || !NextStartCode(bits))
            return false;
    }

    VolFields vol;
    CBitReader shortHeader = bits;
    shortHeader.SkipBits(32);
    if (bits.PeekBits(27) == 8 && shortHeader.PeekBits(22) == 0x20) {  // video_object_start_code 00 00 01 0x
        if (!ParseShortHeader(shortHeader, vol.width, vol.height))
            return false;
    } else {
        // Search the video_object_layer_start_code 00 00 01 2x.
        for (;;) {
            if (!NextStartCode(bits))
                return false;
            if (bits.PeekBits(28) == 0x12)
                break;
            bits.SkipBits(24);
        }
        if (!ParseVideoObjectLayer(bits, vol))
            return false;
    }
    if (vol.width == 0 || vol.height == 0 || vol.width > 32000 || vol.height > 32000)
        return false;
    m_width = vol.width;
    m_height = vol.height;
    m_timeResolution = vol.resolution;
    m_fixedVopIncrement = vol.resolution != 0 ? vol.fixedIncrement : 0;
    return true;
}

}  // namespace velmora
