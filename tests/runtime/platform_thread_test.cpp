/*
 * Tests the platform thread functions and the simple thread class built for running one procedure
 * at a time. The procedures report through a shared structure and then block on an event, which
 * lets a test look at a thread that is certainly running before it releases or terminates it. Exit
 * codes are read while the handle is still open.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "runtime/event.h"
#include "runtime/simple_thread.h"
#include "test_sync.h"

namespace {

using tessarine::test::Counter;
namespace platform = velmora::platform;

struct Shared {
    velmora::CManualEvent release;
    Counter started;
    std::atomic<uint32_t> seenId{0};
    // Points at the creator's handle variable and is set before the thread starts, so the new
    // thread can look whether the handle is already stored.
    platform::ThreadHandle* handleField = nullptr;
    std::atomic<bool> handleWasSet{false};
};

uint32_t WaitingProc(void* arg) {
    auto* shared = static_cast<Shared*>(arg);
    shared->seenId = platform::GetCurrentThreadId();
    if (shared->handleField != nullptr)
        shared->handleWasSet = *shared->handleField != nullptr;
    // Comes after the other fields are filled in, so a test that has waited for this count can
    // read them.
    shared->started.Increment();
    shared->release.Wait(velmora::kInfinite);
    return 42;
}

TEST(PlatformThreadTest, ZeroWaitTellsRunningFromEndedAndExitCodeIsKept) {
    Shared shared;
    platform::ThreadHandle handle = nullptr;
    shared.handleField = &handle;
    uint32_t id = 0;
    ASSERT_TRUE(platform::CreateThread(&WaitingProc, &shared, "exit code test", &handle, &id));
    ASSERT_TRUE(shared.started.WaitFor(1));
    EXPECT_TRUE(shared.handleWasSet) << "handle written before the procedure ran";
    EXPECT_EQ(shared.seenId.load(), id) << "the id is the kernel thread id";
    EXPECT_NE(id, static_cast<uint32_t>(getpid()));

    uint32_t code = 0;
    // A wait of 0 only polls, and both this and the 20 ms wait report false because the procedure
    // is still blocked.
    EXPECT_FALSE(platform::WaitForThread(handle, 0));
    EXPECT_FALSE(platform::WaitForThread(handle, 20));
    EXPECT_FALSE(platform::GetThreadExitCode(handle, &code));
    EXPECT_FALSE(platform::IsCurrentThread(handle));

    shared.release.Set();
    EXPECT_TRUE(platform::WaitForThread(handle, platform::kInfinite));
    EXPECT_TRUE(platform::GetThreadExitCode(handle, &code));
    EXPECT_EQ(code, 42u);
    platform::CloseThreadHandle(handle);
}

uint32_t NeverReleasedProc(void* arg) {
    auto* shared = static_cast<Shared*>(arg);
    shared->started.Increment();
    // No other code can reach this local event, so the thread ends through termination and the
    // return value 1 is not expected.
    velmora::CEvent never(false);
    never.Wait(velmora::kInfinite);
    return 1;
}

TEST(PlatformThreadTest, TerminatedThreadEndsWithTheGivenExitCode) {
    Shared shared;
    platform::ThreadHandle handle = nullptr;
    uint32_t id = 0;
    ASSERT_TRUE(platform::CreateThread(&NeverReleasedProc, &shared, nullptr, &handle, &id));
    ASSERT_TRUE(shared.started.WaitFor(1));
    EXPECT_TRUE(platform::TerminateThread(handle, 7));
    uint32_t code = 0;
    // There is no wait in between, so the exit code must be available as soon as TerminateThread
    // has returned.
    EXPECT_TRUE(platform::GetThreadExitCode(handle, &code));
    EXPECT_EQ(code, 7u);
    platform::CloseThreadHandle(handle);
}

class SimpleTestThread : public velmora::thread::CSimpleThread {
  public:
    // Joins here because Run uses the members of this class, which are gone by the time a base
    // destructor runs.
    ~SimpleTestThread() override { Join(); }
    velmora::CManualEvent release;
    Counter runs;

  protected:
    uint32_t Run() override {
        runs.Increment();
        release.Wait(velmora::kInfinite);
        return 0;
    }
};

TEST(SimpleThreadTest, StartTwiceFailsWhileRunningAndJoinClearsTheThread) {
    SimpleTestThread thread;
    EXPECT_FALSE(thread.Join()) << "no thread held";
    ASSERT_TRUE(thread.Start("Simple"));
    EXPECT_NE(thread.GetThreadId(), 0u);
    EXPECT_FALSE(thread.Start("Simple again"));
    EXPECT_EQ(thread.GetThreadName(), "Simple");
    ASSERT_TRUE(thread.runs.WaitFor(1));
    // The event stays set, so the second run further down passes its wait without another Set.
    thread.release.Set();
    EXPECT_TRUE(thread.Join());
    EXPECT_EQ(thread.GetThreadId(), 0u);
    EXPECT_FALSE(thread.Join());

    ASSERT_TRUE(thread.Start("Simple again"));
    EXPECT_TRUE(thread.runs.WaitFor(2));
    EXPECT_TRUE(thread.Join());
}

}  // namespace
