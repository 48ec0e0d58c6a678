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

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_installed = false;
    bool m_graceful = false;
    bool m_requested = false;
    bool m_quit = false;
    std::thread m_thread;
};

}  // namespace tessarine::tool
