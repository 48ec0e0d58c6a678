#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtp/rtp_packet_queue.h"

namespace velmora {

// Puts late UDP packets back in their place before a gap is declared. Packets ahead of the next
// expected sequence number are held, sorted, up to a number of packets and a time from the moment
// the first of them was held; then they are released in order and the depacketizer sees the gap.
// Duplicates of released numbers are dropped, and so is a packet older than expected whose gap was
// already declared. A new SSRC, a jump of more than 1000 numbers or a run of kRestartRun
// consecutive packets older than expected releases what is held and starts over. Entries are
// moved, never copied. One thread only.
class CRTPReorderWindow {
  public:
    static constexpr size_t kDefaultMaxHeld = 16;
    static constexpr uint32_t kDefaultMaxHoldMs = 30;
    static constexpr int kRestartJump = 1000;
    static constexpr int kRestartRun = 8;

    // What one call lets go: packets for the user in order, and duplicates to recycle.
    struct OUTPUT {
        std::vector<RTPQueueEntryPtr> ready;
        std::vector<RTPQueueEntryPtr> dropped;
    };

    explicit CRTPReorderWindow(size_t maxHeld = kDefaultMaxHeld, uint32_t maxHoldMs = kDefaultMaxHoldMs);

    void Push(RTPQueueEntryPtr entry, uint64_t nowMs, OUTPUT& out);
    // Releases the held packets once their time is up.
    void Expire(uint64_t nowMs, OUTPUT& out);
    // Milliseconds until held packets are released (0 when overdue); -1 when none is held.
    int64_t TimeToDeadline(uint64_t nowMs) const;
    size_t HeldCount() const { return m_held.size(); }
    // Forgets the stream; the held packets go to out.dropped.
    void Clear(OUTPUT& out);

  private:
    void Restart(RTPQueueEntryPtr entry, OUTPUT& out);
    void Release(RTPQueueEntryPtr entry, OUTPUT& out);
    void ReleaseFollowing(OUTPUT& out);
    void ReleaseAll(OUTPUT& out);
    int16_t Distance(uint16_t sequence) const { return static_cast<int16_t>(sequence - m_expected); }

    size_t m_maxHeld;
    uint32_t m_maxHoldMs;
    bool m_started = false;
    uint32_t m_ssrc = 0;
    uint16_t m_expected = 0;
    // Bit i set: number m_expected - 1 - i went on to the user (duplicates of it are dropped).
    uint64_t m_released = 0;
    std::vector<RTPQueueEntryPtr> m_held;  // ahead of m_expected, in sequence order
    uint64_t m_deadline = 0;
    // Consecutive packets that came after their gap was declared, and the number after the last.
    int m_lateRun = 0;
    uint16_t m_lateNext = 0;
};

}  // namespace velmora
