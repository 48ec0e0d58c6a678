/*
 * Checks a sliding window of samples that keeps a count and a sum, dropping the oldest sample once
 * the window is full.
 */
#include "runtime/statistics_helper.h"

#include <gtest/gtest.h>

namespace {

TEST(StatisticsHelperTest, KeepsTheNewestWindowSamplesAndTheirSum) {
    TStatisticsHelper<unsigned int> stats(1000);
    EXPECT_EQ(stats.GetCount(), 0u);
    EXPECT_EQ(stats.GetSum(), 0.0);
    for (unsigned i = 1; i <= 1000; ++i)
        stats.Add(i);
    EXPECT_EQ(stats.GetCount(), 1000u);
    // 1 + 2 + ... + 1000 = 1000 * 1001 / 2 = 500500.
    EXPECT_EQ(stats.GetSum(), 500500.0);

    stats.Add(5000);  // drops 1
    EXPECT_EQ(stats.GetCount(), 1000u);
    EXPECT_EQ(stats.GetSum(), 500500.0 - 1 + 5000);

    for (unsigned i = 0; i < 1000; ++i)
        stats.Add(4000000000u);
    EXPECT_EQ(stats.GetCount(), 1000u);
    // The sum is far beyond 32 bits, so it must not be accumulated in the sample type.
    EXPECT_EQ(stats.GetSum(), 4000000000.0 * 1000);
}

TEST(StatisticsHelperTest, SmallWindow) {
    TStatisticsHelper<unsigned int> stats(3);
    for (unsigned v : {10u, 20u, 30u, 40u})
        stats.Add(v);
    EXPECT_EQ(stats.GetCount(), 3u);
    // 10 has left the window: 20 + 30 + 40 = 90.
    EXPECT_EQ(stats.GetSum(), 90.0);
    stats.Clear();
    EXPECT_EQ(stats.GetCount(), 0u);
    EXPECT_EQ(stats.GetSum(), 0.0);
}

}  // namespace
