// Stopping a video channel at each point of its life, through the exports: while it searches a
// quiet client port pair, while its DESCRIBE waits for an answer that never comes, while frames
// stream over UDP, interleaved in the RTSP connection, and as MJPEG pictures over HTTP, and while
// a CGI configuration request of either channel kind waits for an answer that never comes. After
// every stop each frame created was released once, no client port stays bound, the device's
// connections are closed, no descriptor is left open, and the channel starts again from scratch.
// How long the stops took is reported, not asserted; a stop that hangs shows as the run's time-out.

#include <gtest/gtest.h>

#include <iostream>

#include "process_probe.h"
#include "stop_bench.h"

namespace tessarine::test {
namespace {

class ChannelStop : public ::testing::TestWithParam<StopPoint> {
  protected:
    void SetUp() override { ASSERT_TRUE(library.Loaded()) << library.Error(); }
    DriverLibrary library;
};

TEST_P(ChannelStop, LeavesNothingBehindAndTheChannelStartsAgain) {
    StopBench bench(library);
    ASSERT_TRUE(bench.Open());
    const size_t descriptors = SettledDescriptorCount();
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(bench.Reach(GetParam())) << "round " << round;
        bench.StopAndCheck();
        if (HasFailure())
            break;
    }
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() <= descriptors; }))
        << OpenDescriptorCount() << " descriptors open, " << descriptors << " before";
    const auto took = bench.LongestStops().at(GetParam()).count();
    RecordProperty("longest_stop_ms", std::to_string(took));
    std::cout << NameOf(GetParam()) << ": the longer stop took " << took << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, ChannelStop, ::testing::ValuesIn(kAllStopPoints),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

}  // namespace
}  // namespace tessarine::test
