/*
 * Builds the part of a JPEG image that RTP payloads leave out, from SOI to the start of scan, so
 * that the entropy-coded data can follow directly. Quantization tables come from the caller or are
 * scaled from two base tables, while the Huffman tables are constant. BuildJpegHeader settles the
 * tables first, then sends every segment through one bounded writer and tests its failure flag
 * once at the end.
 */
#include "media/jpeg_header.h"

#include <algorithm>
#include <cstring>

namespace velmora::Utils {

namespace {

// RFC 2435 Appendix A, zigzag order.
const uint8_t kLumaQuantizer[64] = {16, 11, 12,  14,  12,  10, 16, 14,  13,  14,  18,  17,  16, 19,  24,  40,
                                    26, 24, 22,  22,  24,  49, 35, 37,  29,  40,  58,  51,  61, 60,  57,  51,
                                    56, 55, 64,  72,  92,  78, 64, 68,  87,  69,  55,  56,  80, 109, 81,  87,
                                    95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
const uint8_t kChromaQuantizer[64] = {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// ITU-T T.81 Annex K.3: code counts per length 1..16, then the symbols.
const uint8_t kLumaDcCodeLens[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kLumaDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// These counts add up to the 162 symbols below, 0x7d = 125 of them with 16-bit codes. A decoder
// finds the end of the symbols from this sum, so counts and symbols have to change together.
const uint8_t kLumaAcCodeLens[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kLumaAcSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
    0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33,
    0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34,
    0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55,
    0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76,
    0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5,
    0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4,
    0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t kChromaDcCodeLens[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kChromaDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kChromaAcCodeLens[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kChromaAcSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
    0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62,
    0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29,
    0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54,
    0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94,
    0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3,
    0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2,
    0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Appends to a fixed area; a write past its end marks it failed and writes nothing.
class CHeaderWriter {
  public:
    CHeaderWriter(uint8_t* out, size_t capacity) : m_out(out), m_capacity(capacity) {}
    bool Failed() const { return m_failed; }
    size_t Length() const { return m_length; }

    void Byte(uint8_t b) { Bytes(&b, 1); }
    // High byte first, as JPEG stores its 16-bit fields. Bits above the low 16 are dropped, which
    // is why BuildJpegHeader refuses larger picture sizes beforehand.
    void Word(uint32_t w) {
        Byte(static_cast<uint8_t>(w >> 8));
        Byte(static_cast<uint8_t>(w));
    }
    void Bytes(const uint8_t* data, size_t size) {
        // m_length never exceeds m_capacity, so this subtraction cannot wrap, while m_length +
        // size could. The flag stays set, so a shorter write after a refused one cannot slip in
        // and leave a header with a gap.
        if (m_failed || size > m_capacity - m_length) {
            m_failed = true;
            return;
        }
        std::memcpy(m_out + m_length, data, size);
        m_length += size;
    }

  private:
    uint8_t* m_out;
    size_t m_capacity;
    size_t m_length = 0;
    bool m_failed = false;
};

void WriteQuantTable(CHeaderWriter& w, const uint8_t* table, uint8_t id, bool wide) {
    size_t size = wide ? 128 : 64;
    w.Word(0xFFDB);
    // The segment length counts its own two bytes and the id byte but not the marker: 67 for a
    // 64-byte table, 131 for a wide one.
    w.Word(static_cast<uint32_t>(3 + size));
    w.Byte(static_cast<uint8_t>((wide ? 0x10 : 0) | id));
    w.Bytes(table, size);
}

void WriteHuffmanTable(CHeaderWriter& w, const uint8_t* codeLens, const uint8_t* symbols, size_t count,
                       uint8_t tableClass, uint8_t id) {
    w.Word(0xFFC4);
    // Two length bytes, the class and id byte, 16 counts and the symbols: 31 for a DC table, 181
    // for an AC table.
    w.Word(static_cast<uint32_t>(3 + 16 + count));
    w.Byte(static_cast<uint8_t>(tableClass << 4 | id));
    w.Bytes(codeLens, 16);
    w.Bytes(symbols, count);
}

}  // namespace

void MakeJpegQuantizationTables(int q, uint8_t luma[64], uint8_t chroma[64]) {
    // The clamp keeps a q of 0 from dividing by zero. A factor of 50 gives scale 100 and leaves
    // the base tables as they are; 25 gives 200 and doubles them.
    int factor = std::clamp(q, 1, 99);
    int scale = factor < 50 ? 5000 / factor : 200 - factor * 2;
    for (int i = 0; i < 64; ++i) {
        // Adding 50 rounds to nearest. Both bounds are reached: at q 99 the scale is 2 and 16
        // becomes (32 + 50) / 100 = 0, raised to 1 since a quantizer cannot be 0; at q 10 the
        // scale is 500 and 99 becomes 495, cut to 255 to fit a byte.
        luma[i] = static_cast<uint8_t>(std::clamp((kLumaQuantizer[i] * scale + 50) / 100, 1, 255));
        chroma[i] = static_cast<uint8_t>(std::clamp((kChromaQuantizer[i] * scale + 50) / 100, 1, 255));
    }
}

size_t BuildJpegHeader(const JPEG_HEADER_PARAMS& params, uint8_t* out, size_t capacity) {
    if (params.width == 0 || params.height == 0 || params.width > 0xFFFF || params.height > 0xFFFF)
        return 0;

    uint8_t made[128];
    const uint8_t* tables[2] = {};
    bool wide[2] = {};
    int tableCount = 0;
    if (params.tables) {
        size_t offset = 0;
        for (int i = 0; i < 2; ++i) {
            size_t size = (params.precision >> i & 1) ? 128 : 64;
            // offset grows only by sizes that fitted, so the difference cannot wrap. With
            // precision 0, 64 bytes yield one table and 128 yield two; with precision 1, a full
            // pair takes 128 + 64 = 192.
            if (params.tableLength - offset < size)
                break;
            tables[i] = params.tables + offset;
            wide[i] = size == 128;
            offset += size;
            ++tableCount;
        }
    } else {
        MakeJpegQuantizationTables(params.q, made, made + 64);
        tables[0] = made;
        tables[1] = made + 64;
        tableCount = 2;
    }
    if (tableCount == 0)
        return 0;

    CHeaderWriter w(out, capacity);
    w.Word(0xFFD8);  // SOI
    for (int i = 0; i < tableCount; ++i)
        WriteQuantTable(w, tables[i], static_cast<uint8_t>(i), wide[i]);
    if (params.restartInterval != 0) {
        w.Word(0xFFDD);  // DRI
        w.Word(4);
        w.Word(params.restartInterval);
    }
    // With a single table, id 1 is never defined, so the chroma components have to refer to table
    // 0.
    const uint8_t chromaTable = tableCount > 1 ? 1 : 0;
    w.Word(0xFFC0);  // SOF0
    // 8 fixed bytes, length field included, and 3 for each of the 3 components: id, sampling
    // factors, quantization table.
    w.Word(17);
    w.Byte(8);  // sample precision
    w.Word(params.height);
    w.Word(params.width);
    w.Byte(3);  // components: Y, Cb, Cr
    w.Byte(0);
    // Horizontal factor in the high half, vertical in the low: 0x21 halves chroma across only,
    // 0x22 in both directions.
    w.Byte((params.type & 1) ? 0x22 : 0x21);  // 4:2:0 or 4:2:2
    w.Byte(0);
    w.Byte(1);
    w.Byte(0x11);
    w.Byte(chromaTable);
    w.Byte(2);
    w.Byte(0x11);
    w.Byte(chromaTable);
    WriteHuffmanTable(w, kLumaDcCodeLens, kLumaDcSymbols, sizeof kLumaDcSymbols, 0, 0);
    WriteHuffmanTable(w, kLumaAcCodeLens, kLumaAcSymbols, sizeof kLumaAcSymbols, 1, 0);
    WriteHuffmanTable(w, kChromaDcCodeLens, kChromaDcSymbols, sizeof kChromaDcSymbols, 0, 1);
    WriteHuffmanTable(w, kChromaAcCodeLens, kChromaAcSymbols, sizeof kChromaAcSymbols, 1, 1);
    // Component ids 0, 1 and 2 match those in SOF0. 0x00 and 0x11 pick the DC and AC Huffman
    // tables by the ids written above: 0 for Y, 1 for Cb and Cr.
    static const uint8_t kScan[] = {0xFF, 0xDA, 0, 12, 3, 0, 0x00, 1, 0x11, 2, 0x11, 0, 63, 0};  // SOS
    w.Bytes(kScan, sizeof kScan);
    return w.Failed() ? 0 : w.Length();
}

}  // namespace velmora::Utils
