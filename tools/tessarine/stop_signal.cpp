/*
 * Turns process signals into a flag that other threads can poll or wait on. One thread collects
 * them with sigwait, so the reaction runs as ordinary code and may lock a mutex, which a signal
 * handler must not do. The mutex guards the graceful, requested and quit flags; a request, once
 * made, is never cleared.
 */
#include "stop_signal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "exit_codes.h"

namespace tessarine::tool {

namespace {

// SIGUSR1 only wakes the waiting thread when the tool ends.
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGUSR1);
    return set;
}

void WriteStderr(const char* text) {
    (void)!write(STDERR_FILENO, text, std::strlen(text));
}

}  // namespace

bool StopSignal::Install() {
    if (m_installed)
        return true;
    const sigset_t set = StopSignals();
    // Must come before the thread starts, so that it inherits the mask; an unblocked signal would
    // take its default action instead of reaching sigwait.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return false;
    m_installed = true;
    m_thread = std::thread([this] { Run(); });
    return true;
}

StopSignal::~StopSignal() {
    if (!m_installed)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    // Sent after m_quit is set; being blocked, it stays pending if the thread is not yet in
    // sigwait, so the join cannot miss it.
    pthread_kill(m_thread.native_handle(), SIGUSR1);
    m_thread.join();
}

void StopSignal::Run() {
    const sigset_t set = StopSignals();
    while (true) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        std::unique_lock lock(m_mutex);
        if (m_quit)
            return;
        if (signal == SIGUSR1)
            continue;
        // Request() sets m_requested too, so once a duration has ended, even the first Ctrl-C
        // exits here.
        if (!m_graceful || m_requested) {
            WriteStderr(m_requested ? "\ntessarine: interrupted before the driver had stopped\n"
                                    : "\ntessarine: interrupted\n");
            // Skips destructors and atexit handlers, so nothing waits for threads still running.
            _exit(kExitInterrupted);
        }
        m_requested = true;
        m_changed.notify_all();
    }
}

void StopSignal::SetGraceful(bool graceful) {
    std::lock_guard lock(m_mutex);
    m_graceful = graceful;
}

bool StopSignal::WaitFor(uint32_t ms) {
    std::unique_lock lock(m_mutex);
    // The predicate makes an earlier request return true at once and ignores spurious wake-ups.
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_requested; });
}

bool StopSignal::Requested() {
    std::lock_guard lock(m_mutex);
    return m_requested;
}

void StopSignal::Request() {
    std::lock_guard lock(m_mutex);
    m_requested = true;
    m_changed.notify_all();
}

}  // namespace tessarine::tool
