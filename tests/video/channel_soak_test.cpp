// Start and stop, again and again, at every point of a channel's life (see stop_bench.h), through
// the exports. Every cycle checks what a stop must leave; over all cycles the process keeps its
// count of open descriptors and, within a generous margin, its resident memory.
// TESSARINE_SOAK_CYCLES sets the number of cycles (30 by default, so that CI stays short).

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "process_probe.h"
#include "stop_bench.h"

namespace tessarine::test {
namespace {

size_t Cycles() {
    const char* text = std::getenv("TESSARINE_SOAK_CYCLES");
    const long cycles = text ? std::strtol(text, nullptr, 10) : 0;
    return cycles > 0 ? static_cast<size_t>(cycles) : 30;
}

// Memory that a cycle may leave behind on a healthy run: allocator caches, sanitizer quarantine,
// stacks of scripted servers' finished connection threads. A leak of a channel's buffers (the
// receive queue alone holds more than this per session) goes far beyond it over many cycles.
constexpr size_t kBaseMarginKiB = 32 * 1024;
constexpr size_t kMarginPerCycleKiB = 256;
#ifdef __SANITIZE_ADDRESS__
// AddressSanitizer keeps freed memory in quarantine, up to 256 MiB by default.
constexpr size_t kQuarantineKiB = 256 * 1024;
#else
constexpr size_t kQuarantineKiB = 0;
#endif

TEST(ChannelSoak, StartStopCyclesLeaveNoDescriptorsNorMemoryBehind) {
    DriverLibrary library;
    ASSERT_TRUE(library.Loaded()) << library.Error();
    StopBench bench(library);
    ASSERT_TRUE(bench.Open());

    // One cycle at every point first, so that what the first use sets up once is in the baseline.
    for (StopPoint point : kAllStopPoints) {
        ASSERT_TRUE(bench.Reach(point));
        bench.StopAndCheck();
    }
    ASSERT_FALSE(HasFailure());
    const size_t descriptors = SettledDescriptorCount();
    const size_t resident = ResidentKiB();

    const size_t cycles = Cycles();
    size_t done = 0;
    for (; done < cycles && !HasFailure(); ++done) {
        if (!bench.Reach(kAllStopPoints[done % std::size(kAllStopPoints)]))
            break;
        bench.StopAndCheck();
        bench.Forget();
    }
    EXPECT_EQ(done, cycles);

    const size_t descriptorsAfter = SettledDescriptorCount();
    const size_t residentAfter = ResidentKiB();
    EXPECT_LE(descriptorsAfter, descriptors) << "descriptors open before and after " << done << " cycles";
    EXPECT_LE(residentAfter, resident + kQuarantineKiB + kBaseMarginKiB + kMarginPerCycleKiB * done)
        << "resident KiB before and after " << done << " cycles";

    std::cout << done << " cycles: descriptors " << descriptors << " -> " << descriptorsAfter << ", VmRSS "
              << resident << " KiB -> " << residentAfter << " KiB; longest stops:";
    for (const auto& [point, took] : bench.LongestStops())
        std::cout << " " << NameOf(point) << " " << took.count() << " ms";
    std::cout << "\n";
    RecordProperty("cycles", std::to_string(done));
    RecordProperty("descriptors", std::to_string(descriptors) + " -> " + std::to_string(descriptorsAfter));
    RecordProperty("vmrss_kib", std::to_string(resident) + " -> " + std::to_string(residentAfter));
}

}  // namespace
}  // namespace tessarine::test
