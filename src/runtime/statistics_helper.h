#pragma once

// The running sum of the newest `window` samples.

#include <cstddef>
#include <cstdint>
#include <deque>

template <typename T>
class TStatisticsHelper {
  public:
    explicit TStatisticsHelper(uint32_t window = 1000) : window_(window) {}
    virtual ~TStatisticsHelper() = default;

    void Add(T value) {
        while (window_ <= samples_.size() && !samples_.empty()) {
            sum_ -= static_cast<double>(samples_.front());
            samples_.pop_front();
        }
        sum_ += static_cast<double>(value);
        samples_.push_back(value);
    }

    void Clear() {
        samples_.clear();
        sum_ = 0;
    }

    size_t GetCount() const { return samples_.size(); }
    double GetSum() const { return sum_; }
    uint32_t GetWindow() const { return window_; }

  private:
    std::deque<T> samples_;
    double sum_ = 0;
    uint32_t window_;
};
