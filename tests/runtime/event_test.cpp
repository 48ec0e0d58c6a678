/*
 * Checks the two kinds of event, alone and through WaitForAny: CEvent(false), whose signal is used
 * up by one successful wait, and CManualEvent, which stays signalled until Reset. Waiting threads
 * report through a Counter. To show that a thread was not released, the tests watch that count for
 * a short time.
 */
#include "runtime/event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "test_sync.h"

namespace {

using tessarine::test::Counter;
using velmora::CEvent;
using velmora::CManualEvent;
using namespace std::chrono_literals;

// Long enough for a slow machine, yet finite, so a lost signal fails the test and does not hang
// it.
constexpr uint32_t kWaiterTimeoutMs = 20000;

TEST(EventTest, NewEventsAreNotSignalled) {
    CEvent autoEvent(false);
    CManualEvent manualEvent;
    EXPECT_FALSE(autoEvent.Wait(0));
    EXPECT_FALSE(manualEvent.Wait(20));
}

TEST(EventTest, AutoResetEventIsConsumedByOneWait) {
    CEvent event(false);
    EXPECT_TRUE(event.Set());
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    // Reset takes back a signal that no wait has used yet.
    EXPECT_TRUE(event.Reset());
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, ManualResetEventStaysSignalledUntilReset) {
    CManualEvent event;
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(kWaiterTimeoutMs));
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, EachAutoResetSignalReleasesExactlyOneWaiter) {
    CEvent event(false);
    constexpr int kWaiters = 4;
    Counter released;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            if (event.Wait(kWaiterTimeoutMs))
                released.Increment();
        });

    // The next Set comes only after the last release was counted. Two signals in a row could
    // otherwise fall on an event that is still set and release one waiter in place of two.
    for (int n = 1; n <= kWaiters; ++n) {
        event.Set();
        ASSERT_TRUE(released.WaitFor(n));
        EXPECT_FALSE(released.WaitFor(n + 1, 50ms)) << "one signal released two waiters";
    }
    for (auto& t : waiters)
        t.join();
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, ManualResetSignalReleasesEveryWaiter) {
    CManualEvent event;
    constexpr int kWaiters = 4;
    Counter released;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            if (event.Wait(kWaiterTimeoutMs))
                released.Increment();
        });
    // May run before some of the threads have begun to wait; they still get through, because the
    // event stays set.
    event.Set();
    EXPECT_TRUE(released.WaitFor(kWaiters));
    for (auto& t : waiters)
        t.join();
}

TEST(EventTest, WaitForAnyGivesTheIndexOfTheSignalledEvent) {
    CManualEvent stop;
    CEvent data(false);
    CEvent* events[] = {&stop, &data};

    data.Set();
    EXPECT_EQ(CEvent::WaitForAny(events, 2, 1000), 1);
    EXPECT_EQ(CEvent::WaitForAny(events, 2, 0), -1) << "the auto-reset event was consumed";

    EXPECT_EQ(CEvent::WaitForAny(events, 2, 50), -1);

    stop.Set();
    data.Set();
    // With both signalled the lower index wins, so a stop placed first goes ahead of data. Only
    // the reported event is consumed.
    EXPECT_EQ(CEvent::WaitForAny(events, 2, 1000), 0);
    EXPECT_EQ(CEvent::WaitForAny(events, 2, 1000), 0) << "manual reset stays signalled";
    EXPECT_TRUE(data.Wait(0)) << "the data event was left signalled";
}

TEST(EventTest, WaitForAnyIsReleasedBySignalFromAnotherThread) {
    CManualEvent stop;
    CEvent data(false);
    CEvent* events[] = {&stop, &data};
    // WaitForAny gives an index or -1 in these tests, so -2 means that no result was stored. It is
    // read only after the join, so a plain int will do.
    int result = -2;
    Counter done;
    std::thread waiter([&] {
        result = CEvent::WaitForAny(events, 2, kWaiterTimeoutMs);
        done.Increment();
    });
    EXPECT_FALSE(done.WaitFor(1, 20ms));
    data.Set();
    waiter.join();
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(data.Wait(0)) << "the signal went to the waiter";
}

TEST(EventTest, WaitForAnyRejectsBadArguments) {
    CEvent event(false);
    // Signalled beforehand, so that a refused call which took the signal anyway would show in the
    // last check.
    event.Set();
    CEvent* one[] = {&event};
    CEvent* withNull[] = {&event, nullptr};
    EXPECT_EQ(CEvent::WaitForAny(nullptr, 1, 0), -1);
    EXPECT_EQ(CEvent::WaitForAny(one, 0, 0), -1);
    EXPECT_EQ(CEvent::WaitForAny(withNull, 2, 0), -1);
    EXPECT_TRUE(event.Wait(0)) << "a refused wait consumes nothing";
}

TEST(EventTest, AutoResetSignalGoesToOnlyOneOfTwoMultiWaits) {
    CEvent shared(false);
    CManualEvent otherA;
    CManualEvent otherB;
    CEvent* eventsA[] = {&otherA, &shared};
    CEvent* eventsB[] = {&otherB, &shared};
    int resultA = -2, resultB = -2;
    Counter done;
    std::thread a([&] {
        resultA = CEvent::WaitForAny(eventsA, 2, kWaiterTimeoutMs);
        done.Increment();
    });
    std::thread b([&] {
        resultB = CEvent::WaitForAny(eventsB, 2, kWaiterTimeoutMs);
        done.Increment();
    });
    // Whichever thread takes this signal returns 1, even if it begins to wait only after the Set.
    shared.Set();
    ASSERT_TRUE(done.WaitFor(1));
    EXPECT_FALSE(done.WaitFor(2, 50ms));
    // Frees the thread still waiting. For the one that already returned, its own event no longer
    // matters.
    otherA.Set();
    otherB.Set();
    a.join();
    b.join();
    // One of them took the shared signal (index 1), the other was released by its own event (index 0).
    EXPECT_EQ(resultA + resultB, 1);
}

}  // namespace
