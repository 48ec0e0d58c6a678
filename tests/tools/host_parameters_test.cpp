#include "host_parameters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "host_open_parameters.h"

namespace tessarine::tool {
namespace {

struct AssignmentCase {
    const char* text;
    bool ok;
    uint32_t number;
    const char* value;
};

TEST(HostParameterAssignment, AcceptsNumbersOneToHundredAndTheAudioCapabilities) {
    const AssignmentCase cases[] = {
        {"1=0", true, 1, "0"},
        {"14=1;/video.mjpg;live.sdp", true, 14, "1;/video.mjpg;live.sdp"},
        {"6=", true, 6, ""},
        {"9=a=b", true, 9, "a=b"},
        {"100=x", true, 100, "x"},
        {"101=Count=1; IsStereo=0", true, 101, "Count=1; IsStereo=0"},
        {"102=Count=0; IsStereo=0", true, 102, "Count=0; IsStereo=0"},
        {"0=1", false, 0, ""},
        {"103=1", false, 0, ""},
        {"1000=1", false, 0, ""},
        {"=1", false, 0, ""},
        {"x=1", false, 0, ""},
        {"-1=1", false, 0, ""},
        {"14", false, 0, ""},
    };
    for (const AssignmentCase& c : cases) {
        uint32_t number = 0;
        std::string value, error;
        EXPECT_EQ(ParseParameterAssignment(c.text, number, value, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(number, c.number) << c.text;
            EXPECT_EQ(value, c.value) << c.text;
        } else {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

TEST(HostParameterAssignment, RefusesValuesTooLongOrWithLineBreaks) {
    uint32_t number = 0;
    std::string value, error;
    EXPECT_FALSE(
        ParseParameterAssignment("14=" + std::string(kMaxParameterValue + 1, 'a'), number, value, error));
    EXPECT_TRUE(ParseParameterAssignment("14=" + std::string(kMaxParameterValue, 'a'), number, value, error));
    EXPECT_FALSE(ParseParameterAssignment(std::string("8=a\nb"), number, value, error));
    EXPECT_FALSE(ParseParameterAssignment(std::string("8=a\0b", 5), number, value, error));
}

TEST(HostParameterFile, SkipsCommentsAndBlankLinesAndTrimsAroundNumberAndValue) {
    HostParameters parameters;
    std::string error;
    ASSERT_TRUE(ParseParameterText(
        "# Vivotek IP8161\r\n\n  6 = 1 \r\n14=1;/video.mjpg;live.sdp\n\t# 7=1\n3=8554", parameters, error))
        << error;
    ASSERT_EQ(parameters.All().size(), 3u);
    EXPECT_EQ(*parameters.Find(6), "1");
    EXPECT_EQ(*parameters.Find(14), "1;/video.mjpg;live.sdp");
    EXPECT_EQ(*parameters.Find(3), "8554");
    EXPECT_EQ(parameters.Find(7), nullptr);
}

TEST(HostParameterFile, NamesTheBadLineAndChangesNothing) {
    HostParameters parameters;
    parameters.Set(6, "2");
    std::string error;
    EXPECT_FALSE(ParseParameterText("6=1\n# fine\nresolution=1\n", parameters, error));
    EXPECT_NE(error.find("line 3"), std::string::npos) << error;
    EXPECT_EQ(*parameters.Find(6), "2");
}

TEST(HostParameterFile, ReportsAMissingFile) {
    HostParameters parameters;
    std::string error;
    EXPECT_FALSE(LoadParameterFile("/nonexistent/tessarine.params", parameters, error));
    EXPECT_NE(error.find("/nonexistent/tessarine.params"), std::string::npos) << error;
}

TEST(DefaultAccessNames, CameraAndVideoServerNames) {
    EXPECT_EQ(DefaultAccessNames(1), "1;/video.mjpg;live.sdp!live2.sdp!live3.sdp!live4.sdp");
    EXPECT_EQ(
        DefaultAccessNames(2),
        "2;/video1s1.mjpg,/video2s1.mjpg;"
        "live1s1.sdp!live1s2.sdp!live1s3.sdp!live1s4.sdp,live2s1.sdp!live2s2.sdp!live2s3.sdp!live2s4.sdp");
}

TEST(DefaultParameters, SetTheRtspPortOnlyWhenItIsNot554) {
    HostParameters parameters = DefaultParameters(1, 554);
    EXPECT_EQ(*parameters.Find(1), "0");
    EXPECT_EQ(*parameters.Find(6), "1");
    EXPECT_EQ(*parameters.Find(14), DefaultAccessNames(1));
    EXPECT_EQ(parameters.Find(3), nullptr);
    EXPECT_EQ(*DefaultParameters(1, 8554).Find(3), "8554");
}

// The driver reads 1, 2, 3, ... and stops at the first null.
std::map<uint32_t, std::string> ReadAsTheDriverDoes(HostOpenParameters& open) {
    std::map<uint32_t, std::string> read;
    for (uint32_t i = 1;; ++i) {
        const char* value = open.GetParameter(i);
        if (!value)
            break;
        read[i] = value;
    }
    return read;
}

TEST(HostOpenParameters, FillGapsSoTheDriverReadsEveryNumberGiven) {
    HostOpenParameters open;
    open.parameters = DefaultParameters(1, 8554);
    open.parameters.Set(101, "Count=1; IsStereo=0");
    const auto read = ReadAsTheDriverDoes(open);
    ASSERT_EQ(read.size(), 14u);
    EXPECT_EQ(read.at(1), "0");
    EXPECT_EQ(read.at(2), "(none)");
    EXPECT_EQ(read.at(3), "8554");
    EXPECT_EQ(read.at(6), "1");
    EXPECT_EQ(read.at(13), "(none)");
    EXPECT_EQ(read.at(14), DefaultAccessNames(1));
    EXPECT_EQ(open.GetParameterCount(), 14u);
    // The audio capabilities are asked for by number, outside the sequence.
    ASSERT_NE(open.GetParameter(101), nullptr);
    EXPECT_STREQ(open.GetParameter(101), "Count=1; IsStereo=0");
    EXPECT_EQ(open.GetParameter(102), nullptr);
    EXPECT_EQ(open.GetParameter(0), nullptr);
}

TEST(AudioInputParameters, OfferTheCodecsAndKeepWhatIsGiven) {
    struct Case {
        const char* what;
        std::map<uint32_t, std::string> given;
        std::string codec;
        std::map<uint32_t, std::string> read;  // as the driver reads 15, 16, 17 and 101
    } cases[] = {
        {"defaults", {}, "", {{15, "0"}, {16, ""}, {17, "g711,g726,aac4"}, {101, "Count=2; IsStereo=0"}}},
        {"a codec asked for",
         {{17, "aac4,g711"}},
         "g726",
         {{15, "0"}, {16, ""}, {17, "g726"}, {101, "Count=2; IsStereo=0"}}},
        {"the user's own",
         {{15, "1"}, {16, "XYS"}, {17, "aac4"}, {101, "Count=1; IsStereo=1"}},
         "",
         {{15, "1"}, {16, "XYS"}, {17, "aac4"}, {101, "Count=1; IsStereo=1"}}},
    };
    for (const Case& c : cases) {
        HostOpenParameters open;
        open.parameters = DefaultParameters(2, 554);
        for (const auto& [number, value] : c.given)
            open.parameters.Set(number, value);
        AddAudioInputParameters(open.parameters, 2, c.codec);
        const auto read = ReadAsTheDriverDoes(open);
        for (const auto& [number, value] : c.read) {
            const char* got = number > 100 ? open.GetParameter(number)
                                           : (read.count(number) ? read.at(number).c_str() : nullptr);
            ASSERT_NE(got, nullptr) << c.what << ": " << number;
            EXPECT_EQ(std::string(got), value) << c.what << ": " << number;
        }
    }
}

}  // namespace
}  // namespace tessarine::tool
