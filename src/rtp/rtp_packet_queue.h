#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "rtp/rtp_packet.h"

namespace velmora {

// One received packet with the address it came from.
struct RTP_QUEUE_ENTRY {
    sockaddr_in source{};
    CRTPPacket packet;
};
using RTPQueueEntryPtr = std::unique_ptr<RTP_QUEUE_ENTRY>;

// A first-in first-out queue of entries in a ring that grows up to its bound and then gives up
// its oldest entry for each new one. Not locked: the owner guards it.
class CRTPPacketQueue {
  public:
    explicit CRTPPacketQueue(size_t bound) : m_bound(bound > 0 ? bound : 1) {}

    bool Empty() const { return m_count == 0; }
    size_t Size() const { return m_count; }
    size_t Bound() const { return m_bound; }
    // Appends the entry; at the bound the oldest entry is taken out and returned, else null.
    RTPQueueEntryPtr Push(RTPQueueEntryPtr entry);
    // The oldest entry, or null when empty.
    RTPQueueEntryPtr Pop();
    // Exchanges contents (and storage) with another queue of the same bound.
    void Swap(CRTPPacketQueue& other);

  private:
    void Grow();

    std::vector<RTPQueueEntryPtr> m_slots;
    size_t m_head = 0;
    size_t m_count = 0;
    size_t m_bound;
};

}  // namespace velmora
