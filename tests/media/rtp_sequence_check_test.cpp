/*
 * Runs lists of 16-bit RTP sequence numbers through CRTPSequenceCheck, comparing what Follows
 * answers for each number and the total that Lost gives at the end. The check keeps state between
 * calls, so each case starts with a new one.
 */
#include "media/rtp_sequence_check.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

TEST(RTPSequenceCheck, CountsThePacketsThatNeverCame) {
    struct Case {
        const char* name;
        std::vector<uint16_t> numbers;
        uint32_t lost;
        std::vector<bool> follows;
    };
    // Across the wrap, 0 follows 65535, and 2 after 0 leaves one number missing. A restart breaks
    // the sequence but adds no loss.
    const Case cases[] = {
        {"in order", {7, 8, 9}, 0, {true, true, true}},
        {"a gap", {1, 2, 5, 6}, 2, {true, true, false, true}},
        {"a swap counts the one that came late", {1, 3, 2, 4}, 1, {true, false, false, false}},
        {"a repeat", {1, 2, 2, 3}, 0, {true, true, false, true}},
        {"across the wrap", {65534, 65535, 0, 2}, 1, {true, true, true, false}},
        {"a long jump ahead is a restart", {100, 9000, 9001}, 0, {true, false, true}},
        {"a long jump back is a restart", {5000, 10, 11, 13}, 1, {true, false, true, false}},
    };
    for (const Case& c : cases) {
        CRTPSequenceCheck check;
        std::vector<bool> follows;
        for (uint16_t n : c.numbers)
            follows.push_back(check.Follows(n));
        EXPECT_EQ(check.Lost(), c.lost) << c.name;
        EXPECT_EQ(follows, c.follows) << c.name;
    }
}

TEST(RTPSequenceCheck, ARestartKeepsTheCountAndTakesAnyNumber) {
    CRTPSequenceCheck check;
    check.Follows(10);
    check.Follows(13);
    // Going from 10 to 13 lost 11 and 12; that count of 2 must survive.
    check.Restart();
    EXPECT_TRUE(check.Follows(400));
    EXPECT_TRUE(check.Follows(401));
    EXPECT_EQ(check.Lost(), 2u);
}

}  // namespace
}  // namespace velmora
