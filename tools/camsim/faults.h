#pragma once

// The fault knobs of a simulated device, shared by its HTTP and RTSP servers. Plain knobs are atomics
// that the servers read per request or per packet; waits (slow or withheld answers) sleep on the
// condition variable, so that turning a knob or stopping the device ends them at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tessarine::camsim {

struct Faults {
    std::atomic<bool> mediaStopped{false};  // payloaders and picture streams send nothing
    std::atomic<double> dropShare{0.0};     // share of RTP packets dropped (0..1)
    std::atomic<int> dropNalType{-1};       // >= 0: only H.264 packets of this NAL unit type are dropped
    std::atomic<double> reorderShare{0.0};  // share of RTP packets swapped with their successor (0..1)
    std::atomic<bool> refuseLogins{false};  // every HTTP and RTSP request is refused with 401
    std::atomic<unsigned> httpDelayMs{0};   // answer HTTP requests after this delay
    std::atomic<unsigned> rtspDelayMs{0};   // answer RTSP requests after this delay
    std::atomic<bool> httpSilent{false};    // hold HTTP requests without an answer
    std::atomic<bool> rtspSilent{false};    // hold RTSP requests without an answer
    std::atomic<int> cgiStatus{0};          // non-zero: every HTTP request is answered with this status

    // HTTP requests held by a delay or by silence right now (guarded by `mutex`).
    unsigned httpHeld = 0;

    // Wakes every wait; call after turning a knob.
    void Changed() {
        std::lock_guard lock(mutex);
        ++epoch;
        cv.notify_all();
    }

    // Sleeps for `ms` unless `stop` becomes true (checked whenever Changed() is called).
    template <class Stop>
    void Sleep(unsigned ms, Stop stop) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stop(); });
    }

    // Blocks while `hold` is true and `stop` is false.
    template <class Hold, class Stop>
    void HoldWhile(Hold hold, Stop stop) {
        std::unique_lock lock(mutex);
        while (hold() && !stop())
            cv.wait_for(lock, std::chrono::milliseconds(200));
    }

    // Counts an HTTP request as held while it lives.
    class HeldRequest {
      public:
        explicit HeldRequest(Faults& faults) : faults_(faults) { Add(1); }
        ~HeldRequest() { Add(-1); }
        HeldRequest(const HeldRequest&) = delete;
        HeldRequest& operator=(const HeldRequest&) = delete;

      private:
        void Add(int n) {
            std::lock_guard lock(faults_.mutex);
            faults_.httpHeld += n;
            faults_.cv.notify_all();
        }
        Faults& faults_;
    };

    // Waits until `count` HTTP requests are held, or the time-out passes.
    bool WaitForHeldHttp(unsigned count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return httpHeld >= count; });
    }

    std::mutex mutex;
    std::condition_variable cv;
    unsigned long epoch = 0;
};

}  // namespace tessarine::camsim
