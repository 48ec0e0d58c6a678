#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// Reads a byte range bit by bit, most significant bit first. Bits past the end read as 1 and
// mark the reader as overrun, so a parser can read a whole header and check once at the end.
class CBitReader {
  public:
    CBitReader(const uint8_t* data, size_t size) : m_data(data), m_bits(data ? size * 8 : 0) {}

    bool Overrun() const { return m_overrun; }
    size_t BitPosition() const { return m_pos; }
    size_t BitsLeft() const { return m_pos < m_bits ? m_bits - m_pos : 0; }

    uint32_t ReadBit() {
        if (m_pos >= m_bits) {
            m_overrun = true;
            ++m_pos;
            return 1;
        }
        uint32_t bit = (m_data[m_pos >> 3] >> (7 - (m_pos & 7))) & 1;
        ++m_pos;
        return bit;
    }

    // Up to 32 bits.
    uint32_t ReadBits(unsigned count) {
        uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i)
            value = value << 1 | ReadBit();
        return value;
    }

    uint32_t PeekBits(unsigned count) {
        size_t pos = m_pos;
        bool overrun = m_overrun;
        uint32_t value = ReadBits(count);
        m_pos = pos;
        m_overrun = overrun;
        return value;
    }

    void SkipBits(size_t count) {
        if (count > BitsLeft()) {
            m_overrun = true;
            m_pos = m_bits;
            return;
        }
        m_pos += count;
    }

    // Exp-Golomb ue(v). A code longer than 32 bits marks the reader as overrun.
    uint32_t ReadUE() {
        unsigned zeros = 0;
        while (ReadBit() == 0) {
            if (++zeros > 31) {
                m_overrun = true;
                return 0;
            }
        }
        if (zeros == 0)
            return 0;
        return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + ReadBits(zeros));
    }

    // Exp-Golomb se(v).
    int32_t ReadSE() {
        uint32_t k = ReadUE();
        return (k & 1) ? static_cast<int32_t>((k >> 1) + 1) : -static_cast<int32_t>(k >> 1);
    }

    void ByteAlign() { m_pos = (m_pos + 7) & ~size_t{7}; }

    // Moves to the next byte-aligned 00 00 01 at or after the current position (the reader then
    // stands on it). False, with the reader at the end, when there is none.
    bool SeekStartCode() {
        ByteAlign();
        size_t size = m_bits / 8;
        for (size_t i = m_pos / 8; i + 3 <= size; ++i) {
            if (m_data[i] == 0 && m_data[i + 1] == 0 && m_data[i + 2] == 1) {
                m_pos = i * 8;
                return true;
            }
        }
        m_pos = m_bits;
        return false;
    }

  private:
    const uint8_t* m_data;
    size_t m_bits;
    size_t m_pos = 0;
    bool m_overrun = false;
};

}  // namespace velmora
