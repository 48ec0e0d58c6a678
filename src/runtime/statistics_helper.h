/*
 * Keeps the sum up to date by subtracting each sample that leaves and adding the one that enters,
 * so reading it never walks the queue.
 */
#pragma once

// The running sum of the newest `window` samples.

#include <cstddef>
#include <cstdint>
#include <deque>

template <typename T>
class TStatisticsHelper {
  public:
    explicit TStatisticsHelper(uint32_t window = 1000) : m_window(window) {}
    virtual ~TStatisticsHelper() = default;

    void Add(T value) {
        // Makes room before adding: with window 3 and samples 1, 2, 3, adding 4 removes the 1 and
        // the sum goes from 6 to 9. A window of 0 still holds the newest sample, and the empty
        // check ends the loop there.
        while (m_window <= m_samples.size() && !m_samples.empty()) {
            m_sum -= static_cast<double>(m_samples.front());
            m_samples.pop_front();
        }
        m_sum += static_cast<double>(value);
        m_samples.push_back(value);
    }

    void Clear() {
        m_samples.clear();
        m_sum = 0;
    }

    size_t GetCount() const { return m_samples.size(); }
    double GetSum() const { return m_sum; }
    uint32_t GetWindow() const { return m_window; }

  private:
    std::deque<T> m_samples;
    double m_sum = 0;
    uint32_t m_window;
};
