#pragma once

// The logs of requests a simulated device received, in arrival order, with a wait that lets a test
// block until the log shows what it expects instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "camsim/param_store.h"

namespace tessarine::camsim {

// One HTTP request as the device received it.
struct CgiRequest {
    std::string method;       // "GET", ...
    std::string path;         // decoded path without the query, e.g. "/cgi-bin/admin/getparam.cgi"
    ParamList query;          // decoded query items in order; an item without "=" has an empty value
    std::string target;       // the whole request target, decoded: path, "?" and query as sent
    std::string rawTarget;    // the request target exactly as it arrived
    int status = 0;           // status of the device's answer
    bool authorized = false;  // false: refused with 401 (the device did not act on it)
    std::string user;         // the user that logged in; empty without authentication
};

// One RTSP request as the device received it.
struct RtspRequest {
    std::string method;  // "DESCRIBE", "SETUP", ...
    std::string uri;
    std::string transport;   // Transport header of SETUP, else empty
    int status = 0;          // status of the device's answer
    bool authorized = true;  // false: refused with 401
};

// Keeps the last kCapacity items, so that a device that runs for days does not grow without end.
template <class T>
class EventLog {
  public:
    static constexpr size_t kCapacity = 5000;

    void Add(T item) {
        {
            std::lock_guard lock(mutex_);
            if (items_.size() >= kCapacity)
                items_.erase(items_.begin(), items_.begin() + kCapacity / 10);
            items_.push_back(std::move(item));
        }
        cv_.notify_all();
    }

    std::vector<T> Snapshot() const {
        std::lock_guard lock(mutex_);
        return items_;
    }

    void Clear() {
        std::lock_guard lock(mutex_);
        items_.clear();
    }

    // Waits until `done` holds for the log (checked on every new item), or the time-out passes.
    bool WaitFor(const std::function<bool(const std::vector<T>&)>& done,
                 std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return done(items_); });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<T> items_;
};

}  // namespace tessarine::camsim
