/*
 * Runs real threads through CBaseThread and the tick threads built on it, to check starting,
 * joining, stopping and ticking. Bodies report progress through a Counter, so a test waits for an
 * event and not for a guessed time. Log records go to a fake driver, whose hook lets one test
 * release a stuck body when the warning is written. The two ways of ending differ: JoinThread
 * keeps waiting after its time-out warning, while StopThread ends the thread by force. Drivers and
 * counters are declared before the thread object that uses them, so they outlive it.
 */
#include "runtime/base_thread.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cstdarg>
#include <functional>
#include <string>

#include "platform/exceptions.h"
#include "runtime/fast_mutex.h"
#include "runtime/tick_thread.h"
#include "support/fake_driver.h"
#include "test_sync.h"

namespace {

using tessarine::test::Counter;
using tessarine::test::FakeDriver;
using velmora::CBaseThread;
using velmora::CEvent;
using velmora::CFastMutex;
using velmora::CFastMutexGuard;
using velmora::CManualEvent;
using namespace std::chrono_literals;

// A FakeDriver that also runs a hook for every record, on the logging thread.
class HookedDriver : public FakeDriver {
  public:
    HookedDriver() {
        device.host = "127.0.0.1";
        device.port = 8080;
    }
    // A variadic argument list cannot be passed on to another "..." function, so the text is
    // formatted here, cut at 1023 characters. It goes on through "%s" so that a percent sign in it
    // is not read as a format again. The base class gets the record before the hook runs.
    void DebugMessage(unsigned level, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        char text[1024];
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        FakeDriver::DebugMessage(level, "%s", text);
        if (onRecord)
            onRecord(level);
    }
    // Read without a lock by whichever thread logs, so set it before the thread is started. Left
    // empty, it is skipped.
    std::function<void(unsigned)> onRecord;
};

// A thread whose body is a function of the test.
class TestThread : public CBaseThread {
  public:
    TestThread(velmora::IDebugMessage* logger, std::function<void(TestThread&)> body)
        : CBaseThread(logger), body_(std::move(body)) {}
    // The stop has to happen here and not be left to the base class: by the time a base destructor
    // runs, body_ and this class's Run are already gone, and the thread may still be using them.
    ~TestThread() override { StopThread(10000); }
    using CBaseThread::m_stopEvent;

  protected:
    uint32_t Run() override {
        body_(*this);
        return 0;
    }

  private:
    std::function<void(TestThread&)> body_;
};

// Works after the join too, because the id and the name stay readable on the ended thread's
// object.
std::string JoinWarning(const CBaseThread& t, uint32_t ms) {
    return "velmora::CBaseThread::JoinThread: Thread (id=" + std::to_string(t.GetThreadId()) + ", name=\"" +
           t.GetThreadName() + "\") for device 127.0.0.1:8080 was not stopped during " + std::to_string(ms) +
           " milliseconds";
}

// Having no thread counts as already stopped, so both calls succeed without using their time-out.
TEST(BaseThreadTest, JoinAndStopWithoutThreadReturnTrueAndLogNothing) {
    HookedDriver driver;
    TestThread thread(&driver, [](TestThread&) {});
    EXPECT_TRUE(thread.JoinThread(1000));
    EXPECT_TRUE(thread.StopThread(1000));
    EXPECT_TRUE(driver.Records().empty());
}

TEST(BaseThreadTest, ThreadThatHonoursTheStopEventIsJoinedQuietly) {
    HookedDriver driver;
    Counter started;
    TestThread thread(&driver, [&](TestThread& self) {
        started.Increment();
        self.GetStopEvent().Wait(velmora::kInfinite);
    });
    ASSERT_TRUE(thread.StartThread("Quiet thread"));
    EXPECT_NE(thread.GetThreadId(), 0u);
    // Makes sure the body has really begun, so that the stop below ends a running body.
    ASSERT_TRUE(started.WaitFor(1));
    EXPECT_TRUE(thread.StopThread(20000));
    EXPECT_FALSE(thread.HasThread());
    EXPECT_TRUE(driver.Records().empty());
}

TEST(BaseThreadTest, StartThreadTwiceFailsUntilTheFirstIsJoined) {
    HookedDriver driver;
    Counter runs;
    TestThread thread(&driver, [&](TestThread& self) {
        runs.Increment();
        self.GetStopEvent().Wait(velmora::kInfinite);
    });
    ASSERT_TRUE(thread.StartThread("First"));
    const uint32_t firstId = thread.GetThreadId();
    // A refused start must change nothing: the name and the id stay those of the running thread.
    EXPECT_FALSE(thread.StartThread("Second"));
    EXPECT_EQ(thread.GetThreadName(), "First");
    EXPECT_EQ(thread.GetThreadId(), firstId);

    // JoinThread must signal the stop event itself, since the body waits on it without limit and
    // nothing else here sets it.
    EXPECT_TRUE(thread.JoinThread(20000));
    EXPECT_EQ(thread.GetThreadId(), firstId) << "the id stays after the join";
    // Starting again resets the stop event, so the new body waits again.
    ASSERT_TRUE(thread.StartThread("Second"));
    // The count of 2 shows that the second body began. Had the stop event still been set from the
    // join, that body would run straight to its end.
    ASSERT_TRUE(runs.WaitFor(2));
    EXPECT_TRUE(thread.IsThreadRunning());
    EXPECT_EQ(thread.GetThreadName(), "Second");
    EXPECT_TRUE(thread.JoinThread(20000));
}

TEST(BaseThreadTest, StartThreadAfterTheBodyEndedStartsANewThread) {
    HookedDriver driver;
    Counter runs;
    TestThread thread(&driver, [&](TestThread&) { runs.Increment(); });
    ASSERT_TRUE(thread.StartThread("Short"));
    ASSERT_TRUE(runs.WaitFor(1));
    // The count goes up before the body has returned, so it does not prove that the thread ended.
    // Without this loop StartThread could still find the first thread running and refuse. No join
    // is needed in between.
    while (thread.IsThreadRunning())
        std::this_thread::yield();
    EXPECT_TRUE(thread.StartThread("Short"));
    EXPECT_TRUE(runs.WaitFor(2));
    EXPECT_TRUE(thread.JoinThread(20000));
}

TEST(BaseThreadTest, JoinFromTheThreadItselfReturnsFalse) {
    HookedDriver driver;
    // Starting at -1 tells "returned false" (0) apart from "was never called".
    std::atomic<int> joinResult{-1}, stopResult{-1};
    Counter done;
    TestThread thread(&driver, [&](TestThread& self) {
        // A thread cannot wait for its own end, so both calls give false without logging, and the
        // real join is left to the test thread.
        joinResult = self.JoinThread(1000);
        stopResult = self.StopThread(1000);
        done.Increment();
    });
    ASSERT_TRUE(thread.StartThread("Self"));
    ASSERT_TRUE(done.WaitFor(1));
    EXPECT_EQ(joinResult, 0);
    EXPECT_EQ(stopResult, 0);
    EXPECT_TRUE(thread.HasThread()) << "the handle stays held";
    EXPECT_TRUE(thread.JoinThread(20000));
    EXPECT_TRUE(driver.Records().empty());
}

TEST(BaseThreadTest, JoinTimeOutWarnsThenWaitsForTheBodyThenReportsTheStop) {
    HookedDriver driver;
    CManualEvent release;
    TestThread thread(&driver, [&](TestThread&) { release.Wait(velmora::kInfinite); });
    // The body ignores the stop event; the warning lets it go while JoinThread waits on.
    driver.onRecord = [&](unsigned level) {
        if (level == velmora::kLogWarning)
            release.Set();
    };
    ASSERT_TRUE(thread.StartThread("Stubborn thread"));
    EXPECT_TRUE(thread.JoinThread(100));
    EXPECT_FALSE(thread.HasThread());

    const auto records = driver.Records();
    // A late stop gives two records, the warning at the time-out and the info once the body has
    // ended. A stop within the limit gives none.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, velmora::kLogWarning);
    EXPECT_EQ(records[0].text, JoinWarning(thread, 100));
    EXPECT_EQ(records[1].level, velmora::kLogInfo);
    EXPECT_EQ(records[1].text,
              "velmora::CBaseThread::JoinThread: Thread (id=" + std::to_string(thread.GetThreadId()) +
                  ", name=\"Stubborn thread\") was stopped correctly");
}

// A local whose destructor reports that the stack was unwound.
struct UnwindProbe {
    Counter* unwound;
    ~UnwindProbe() { unwound->Increment(); }
};

// Runs the block on a thread that holds a lock, stops it with a 100 ms limit and checks that the
// forced end unwound the stack. The block must not return by itself, must ignore the stop event,
// and must be waiting in a call that a thread cancellation can interrupt.
void ExpectStopTerminates(const std::function<void()>& block) {
    HookedDriver driver;
    CFastMutex held;
    Counter blocked, unwound;
    std::atomic<bool> caughtOrdinary{false};
    TestThread thread(&driver, [&](TestThread&) {
        // The catch-all of a driver thread lets the cancellation through.
        caughtOrdinary = !velmora::platform::CallSwallowingExceptions([&] {
            // Declared before the guard and so destroyed after it: when the probe counts, the lock
            // has already been released.
            UnwindProbe probe{&unwound};
            CFastMutexGuard guard(held);
            blocked.Increment();
            block();
        });
    });
    ASSERT_TRUE(thread.StartThread("Blocked thread"));
    ASSERT_TRUE(blocked.WaitFor(1));
    const uint32_t id = thread.GetThreadId();
    EXPECT_TRUE(thread.StopThread(100));
    EXPECT_FALSE(thread.HasThread());

    // No waiting is needed, because StopThread returns only after the thread has ended.
    EXPECT_EQ(unwound.Value(), 1) << "destructors on the ended thread's stack ran";
    // If the cancellation passes through, the assignment in the body is never reached and the flag
    // keeps its false. It turns true only if the wrapper swallowed the cancellation like an
    // ordinary exception.
    EXPECT_FALSE(caughtOrdinary);
    EXPECT_TRUE(held.TryLock()) << "the lock it held was released";
    held.Unlock();
    const auto records = driver.Records();
    // Unlike a late join, a forced end is not followed by a "stopped correctly" record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, velmora::kLogWarning);
    EXPECT_EQ(records[0].text,
              "velmora::CBaseThread::StopThread: Thread (id=" + std::to_string(id) +
                  ", name=\"Blocked thread\") for device 127.0.0.1:8080 was not stopped during "
                  "100 milliseconds and will be terminated!");

    // The process goes on: the same object runs a new thread.
    Counter again;
    TestThread next(&driver, [&](TestThread& self) {
        again.Increment();
        self.GetStopEvent().Wait(velmora::kInfinite);
    });
    ASSERT_TRUE(next.StartThread("Next"));
    EXPECT_TRUE(again.WaitFor(1));
    EXPECT_TRUE(next.StopThread(20000));
}

#if defined(__SANITIZE_THREAD__)
// Its interceptor of poll does not survive a cancellation unwinding through it (its own bookkeeping
// then reports false races); condition waits it does handle.
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "ThreadSanitizer cannot unwind a cancelled poll"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

TEST(BaseThreadTest, StopTimeOutTerminatesThreadBlockedInPoll) {
    // Must come first, as GTEST_SKIP returns from the test before a thread is started.
    SKIP_UNDER_TSAN();
    // With no descriptors and a time-out of -1, poll has nothing that could end it.
    ExpectStopTerminates([] { poll(nullptr, 0, -1); });
}

TEST(BaseThreadTest, StopTimeOutTerminatesThreadBlockedOnAnEvent) {
    CEvent never(false);
    ExpectStopTerminates([&] { never.Wait(velmora::kInfinite); });
}

// Tick threads.

class CountingTickThread : public velmora::CTickThread {
  public:
    using CTickThread::CTickThread;
    // Stops the thread while ticks and OnTick still exist.
    ~CountingTickThread() override { StopThread(10000); }
    Counter ticks;

  protected:
    void OnTick() override { ticks.Increment(); }
};

TEST(TickThreadTest, DefaultsAreTwoSecondsWithoutTickAtStart) {
    HookedDriver driver;
    CountingTickThread thread(&driver);
    EXPECT_EQ(thread.GetInterval(), 2000u);
    EXPECT_FALSE(thread.GetTickAtStart());
    ASSERT_TRUE(thread.StartThread("Ticks"));
    EXPECT_TRUE(thread.StopThread(20000));
    // Holds because the stop follows the start well within the 2000 ms interval.
    EXPECT_EQ(thread.ticks.Value(), 0) << "the first tick comes one interval after the start";
}

TEST(TickThreadTest, TickAtStartTicksOnceAtOnce) {
    HookedDriver driver;
    CountingTickThread thread(&driver);
    // Ten minutes, so a second tick cannot come during the test. The stop must also break this
    // wait: otherwise StopThread would run into its 20 s limit and log a warning.
    thread.SetInterval(600000);
    thread.SetTickAtStart(true);
    ASSERT_TRUE(thread.StartThread("Ticks"));
    ASSERT_TRUE(thread.ticks.WaitFor(1));
    EXPECT_TRUE(thread.StopThread(20000));
    EXPECT_EQ(thread.ticks.Value(), 1);
    EXPECT_TRUE(driver.Records().empty()) << "the stop ended the interval wait";
}

TEST(TickThreadTest, TicksEveryIntervalUntilStopped) {
    HookedDriver driver;
    CountingTickThread thread(&driver);
    thread.SetInterval(20);
    ASSERT_TRUE(thread.StartThread("Ticks"));
    ASSERT_TRUE(thread.ticks.WaitFor(3));
    EXPECT_TRUE(thread.StopThread(20000));
    const int ticks = thread.ticks.Value();
    // The count is read after the stop, and 100 ms is room for five more intervals of 20 ms.
    EXPECT_FALSE(thread.ticks.WaitFor(ticks + 1, 100ms)) << "no tick after the stop";
}

struct PollOwner {
    Counter polls;
    void Poll() { polls.Increment(); }
};

TEST(TickThreadTest, TemplateCallsTheOwnersMethodWhenBothAreSet) {
    HookedDriver driver;
    PollOwner owner;
    {
        velmora::TTickThread<PollOwner> thread(&driver);
        thread.SetInterval(10);
        // The owner is set before the start, so the first tick already finds it, and it is
        // declared outside the block so that it outlives the thread.
        thread.SetOwner(&owner, &PollOwner::Poll);
        ASSERT_TRUE(thread.StartThread("Owner ticks"));
        EXPECT_TRUE(owner.polls.WaitFor(2));
        EXPECT_TRUE(thread.StopThread(20000));
    }
    {
        // Without an owner the ticks do nothing.
        velmora::TTickThread<PollOwner> thread(&driver);
        // A short interval and a tick at the start make it likely that ticks really run without an
        // owner before the stop.
        thread.SetInterval(1);
        thread.SetTickAtStart(true);
        ASSERT_TRUE(thread.StartThread("No owner"));
        EXPECT_TRUE(thread.StopThread(20000));
    }
}

}  // namespace
