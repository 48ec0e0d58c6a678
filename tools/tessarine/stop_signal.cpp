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
    if (installed_)
        return true;
    const sigset_t set = StopSignals();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return false;
    installed_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
}

StopSignal::~StopSignal() {
    if (!installed_)
        return;
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
}

void StopSignal::Run() {
    const sigset_t set = StopSignals();
    while (true) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        std::unique_lock lock(mutex_);
        if (quit_)
            return;
        if (signal == SIGUSR1)
            continue;
        if (!graceful_ || requested_) {
            WriteStderr(requested_ ? "\ntessarine: interrupted before the driver had stopped\n"
                                   : "\ntessarine: interrupted\n");
            _exit(kExitInterrupted);
        }
        requested_ = true;
        changed_.notify_all();
    }
}

void StopSignal::SetGraceful(bool graceful) {
    std::lock_guard lock(mutex_);
    graceful_ = graceful;
}

bool StopSignal::WaitFor(uint32_t ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return requested_; });
}

bool StopSignal::Requested() {
    std::lock_guard lock(mutex_);
    return requested_;
}

void StopSignal::Request() {
    std::lock_guard lock(mutex_);
    requested_ = true;
    changed_.notify_all();
}

}  // namespace tessarine::tool
