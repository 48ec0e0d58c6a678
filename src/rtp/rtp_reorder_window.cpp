/*
 * Sorts each packet by its signed distance from the next expected number: zero is released at
 * once, ahead is held, behind is dropped or counted towards a restart. Whatever goes to out.ready
 * passes through Release, which advances m_expected and the m_released bits together. Time enters
 * only through nowMs, so without new packets held ones leave only when the caller calls Expire.
 */
#include "rtp/rtp_reorder_window.h"

#include <algorithm>

namespace velmora {

CRTPReorderWindow::CRTPReorderWindow(size_t maxHeld, uint32_t maxHoldMs)
    : m_maxHeld(maxHeld), m_maxHoldMs(maxHoldMs) {
    m_held.reserve(maxHeld + 1);
}

void CRTPReorderWindow::Push(RTPQueueEntryPtr entry, uint64_t nowMs, OUTPUT& out) {
    const uint16_t sequence = entry->packet.GetSequenceNumber();
    if (!m_started || entry->packet.GetSSRC() != m_ssrc) {
        Restart(std::move(entry), out);
        return;
    }
    // The signed 16-bit difference survives the wrap: expected 65534 and number 1 give 3.
    const int distance = Distance(sequence);
    if (distance > kRestartJump || distance < -kRestartJump) {
        Restart(std::move(entry), out);
        return;
    }
    if (distance == 0) {
        Release(std::move(entry), out);
        ReleaseFollowing(out);
        return;
    }
    if (distance < 0) {
        const int back = -distance - 1;
        // With 100 expected, number 97 gives distance -3 and back 2, so bit 2 tells whether it was
        // released. More than 64 numbers back there is no record, and the packet counts as late.
        const uint64_t bit = back < 64 ? uint64_t{1} << back : 0;
        if (m_released & bit) {
            out.dropped.push_back(std::move(entry));
            return;
        }
        // Its gap was declared and its frame given up already; passed on, it would only break
        // the frame being built now. A run of such packets means the sender went back.
        m_lateRun = m_lateRun > 0 && sequence == m_lateNext ? m_lateRun + 1 : 1;
        m_lateNext = static_cast<uint16_t>(sequence + 1);
        if (m_lateRun >= kRestartRun) {
            Restart(std::move(entry), out);
            return;
        }
        out.dropped.push_back(std::move(entry));
        return;
    }
    m_lateRun = 0;
    const auto place = std::lower_bound(m_held.begin(), m_held.end(), distance, [&](const auto& held, int d) {
        return Distance(held->packet.GetSequenceNumber()) < d;
    });
    if (place != m_held.end() && (*place)->packet.GetSequenceNumber() == sequence) {
        out.dropped.push_back(std::move(entry));
        return;
    }
    // Set only when the window was empty, so later packets do not prolong the first one's wait.
    if (m_held.empty())
        m_deadline = nowMs + m_maxHoldMs;
    m_held.insert(place, std::move(entry));
    if (m_held.size() > m_maxHeld)
        ReleaseAll(out);
}

void CRTPReorderWindow::Expire(uint64_t nowMs, OUTPUT& out) {
    if (!m_held.empty() && nowMs >= m_deadline)
        ReleaseAll(out);
}

int64_t CRTPReorderWindow::TimeToDeadline(uint64_t nowMs) const {
    if (m_held.empty())
        return -1;
    return m_deadline > nowMs ? static_cast<int64_t>(m_deadline - nowMs) : 0;
}

void CRTPReorderWindow::Clear(OUTPUT& out) {
    for (auto& entry : m_held)
        out.dropped.push_back(std::move(entry));
    m_held.clear();
    m_started = false;
    m_released = 0;
}

void CRTPReorderWindow::Restart(RTPQueueEntryPtr entry, OUTPUT& out) {
    // Held packets are numbered against the old m_expected, so they must go out before it changes.
    ReleaseAll(out);
    m_started = true;
    m_ssrc = entry->packet.GetSSRC();
    m_expected = entry->packet.GetSequenceNumber();
    m_released = 0;
    m_lateRun = 0;
    Release(std::move(entry), out);
}

void CRTPReorderWindow::Release(RTPQueueEntryPtr entry, OUTPUT& out) {
    // Numbers skipped on the way are gaps: their bits stay clear.
    const uint16_t sequence = entry->packet.GetSequenceNumber();
    // Expected 65534 and number 1 give step 4: bit 0 stands for number 1, while bits 1 to 3 stay
    // clear for the skipped 0, 65535 and 65534. Shifting a 64-bit value by 64 or more is
    // undefined, hence the separate case.
    const unsigned step = static_cast<uint16_t>(sequence - m_expected) + 1u;
    m_released = step >= 64 ? 0 : m_released << step;
    m_released |= 1;
    m_expected = static_cast<uint16_t>(sequence + 1);
    out.ready.push_back(std::move(entry));
}

void CRTPReorderWindow::ReleaseFollowing(OUTPUT& out) {
    size_t taken = 0;
    // Release moves m_expected on, so the loop ends at the next gap.
    while (taken < m_held.size() && m_held[taken]->packet.GetSequenceNumber() == m_expected)
        Release(std::move(m_held[taken++]), out);
    m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(taken));
}

void CRTPReorderWindow::ReleaseAll(OUTPUT& out) {
    for (auto& entry : m_held)
        Release(std::move(entry), out);
    m_held.clear();
}

}  // namespace velmora
