/*
 * Keeps the queue as a ring in which m_head is the oldest slot and m_count entries follow it,
 * wrapping at the end; Push makes room by growing or, at the bound, by evicting through Pop.
 */
#include "rtp/rtp_packet_queue.h"

#include <algorithm>
#include <utility>

namespace velmora {

namespace {
constexpr size_t kFirstCapacity = 64;
}  // namespace

RTPQueueEntryPtr CRTPPacketQueue::Push(RTPQueueEntryPtr entry) {
    RTPQueueEntryPtr dropped;
    if (m_count == m_slots.size()) {
        if (m_slots.size() < m_bound)
            Grow();
        else
            dropped = Pop();
    }
    // A slot is free by now. With 64 slots, head 60 and 10 entries, the new one lands in slot 70 %
    // 64 = 6.
    m_slots[(m_head + m_count) % m_slots.size()] = std::move(entry);
    ++m_count;
    return dropped;
}

RTPQueueEntryPtr CRTPPacketQueue::Pop() {
    if (m_count == 0)
        return nullptr;
    RTPQueueEntryPtr entry = std::move(m_slots[m_head]);
    m_head = (m_head + 1) % m_slots.size();
    --m_count;
    return entry;
}

void CRTPPacketQueue::Swap(CRTPPacketQueue& other) {
    m_slots.swap(other.m_slots);
    std::swap(m_head, other.m_head);
    std::swap(m_count, other.m_count);
    std::swap(m_bound, other.m_bound);
}

// Storage grows by doubling while traffic needs it, so a quiet port keeps a small ring.
void CRTPPacketQueue::Grow() {
    // A bound of 100 gives capacities of 64, then 100.
    const size_t capacity = std::min(std::max(kFirstCapacity, m_slots.size() * 2), m_bound);
    std::vector<RTPQueueEntryPtr> slots(capacity);
    // Unrolls the ring so the oldest entry lands in slot 0, matching the head reset below.
    for (size_t i = 0; i < m_count; ++i)
        slots[i] = std::move(m_slots[(m_head + i) % m_slots.size()]);
    m_slots.swap(slots);
    m_head = 0;
}

}  // namespace velmora
