#pragma once

// RTP datagrams as a sender writes them (version 2, no CSRC, no extension, no padding), for the
// tests, fuzz targets and benchmarks that feed depacketizers.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace tessarine::test {

// `payload`: any range of bytes (a byte vector, a std::span).
template <class Payload>
std::vector<uint8_t> MakeRtpDatagram(uint16_t seq, uint32_t ts, bool marker, const Payload& payload,
                                     uint8_t pt = 96, uint32_t ssrc = 0x12345678) {
    std::vector<uint8_t> p(12 + std::size(payload));
    p[0] = 0x80;
    p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | pt);
    for (int i = 0; i < 2; ++i)
        p[2 + i] = static_cast<uint8_t>(seq >> (8 - 8 * i));
    for (int i = 0; i < 4; ++i) {
        p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
        p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    std::copy(std::begin(payload), std::end(payload), p.begin() + 12);
    return p;
}

}  // namespace tessarine::test
