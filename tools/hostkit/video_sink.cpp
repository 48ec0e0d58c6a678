/*
 * Counts lost-signal reports from the driver under a mutex and lets a host wait until the count
 * reaches a number.
 */
#include "hostkit/video_sink.h"

namespace tessarine::hostkit {

size_t CVideoSink::SignalLostCount() const {
    std::lock_guard lock(m_mutex);
    return m_signalLost;
}

bool CVideoSink::WaitForSignalLost(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // At least, not equal: several reports may arrive before the waiter wakes.
    return m_changed.wait_for(lock, timeout, [&] { return m_signalLost >= count; });
}

void CVideoSink::VideoSignalLost() {
    {
        std::lock_guard lock(m_mutex);
        ++m_signalLost;
    }
    m_changed.notify_all();
}

void CVideoSink::ResetSignalLost() {
    std::lock_guard lock(m_mutex);
    // Nobody is notified, since a lower count cannot end a wait.
    m_signalLost = 0;
}

}  // namespace tessarine::hostkit
