#pragma once

// Plain types shared by the host and the driver.

#include <cstdint>

// Calendar time of a frame, laid out as the recorder hosts expect it. Always UTC.
struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;      // 1 to 12
    uint16_t wDayOfWeek;  // 0 Sunday to 6 Saturday
    uint16_t wDay;        // 1 to 31
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};

namespace velmora::ipcapture {

// A four-character code is a 32-bit value whose bytes in memory spell the code:
// MakeFourCC("H264") == 0x34363248.
constexpr uint32_t MakeFourCC(const char (&code)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
}

// Video frame codes.
inline constexpr uint32_t kCodecH264Key = MakeFourCC("H264");   // H.264 frame holding an SPS
inline constexpr uint32_t kCodecH264 = MakeFourCC("I264");      // any other H.264 frame
inline constexpr uint32_t kCodecMpeg4Key = MakeFourCC("DIVX");  // MPEG-4 frame holding a VOL
inline constexpr uint32_t kCodecMpeg4 = MakeFourCC("DIVI");     // any other MPEG-4 frame
inline constexpr uint32_t kCodecJpeg = MakeFourCC("JPEG");

// Audio frame codes.
inline constexpr uint32_t kCodecG711ALaw = MakeFourCC("711A");
inline constexpr uint32_t kCodecG711MuLaw = MakeFourCC("711M");
inline constexpr uint32_t kCodecG726 = MakeFourCC("7261");
inline constexpr uint32_t kCodecAac = MakeFourCC("AAC1");

// Kind of video stream a connection asks for.
enum : uint32_t {
    kStreamTypeMJPEG = 1,
    kStreamTypeMPEG4 = 2,
    kStreamTypeH264 = 3,
};

}  // namespace velmora::ipcapture
