// Stopping an audio input channel at each point of its life, through the exports: while the
// parameter read waits for an answer that never comes, while it searches a quiet client port
// pair, while its DESCRIBE waits for an answer that never comes, and while frames stream over UDP
// and interleaved. After every stop each frame created was released once, no client port stays
// bound, the device's connections are closed, no thread and no descriptor is left, and the
// channel starts again from scratch (three times). How long the stops took is reported, not asserted; a stop
// that hangs shows as the run's time-out.

#include <gtest/gtest.h>

#include <iostream>

#include "audio/audio_stop_bench.h"

namespace tessarine::test {
namespace {

class AudioChannelStop : public ::testing::TestWithParam<AudioStopPoint> {
  protected:
    void SetUp() override { ASSERT_TRUE(library.Loaded()) << library.Error(); }
    DriverLibrary library;
};

TEST_P(AudioChannelStop, LeavesNothingBehindAndTheChannelStartsAgain) {
    AudioStopBench bench(library);
    ASSERT_TRUE(bench.Open());
    // The first round sets up what the scripted device keeps (its sender), so the counts are
    // taken after it.
    size_t descriptors = 0;
    size_t threads = 0;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(bench.Reach(GetParam())) << "round " << round;
        bench.StopAndCheck();
        if (HasFailure())
            break;
        if (round == 0) {
            descriptors = SettledDescriptorCount();
            threads = ThreadCount();
        }
    }
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() <= descriptors; }))
        << OpenDescriptorCount() << " descriptors open, " << descriptors << " before";
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threads; }))
        << ThreadCount() << " threads, " << threads << " before";
    const auto took = bench.LongestStops().at(GetParam()).count();
    RecordProperty("longest_stop_ms", std::to_string(took));
    std::cout << NameOf(GetParam()) << ": the longer stop took " << took << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, AudioChannelStop, ::testing::ValuesIn(kAllAudioStopPoints),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

}  // namespace
}  // namespace tessarine::test
