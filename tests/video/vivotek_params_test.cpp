/*
 * Pins the pure functions that turn generic video settings into Vivotek request values, split the
 * configured access names and judge the device's reply body. The tests share no state and can run
 * in any order. Each one feeds literal input and compares whole results, with cases placed at
 * limits and just past them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "video/vivotek_params.h"

namespace tessarine::test {
namespace {

using velmora::QuantAndQValue;

TEST(VivotekParamsTest, QuantAndQValueRunFromTheMaximumDownToTheMinimum) {
    struct Case {
        uint32_t quality;
        float maximum, minimum;
        uint32_t quant;
        int qvalue;
    };
    // The expected qvalues fit maximum * (100 - quality) / 100, rounded and held at the minimum:
    // 200 at quality 60 gives 80, while at 99 it gives 2, which is raised to 10.
    const Case cases[] = {
        {50, 51, 0.1f, 3, 26}, {0, 51, 0.1f, 1, 51},  {100, 51, 0.1f, 5, 0},  // H.264
        {0, 31, 1, 1, 31},     {100, 31, 1, 5, 1},                            // MPEG-4
        {0, 200, 10, 1, 200},  {100, 200, 10, 5, 10}, {99, 200, 10, 5, 10},   // MJPEG
        {60, 200, 10, 4, 80},
    };
    for (const Case& c : cases) {
        const auto [quant, qvalue] = QuantAndQValue(c.quality, c.maximum, c.minimum);
        EXPECT_EQ(quant, c.quant) << c.quality << " of " << c.maximum;
        EXPECT_EQ(qvalue, c.qvalue) << c.quality << " of " << c.maximum;
    }
}

TEST(VivotekParamsTest, QualityToBitrateRoundsAndStaysInRange) {
    EXPECT_EQ(velmora::QualityToBitrate(50, 512000, 4000000), 2256000u);
    EXPECT_EQ(velmora::QualityToBitrate(0, 512000, 4000000), 512000u);
    EXPECT_EQ(velmora::QualityToBitrate(100, 512000, 4000000), 4000000u);
    EXPECT_EQ(velmora::QualityToBitrate(33, 0, 3), 1u);  // 0.99 rounds up
}

TEST(VivotekParamsTest, NamedResolutionsByWidth) {
    EXPECT_STREQ(velmora::NamedResolution(176), "QCIF");
    // A width between two names takes the larger one, so 177 is already CIF; above the last name
    // the result is an empty string.
    EXPECT_STREQ(velmora::NamedResolution(177), "CIF");
    EXPECT_STREQ(velmora::NamedResolution(352), "CIF");
    EXPECT_STREQ(velmora::NamedResolution(704), "4CIF");
    EXPECT_STREQ(velmora::NamedResolution(720), "D1");
    EXPECT_STREQ(velmora::NamedResolution(800), "");
}

TEST(VivotekParamsTest, AccessNamesComeFromExactlyThreeFields) {
    const auto names = velmora::RtspAccessNames::Parse("4;p0!p1;r0!r1,s0!s1");
    // Commas separate the outer groups and exclamation marks the names inside one, so group 1,
    // name 1 is s1. An index out of range gives an empty string.
    EXPECT_EQ(velmora::RtspAccessNames::At(names.rtspPaths, 1, 1), "s1");
    EXPECT_EQ(velmora::RtspAccessNames::At(names.rtspPaths, 1, 2), "");
    EXPECT_EQ(velmora::RtspAccessNames::At(names.rtspPaths, 0, 0), "r0");
    EXPECT_EQ(velmora::RtspAccessNames::At(names.httpPaths, 0, 0), "p0");
    EXPECT_EQ(velmora::RtspAccessNames::At(names.httpPaths, 1, 0), "");
    for (const char* text : {"", "4;p0", "4;p0;r0;x"}) {
        const auto none = velmora::RtspAccessNames::Parse(text);
        EXPECT_TRUE(none.httpPaths.empty() && none.rtspPaths.empty()) << text;
    }
}

TEST(VivotekParamsTest, CheckReplyRefusesEmptyAndInvalidBodies) {
    // The terminating zero is part of the body, so body("") holds one byte, unlike the vector
    // without elements below.
    auto body = [](const char* text) { return std::vector<char>(text, text + std::strlen(text) + 1); };
    EXPECT_TRUE(velmora::CheckReply(body("OK")));
    EXPECT_FALSE(velmora::CheckReply(body("")));
    EXPECT_FALSE(velmora::CheckReply({}));
    EXPECT_FALSE(velmora::CheckReply(body("videoin_c0_s0_codectype=ERR_INVALID")));
}

}  // namespace
}  // namespace tessarine::test
