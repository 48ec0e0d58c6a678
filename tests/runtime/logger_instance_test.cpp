/*
 * Checks how a logger instance filters texts before they reach its driver; a fake driver records
 * what gets through. Two filters act in turn: a text equal to the last one is dropped, and a
 * running count then thins out long series of differing texts. Reset clears both the remembered
 * text and the count. The tests read the outcome from the driver's records.
 */
#include "runtime/logger_instance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_driver.h"

namespace {

using tessarine::test::FakeDriver;
using velmora::CLoggerInstance;

// Keeps the order of the records and leaves out their levels, so whole runs can be compared in one
// check.
std::vector<std::string> Texts(const FakeDriver& driver) {
    std::vector<std::string> texts;
    for (const auto& r : driver.Records())
        texts.push_back(r.text);
    return texts;
}

TEST(LoggerInstanceTest, RepeatedTextPassesOnce) {
    FakeDriver driver;
    CLoggerInstance logger(&driver);
    logger.Log(3, "%s: %s is online", "velmora::CBaseCameraChannel::SetCameraState", "Camera 10.0.0.1");
    logger.Log(3, "%s: %s is online", "velmora::CBaseCameraChannel::SetCameraState", "Camera 10.0.0.1");
    const auto records = driver.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 3u);
    EXPECT_EQ(records[0].text, "velmora::CBaseCameraChannel::SetCameraState: Camera 10.0.0.1 is online");
}

TEST(LoggerInstanceTest, AlternatingTextsAllPassAndResetForgetsTheLast) {
    FakeDriver driver;
    CLoggerInstance logger(&driver);
    logger.Log(1, "A");
    logger.Log(2, "B");
    logger.Log(1, "A");
    EXPECT_EQ(Texts(driver), (std::vector<std::string>{"A", "B", "A"}));
    // The last text was already "A", so this one is a repeat and the record count stays at 3.
    logger.Log(1, "A");
    EXPECT_EQ(driver.Records().size(), 3u);
    logger.Reset();
    logger.Log(1, "A");
    EXPECT_EQ(driver.Records().size(), 4u);
}

TEST(LoggerInstanceTest, SixteenDifferentTextsAfterResetDropOnlyTheFifteenth) {
    FakeDriver driver;
    CLoggerInstance logger(&driver);
    // Raises the count to 1 before the reset. If Reset kept the count, "message 14" would be the
    // fifteenth text and be dropped.
    logger.Log(3, "before");
    logger.Reset();
    driver.ClearRecords();
    for (int i = 1; i <= 16; ++i)
        logger.Log(3, "message %d", i);
    std::vector<std::string> expected;
    for (int i = 1; i <= 14; ++i)
        expected.push_back("message " + std::to_string(i));
    expected.push_back("message 16");
    EXPECT_EQ(Texts(driver), expected);
}

TEST(LoggerInstanceTest, ThrottleTable) {
    struct Case {
        uint32_t count;
        bool passes;
    };
    // The cases fit four bands: 1 to 14 pass, up to 254 multiples of 16 pass, up to 4094 multiples
    // of 256, and up to 65534 multiples of 4096. So 272 = 17 * 16 fails, because it lies in the
    // band that needs multiples of 256.
    const Case cases[] = {{1, true},     {14, true},    {15, false},   {16, true},   {17, false},
                          {240, true},   {254, false},  {255, false},  {256, true},  {272, false},
                          {3840, true},  {4094, false}, {4095, false}, {4096, true}, {8192, true},
                          {61440, true}, {65534, false}};
    for (const auto& c : cases) {
        // MayPass may change its argument, so it gets a copy and the table value stays available
        // for comparison.
        uint32_t count = c.count;
        EXPECT_EQ(CLoggerInstance::MayPass(count), c.passes) << c.count;
        EXPECT_EQ(count, c.count);
    }
    // Going back to 4095 rather than 0 keeps a long series in the thinnest band; the next count,
    // 4096, passes as a multiple of 4096.
    uint32_t count = 65535;
    EXPECT_FALSE(CLoggerInstance::MayPass(count));
    EXPECT_EQ(count, 4095u);
}

TEST(LoggerInstanceTest, LongRunOfChangingTextsIsThinnedAndTheCounterWraps) {
    FakeDriver driver;
    CLoggerInstance logger(&driver);
    // Neighbouring texts differ, so the repeat filter drops none of them and the total shows the
    // throttle alone.
    for (int i = 1; i <= 65535; ++i)
        logger.Log(3, "%d", i);
    // 14 + one in 16 up to 254 + one in 256 up to 4094 + one in 4096 up to 65534.
    EXPECT_EQ(driver.Records().size(), 14u + 15u + 15u + 15u);
    EXPECT_EQ(driver.Records().back().text, "61440");
    // The 65535th set the counter back to 4095, so the next text passes.
    logger.Log(3, "next");
    EXPECT_EQ(driver.Records().back().text, "next");
}

TEST(LoggerInstanceTest, TextIsPassedOnVerbatimNeverAsAFormat) {
    FakeDriver driver;
    CLoggerInstance logger(&driver);
    // The percent signs arrive as an argument. Formatting the finished text a second time would
    // make %s and %n consume arguments that do not exist.
    logger.Log(2, "%s", "100% done %s %n");
    const std::string longText(3000, 'x');
    logger.Log(2, "%s", longText.c_str());
    EXPECT_EQ(Texts(driver), (std::vector<std::string>{"100% done %s %n", longText}));
}

TEST(LoggerInstanceTest, EmptyTextIsDropped) {
    FakeDriver driver;
    CLoggerInstance logger(&driver);
    logger.Log(3, "%s", "");
    EXPECT_TRUE(driver.Records().empty());
    // An empty text is not counted either: fourteen texts still pass.
    for (int i = 1; i <= 14; ++i)
        logger.Log(3, "m%d", i);
    EXPECT_EQ(driver.Records().size(), 14u);
}

}  // namespace
