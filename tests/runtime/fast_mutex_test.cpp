/*
 * Exercises a recursive mutex and its scoped guard from one thread and from several. Each lock
 * level taken by the owner, including one gained through TryLock, needs its own release before
 * another thread gets in. The threaded cases check exclusion through plain variables that are
 * touched only with the mutex held, and read them after joining the threads.
 */
#include "runtime/fast_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "test_sync.h"

namespace {

using tessarine::test::Counter;
using velmora::CFastMutex;
using velmora::CFastMutexGuard;

TEST(FastMutexTest, OtherThreadProceedsOnlyAfterTheLastOfThreeUnlocks) {
    CFastMutex mutex;
    mutex.Lock();
    mutex.Lock();
    // This is the third level: on the owning thread TryLock nests just as Lock does, so three
    // unlocks are due.
    EXPECT_TRUE(mutex.TryLock());

    Counter acquired;
    std::thread other([&] {
        mutex.Lock();
        acquired.Increment();
        mutex.Unlock();
    });

    mutex.Unlock();
    mutex.Unlock();
    // Two of three levels are released here, so the other thread must still be blocked when the
    // 100 ms run out.
    EXPECT_FALSE(acquired.WaitFor(1, std::chrono::milliseconds(100)));
    mutex.Unlock();
    EXPECT_TRUE(acquired.WaitFor(1));
    other.join();

    // Free again: an uncontended lock from here succeeds at once.
    EXPECT_TRUE(mutex.TryLock());
    mutex.Unlock();
}

TEST(FastMutexTest, TryLockFailsOnlyForOtherThreads) {
    CFastMutex mutex;
    CFastMutexGuard guard(mutex);
    // Starts as true so that the check below fails if the thread's result is not stored.
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = mutex.TryLock(); }).join();
    EXPECT_FALSE(otherGotIt);
    EXPECT_TRUE(mutex.TryLock());
    mutex.Unlock();
}

TEST(FastMutexTest, ContendedCounterStaysExact) {
    CFastMutex mutex;
    constexpr int kThreads = 6;
    constexpr int kIncrements = 20000;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kIncrements; ++i) {
                CFastMutexGuard outer(mutex);
                // About a third of the passes nest a second guard; for t = 1 these are i = 2, 5, 8
                // and so on.
                if ((i + t) % 3 == 0) {
                    CFastMutexGuard inner(mutex);
                    ++counter;
                } else {
                    ++counter;
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kIncrements);
}

TEST(FastMutexTest, EveryWaiterIsHandedTheLockInTurn) {
    // Long critical sections make every other thread sleep on the wake event.
    CFastMutex mutex;
    constexpr int kThreads = 4;
    std::atomic<int> inside{0};
    int maxInside = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                CFastMutexGuard guard(mutex);
                // fetch_add returns the old value, so the added 1 counts this thread too; a result
                // of 2 would mean two threads inside.
                const int now = inside.fetch_add(1) + 1;
                if (now > maxInside)
                    maxInside = now;
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                inside.fetch_sub(1);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(maxInside, 1);
}

}  // namespace
