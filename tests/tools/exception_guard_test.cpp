#include "hostkit/exception_guard.h"

#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using tessarine::hostkit::CallSwallowingExceptions;

TEST(HostExceptionGuard, SwallowsAnOrdinaryExceptionAndSaysSo) {
    EXPECT_TRUE(CallSwallowingExceptions([] {}));
    EXPECT_FALSE(CallSwallowingExceptions([] { throw std::runtime_error("host fault"); }));
    EXPECT_EQ(CallSwallowingExceptions([]() -> int { throw 1; }, -1), -1);
    EXPECT_EQ(CallSwallowingExceptions([] { return 7; }, -1), 7);
}

struct Blocked {
    std::atomic<bool> entered{false};
    std::atomic<bool> unwound{false};
    std::atomic<bool> swallowed{false};
};

struct SetOnUnwind {
    std::atomic<bool>& flag;
    ~SetOnUnwind() { flag = true; }
};

void* BlockInsideTheGuard(void* arg) {
    auto* blocked = static_cast<Blocked*>(arg);
    const bool returned = CallSwallowingExceptions([&] {
        SetOnUnwind guard{blocked->unwound};
        blocked->entered = true;
        for (;;)
            poll(nullptr, 0, 1000);
    });
    blocked->swallowed = !returned;
    return nullptr;
}

TEST(HostExceptionGuard, LetsTheCancellationOfABlockedThreadEndIt) {
    Blocked blocked;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, BlockInsideTheGuard, &blocked), 0);
    while (!blocked.entered)
        poll(nullptr, 0, 1);
    ASSERT_EQ(pthread_cancel(thread), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_TRUE(blocked.unwound);
    EXPECT_FALSE(blocked.swallowed);
}

}  // namespace
