#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// Reads big-endian fields from a byte range; every read checks the remaining length first and
// leaves the position unchanged when it fails.
class CByteReader {
  public:
    CByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(data ? size : 0) {}

    size_t Position() const { return m_pos; }
    size_t Remaining() const { return m_size - m_pos; }
    const uint8_t* Current() const { return m_data + m_pos; }

    bool Skip(size_t count) {
        if (count > Remaining())
            return false;
        m_pos += count;
        return true;
    }
    bool ReadU8(uint8_t& value) {
        if (Remaining() < 1)
            return false;
        value = m_data[m_pos++];
        return true;
    }
    bool ReadU16(uint16_t& value) {
        if (Remaining() < 2)
            return false;
        value = static_cast<uint16_t>(m_data[m_pos] << 8 | m_data[m_pos + 1]);
        m_pos += 2;
        return true;
    }
    bool ReadU32(uint32_t& value) {
        if (Remaining() < 4)
            return false;
        value = static_cast<uint32_t>(m_data[m_pos]) << 24 | static_cast<uint32_t>(m_data[m_pos + 1]) << 16 |
                static_cast<uint32_t>(m_data[m_pos + 2]) << 8 | m_data[m_pos + 3];
        m_pos += 4;
        return true;
    }
    // Hands out a pointer to the next `count` bytes and moves past them.
    bool ReadBytes(size_t count, const uint8_t*& bytes) {
        if (count > Remaining())
            return false;
        bytes = m_data + m_pos;
        m_pos += count;
        return true;
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

}  // namespace velmora
