/*
 * Tests a reference-counted smart pointer by counting how often its object is deleted. Copies
 * share one object, and the last one to be reset or destroyed deletes it. The count has an upper
 * limit of 127, beyond which a copy comes out empty. The threaded tests check that copying and
 * releasing from several threads still delete exactly once.
 */
#include "runtime/smart_ptr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class Counted {
  public:
    explicit Counted(std::atomic<int>* deletions) : deletions_(deletions) {}
    // Virtual, so that a DerivedCounted held as a Counted is destroyed correctly and counted.
    virtual ~Counted() { deletions_->fetch_add(1); }
    int value = 5;

  private:
    std::atomic<int>* deletions_;
};

class DerivedCounted : public Counted {
  public:
    using Counted::Counted;
};

TEST(SmartPtrTest, EmptyUntilResetAndDeletesOnceWhenTheLastCopyGoes) {
    std::atomic<int> deletions{0};
    TSmartPtr<Counted> empty;
    EXPECT_EQ(empty.Get(), nullptr);
    TSmartPtr<Counted> copyOfEmpty(empty);
    EXPECT_EQ(copyOfEmpty.Get(), nullptr);
    {
        TSmartPtr<Counted> a;
        a.Reset(new DerivedCounted(&deletions));
        TSmartPtr<Counted> b(a);
        TSmartPtr<Counted> c;
        c = b;
        EXPECT_EQ(b.Get(), a.Get());
        EXPECT_EQ(c.Get(), a.Get());
        a.Reset();
        EXPECT_EQ(a.Get(), nullptr);
        // Two of the three holders have let go; c keeps the object alive until the inner scope
        // ends.
        b.Reset();
        EXPECT_EQ(deletions, 0);
        EXPECT_EQ(c->value, 5);
    }
    EXPECT_EQ(deletions, 1);
}

TEST(SmartPtrTest, ResetReleasesTheOldObject) {
    std::atomic<int> deletions{0};
    TSmartPtr<Counted> p;
    p.Reset(new Counted(&deletions));
    p.Reset(new Counted(&deletions));
    EXPECT_EQ(deletions, 1);
    p.Reset(nullptr);
    EXPECT_EQ(deletions, 2);
}

TEST(SmartPtrTest, CopyAtCount127StaysEmptyAndTheSourceKeepsTheObject) {
    std::atomic<int> deletions{0};
    TSmartPtr<Counted> source;
    source.Reset(new Counted(&deletions));
    std::vector<TSmartPtr<Counted>> copies(126, source);  // count now 127
    for (const auto& c : copies)
        ASSERT_EQ(c.Get(), source.Get());

    // This would be holder number 128. The copy stays empty instead of failing loudly, so code
    // near the limit has to test Get() after copying.
    TSmartPtr<Counted> overflow(source);
    EXPECT_EQ(overflow.Get(), nullptr);
    EXPECT_NE(source.Get(), nullptr);

    // The refused copy changed nothing: dropping one copy makes room for one more.
    copies.pop_back();
    TSmartPtr<Counted> fits(source);
    EXPECT_EQ(fits.Get(), source.Get());

    copies.clear();
    fits.Reset();
    EXPECT_EQ(deletions, 0);
    source.Reset();
    EXPECT_EQ(deletions, 1);
}

TEST(SmartPtrTest, CopiesMadeAndDroppedOnManyThreadsDeleteOnce) {
    std::atomic<int> deletions{0};
    TSmartPtr<Counted> source;
    source.Reset(new Counted(&deletions));
    std::vector<std::thread> threads;
    std::atomic<int> sum{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // At most the source and two copies on each of 8 threads exist together, 17
                // holders, far below 127. No copy is refused, so the sum can be checked exactly.
                TSmartPtr<Counted> copy(source);
                TSmartPtr<Counted> second(copy);
                if (second.Get() != nullptr)
                    sum.fetch_add(second->value, std::memory_order_relaxed);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(sum, 8 * 20000 * 5);
    EXPECT_EQ(deletions, 0);
    source.Reset();
    EXPECT_EQ(deletions, 1);
}

TEST(SmartPtrTest, LastCopiesReleasedOnDifferentThreadsDeleteOnce) {
    // Whether the two releases collide depends on timing, hence many rounds.
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> deletions{0};
        TSmartPtr<Counted> source;
        source.Reset(new Counted(&deletions));
        TSmartPtr<Counted> a(source), b(source);
        // Leaves a and b as the two last holders, so one of the two threads must do the deletion.
        source.Reset();
        std::thread ta([&] { a.Reset(); });
        std::thread tb([&] { b.Reset(); });
        ta.join();
        tb.join();
        ASSERT_EQ(deletions, 1);
    }
}

}  // namespace
