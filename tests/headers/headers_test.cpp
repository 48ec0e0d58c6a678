/*
 * Checks the public headers mostly at compile time: codec codes must spell their letters in
 * memory, and SYSTEMTIME must keep its binary layout.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "tessarine/tessarine.h"

namespace {

using namespace velmora::ipcapture;

TEST(FourCC, BytesInMemorySpellTheCode) {
    // The first letter takes the lowest byte: H is 0x48, then 0x32, 0x36 and 0x34.
    static_assert(MakeFourCC("H264") == 0x34363248u);
    static_assert(MakeFourCC("I264") == 0x34363249u);
    static_assert(MakeFourCC("JPEG") == 0x4745504Au);
    const uint32_t code = kCodecAac;
    EXPECT_EQ(0, std::memcmp(&code, "AAC1", 4));
}

TEST(Headers, SystemTimeHasTheHostLayout) {
    static_assert(sizeof(SYSTEMTIME) == 16);
    static_assert(offsetof(SYSTEMTIME, wMilliseconds) == 14);
}

}  // namespace
