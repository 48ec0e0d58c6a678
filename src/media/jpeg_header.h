#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::Utils {

// What an RTP/JPEG main header (RFC 2435) says about an image.
struct JPEG_HEADER_PARAMS {
    uint8_t type = 0;     // even: 4:2:2, odd: 4:2:0
    uint8_t q = 0;        // below 128: tables made from Q
    uint32_t width = 0;   // pixels
    uint32_t height = 0;  // pixels
    uint16_t restartInterval = 0;
    // In-band quantization tables (Q 128 and above): 64 bytes per table, 128 for a table whose
    // precision bit is set; a single table serves both components. Null: make them from Q.
    const uint8_t* tables = nullptr;
    size_t tableLength = 0;
    uint8_t precision = 0;
};

// The luminance and chrominance quantization tables for Q (RFC 2435 Appendix A), zigzag order.
void MakeJpegQuantizationTables(int q, uint8_t luma[64], uint8_t chroma[64]);

// Writes SOI, DQT, DRI, SOF0, the four standard DHT tables and SOS as RFC 2435 Appendix B does.
// Returns the header length, or 0 when it does not fit in `capacity` bytes or the parameters
// cannot be expressed (no table, a size of 0 or above 65535).
size_t BuildJpegHeader(const JPEG_HEADER_PARAMS& params, uint8_t* out, size_t capacity);

}  // namespace velmora::Utils
