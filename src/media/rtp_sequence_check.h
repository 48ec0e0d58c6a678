#pragma once

#include <cstdint>

namespace velmora {

// Continuity of one RTP stream's sequence numbers, as every depacketizer judges it: the first
// packet passes, later ones only when they follow the previous number by one (modulo 65536).
// No reordering window: any other number counts as a gap.
class CRTPSequenceCheck {
  public:
    // Remembers `sequenceNumber` and says whether it followed the last one.
    bool Follows(uint16_t sequenceNumber) {
        bool follows = m_firstPacket || sequenceNumber == static_cast<uint16_t>(m_lastSequenceNumber + 1);
        CountLost(sequenceNumber);
        m_firstPacket = false;
        m_lastSequenceNumber = sequenceNumber;
        return follows;
    }
    // The numbers between the last packet and `sequenceNumber` (0 when it follows, 65535 for a
    // repeat); 0 before the first packet.
    uint16_t Skipped(uint16_t sequenceNumber) const {
        return m_firstPacket ? 0 : static_cast<uint16_t>(sequenceNumber - m_lastSequenceNumber - 1);
    }
    // Packets that never came, counted against the highest number seen: a step forward counts
    // the numbers it skips; a packet a little behind (reordered or repeated) counts none, and
    // a long jump either way (the sender started over) none either. Kept across Restart.
    uint32_t Lost() const { return m_lost; }
    // The next packet passes whatever its number.
    void Restart() {
        m_firstPacket = true;
        m_lastSequenceNumber = 0;
    }

  private:
    // The limits RFC 3550 (appendix A.1) suggests for a sender that restarted.
    static constexpr uint16_t kMaxDropout = 3000;
    static constexpr uint16_t kMaxMisorder = 100;

    void CountLost(uint16_t sequenceNumber) {
        const uint16_t ahead = static_cast<uint16_t>(sequenceNumber - m_highest);
        if (m_firstPacket || (ahead > kMaxDropout && ahead <= 0xFFFF - kMaxMisorder)) {
            m_highest = sequenceNumber;
        } else if (ahead != 0 && ahead <= kMaxDropout) {
            m_lost += ahead - 1u;
            m_highest = sequenceNumber;
        }
    }

    uint16_t m_lastSequenceNumber = 0;
    uint16_t m_highest = 0;
    uint32_t m_lost = 0;
    bool m_firstPacket = true;
};

}  // namespace velmora
