/*
 * Tests a worker thread that takes items from a queue, processes them in order and deletes them.
 * The items report to a shared tally, both when processed and when destroyed, so a test can tell
 * processed items from those dropped unprocessed. Some tests hold the worker inside one item with
 * an event, which makes the state of the waiting queue predictable. AddWorkItem takes over the
 * item whether or not it accepts it.
 */
#include "runtime/work_item_thread.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "test_sync.h"

namespace {

using tessarine::test::Counter;
using velmora::CManualEvent;
using velmora::CWorkItemThreadEx;
using namespace std::chrono_literals;

// Declared before the thread in each test, so it is destroyed later and is still there when the
// thread's destructor deletes leftover items.
struct Tally {
    Counter deleted;
    std::mutex mutex;
    std::vector<int> processed;
    std::vector<int> Processed() {
        std::lock_guard lock(mutex);
        return processed;
    }
};

class Item : public CWorkItemThreadEx::IWorkItem {
  public:
    Item(Tally* tally, int id) : tally(tally), id(id) {}
    ~Item() override { tally->deleted.Increment(); }
    Tally* tally;
    int id;
    CManualEvent* block = nullptr;  // the item waits on it while processed
    // Counts up when processing begins, which tells the test that the item has left the waiting
    // queue.
    Counter* started = nullptr;
    bool throws = false;
};

class TestWorkThread : public CWorkItemThreadEx {
  public:
    // Stops the worker while this class still exists, since the worker calls the ProcessWorkItem
    // override.
    ~TestWorkThread() override { Stop(); }

  protected:
    void ProcessWorkItem(IWorkItem* workItem) override {
        auto* item = static_cast<Item*>(workItem);
        if (item->started != nullptr)
            item->started->Increment();
        if (item->block != nullptr)
            item->block->Wait(velmora::kInfinite);
        {
            // The lock ends before the throw below, and the id is recorded first, so a failing
            // item still shows up as processed.
            std::lock_guard lock(item->tally->mutex);
            item->tally->processed.push_back(item->id);
        }
        if (item->throws)
            throw std::runtime_error("work item failed");
    }
};

TEST(WorkItemThreadTest, ItemsAreProcessedInOrderAndDeleted) {
    Tally tally;
    TestWorkThread thread;
    ASSERT_TRUE(thread.Start("Work"));
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(thread.AddWorkItem(new Item(&tally, i), 0));
    // Deletion follows processing, so once five items are deleted the list is complete.
    ASSERT_TRUE(tally.deleted.WaitFor(5));
    EXPECT_EQ(tally.Processed(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(thread.Stop());
}

TEST(WorkItemThreadTest, BoundOfOneKeepsOnlyTheNewestWaitingItem) {
    Tally tally;
    TestWorkThread thread;
    ASSERT_TRUE(thread.Start("Work"));
    CManualEvent block;
    Counter started;
    auto* running = new Item(&tally, 0);
    running->block = &block;
    running->started = &started;
    ASSERT_TRUE(thread.AddWorkItem(running, 1));
    // Without this wait the first item could still be queued and be dropped by the bound of one.
    ASSERT_TRUE(started.WaitFor(1));

    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(thread.AddWorkItem(new Item(&tally, i), 1));
    // The worker is still blocked, so the adding calls themselves must have deleted items 1 and 2.
    EXPECT_EQ(tally.deleted.Value(), 2) << "the two older waiting items were dropped at once";
    block.Set();
    ASSERT_TRUE(tally.deleted.WaitFor(4));
    EXPECT_EQ(tally.Processed(), (std::vector<int>{0, 3}));
    EXPECT_TRUE(thread.Stop());
}

TEST(WorkItemThreadTest, BoundOfThreeDropsTheOldestWaitingItems) {
    Tally tally;
    TestWorkThread thread;
    ASSERT_TRUE(thread.Start("Work"));
    CManualEvent block;
    Counter started;
    auto* running = new Item(&tally, 0);
    running->block = &block;
    running->started = &started;
    ASSERT_TRUE(thread.AddWorkItem(running, 3));
    ASSERT_TRUE(started.WaitFor(1));
    // With three places, adding 4 drops 1 and adding 5 drops 2, which leaves 3, 4 and 5 behind the
    // running item.
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(thread.AddWorkItem(new Item(&tally, i), 3));
    block.Set();
    ASSERT_TRUE(tally.deleted.WaitFor(6));
    EXPECT_EQ(tally.Processed(), (std::vector<int>{0, 3, 4, 5}));
}

TEST(WorkItemThreadTest, AddWorkItemBeforeStartOrAfterStopRefusesAndDeletesTheItem) {
    Tally tally;
    TestWorkThread thread;
    // The refused item is deleted by the call, so the caller must not delete or use it afterwards.
    EXPECT_FALSE(thread.AddWorkItem(new Item(&tally, 1), 0));
    EXPECT_EQ(tally.deleted.Value(), 1);
    EXPECT_FALSE(thread.Stop()) << "no thread held";

    ASSERT_TRUE(thread.Start("Work"));
    EXPECT_TRUE(thread.Stop());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.AddWorkItem(new Item(&tally, 2), 0));
    EXPECT_EQ(tally.deleted.Value(), 2);
    EXPECT_TRUE(tally.Processed().empty());
}

TEST(WorkItemThreadTest, ExceptionFromAWorkItemIsSwallowedAndTheQueueGoesOn) {
    Tally tally;
    TestWorkThread thread;
    ASSERT_TRUE(thread.Start("Work"));
    auto* failing = new Item(&tally, 1);
    // Processing throws after the id is recorded; the item must still be deleted and the worker
    // must survive to take the next one.
    failing->throws = true;
    EXPECT_TRUE(thread.AddWorkItem(failing, 0));
    EXPECT_TRUE(thread.AddWorkItem(new Item(&tally, 2), 0));
    ASSERT_TRUE(tally.deleted.WaitFor(2));
    EXPECT_EQ(tally.Processed(), (std::vector<int>{1, 2}));
}

TEST(WorkItemThreadTest, StopWaitsForTheItemInProgressAndDeletesTheWaitingOnes) {
    Tally tally;
    TestWorkThread thread;
    ASSERT_TRUE(thread.Start("Work"));
    CManualEvent block;
    Counter started;
    auto* running = new Item(&tally, 0);
    running->block = &block;
    running->started = &started;
    ASSERT_TRUE(thread.AddWorkItem(running, 0));
    ASSERT_TRUE(started.WaitFor(1));
    for (int i = 1; i <= 3; ++i)
        thread.AddWorkItem(new Item(&tally, i), 0);

    Counter stopped;
    // Stop blocks until the running item is done, so it needs a thread of its own while this one
    // checks and then releases the item.
    std::thread stopper([&] {
        thread.Stop();
        stopped.Increment();
    });
    // Item 0 is still blocked, so these three deletions can only be the waiting items.
    ASSERT_TRUE(tally.deleted.WaitFor(3)) << "waiting items deleted unprocessed";
    EXPECT_FALSE(stopped.WaitFor(1, 50ms)) << "Stop waits for the item in progress";
    block.Set();
    stopper.join();
    EXPECT_EQ(tally.deleted.Value(), 4);
    EXPECT_EQ(tally.Processed(), (std::vector<int>{0}));
}

TEST(WorkItemThreadTest, StartTwiceFailsWhileRunning) {
    TestWorkThread thread;
    ASSERT_TRUE(thread.Start("Work"));
    EXPECT_FALSE(thread.Start("Work"));
    EXPECT_TRUE(thread.Stop());
    // A stopped thread can be started again; the destructor stops this second run.
    EXPECT_TRUE(thread.Start("Work"));
}

}  // namespace
