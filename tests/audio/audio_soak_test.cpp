// Start and stop an audio input channel, again and again, at every point of its life (see
// audio_stop_bench.h), through the exports. Every cycle checks what a stop must leave; over all
// cycles the process keeps its count of open descriptors and threads and, within a generous
// margin, its resident memory. TESSARINE_SOAK_CYCLES sets the number of cycles (30 by default).

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "audio/audio_stop_bench.h"

namespace tessarine::test {
namespace {

size_t Cycles() {
    const char* text = std::getenv("TESSARINE_SOAK_CYCLES");
    const long cycles = text ? std::strtol(text, nullptr, 10) : 0;
    return cycles > 0 ? static_cast<size_t>(cycles) : 30;
}

constexpr size_t kBaseMarginKiB = 32 * 1024;
constexpr size_t kMarginPerCycleKiB = 256;
#ifdef __SANITIZE_ADDRESS__
constexpr size_t kQuarantineKiB = 256 * 1024;  // AddressSanitizer's quarantine of freed memory
#else
constexpr size_t kQuarantineKiB = 0;
#endif

TEST(AudioChannelSoak, StartStopCyclesLeaveNoDescriptorsThreadsNorMemoryBehind) {
    DriverLibrary library;
    ASSERT_TRUE(library.Loaded()) << library.Error();
    AudioStopBench bench(library);
    ASSERT_TRUE(bench.Open());
    for (AudioStopPoint point : kAllAudioStopPoints) {
        ASSERT_TRUE(bench.Reach(point));
        bench.StopAndCheck();
    }
    ASSERT_FALSE(HasFailure());
    const size_t descriptors = SettledDescriptorCount();
    const size_t threads = ThreadCount();
    const size_t resident = ResidentKiB();

    const size_t cycles = Cycles();
    size_t done = 0;
    for (; done < cycles && !HasFailure(); ++done) {
        if (!bench.Reach(kAllAudioStopPoints[done % std::size(kAllAudioStopPoints)]))
            break;
        bench.StopAndCheck();
        bench.Forget();
    }
    EXPECT_EQ(done, cycles);
    const size_t descriptorsAfter = SettledDescriptorCount();
    const size_t residentAfter = ResidentKiB();
    EXPECT_LE(descriptorsAfter, descriptors) << "descriptors before and after " << done << " cycles";
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threads; }))
        << ThreadCount() << " threads, " << threads;
    EXPECT_LE(residentAfter, resident + kQuarantineKiB + kBaseMarginKiB + kMarginPerCycleKiB * done)
        << "resident KiB before and after " << done << " cycles";
    std::cout << done << " cycles: descriptors " << descriptors << " -> " << descriptorsAfter << ", VmRSS "
              << resident << " KiB -> " << residentAfter << " KiB; longest stops:";
    for (const auto& [point, took] : bench.LongestStops())
        std::cout << " " << NameOf(point) << " " << took.count() << " ms";
    std::cout << "\n";
}

}  // namespace
}  // namespace tessarine::test
