#pragma once

// Ctrl-C, SIGTERM and SIGHUP for the tool. Install() blocks them in the calling thread before
// any other thread exists (the driver's threads then inherit the mask) and waits for them on a
// thread of its own. Until recording has begun a signal ends the process at once; afterwards the
// first one asks for a clean stop and a second one ends the process.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tessarine::tool {

class StopSignal {
  public:
    StopSignal() = default;
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    bool Install();
    // From now on the first signal asks for a clean stop.
    void SetGraceful(bool graceful);
    // Waits up to `ms` for a stop request; true when one came.
    bool WaitFor(uint32_t ms);
    bool Requested();
    // Asks for a stop as a signal would (used when a duration ends).
    void Request();

  private:
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    bool installed_ = false;
    bool graceful_ = false;
    bool requested_ = false;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace tessarine::tool
