// CFastMutex against the standard library's mutexes, uncontended and contended, side by side.

#include <benchmark/benchmark.h>

#include <mutex>

#include "runtime/event.h"
#include "runtime/fast_mutex.h"

namespace {

template <typename Mutex>
void LockUnlock(benchmark::State& state) {
    // Static, so that all threads of one instantiation contend for the same mutex; a local one
    // would give each thread its own. Each Mutex type still gets a separate mutex and counter.
    static Mutex mutex;
    static long counter = 0;
    for (auto _ : state) {
        mutex.lock();
        // A plain long is enough because the increment happens only while the mutex is held.
        ++counter;
        mutex.unlock();
    }
    benchmark::DoNotOptimize(counter);
}

// Adapts CFastMutex to the lock()/unlock() names.
struct FastMutex {
    velmora::CFastMutex mutex;
    void lock() { mutex.Lock(); }
    void unlock() { mutex.Unlock(); }
};

void RecursiveFastMutex(benchmark::State& state) {
    static velmora::CFastMutex mutex;
    for (auto _ : state) {
        velmora::CFastMutexGuard outer(mutex);
        // The same thread takes the mutex it already holds, so one iteration costs two locks and
        // two unlocks.
        velmora::CFastMutexGuard inner(mutex);
        benchmark::ClobberMemory();
    }
}

void AutoResetEventSetWait(benchmark::State& state) {
    velmora::CEvent event(false);
    for (auto _ : state) {
        // Setting first means the zero-timeout wait finds the event signalled, so no thread sleeps
        // or is woken.
        event.Set();
        benchmark::DoNotOptimize(event.Wait(0));
    }
}

BENCHMARK_TEMPLATE(LockUnlock, FastMutex)->Threads(1)->Threads(2)->Threads(4);
BENCHMARK_TEMPLATE(LockUnlock, std::mutex)->Threads(1)->Threads(2)->Threads(4);
BENCHMARK_TEMPLATE(LockUnlock, std::recursive_mutex)->Threads(1)->Threads(2)->Threads(4);
BENCHMARK(RecursiveFastMutex);
BENCHMARK(AutoResetEventSetWait);

}  // namespace

BENCHMARK_MAIN();
