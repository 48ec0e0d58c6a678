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
        m_firstPacket = false;
        m_lastSequenceNumber = sequenceNumber;
        return follows;
    }
    // The next packet passes whatever its number.
    void Restart() {
        m_firstPacket = true;
        m_lastSequenceNumber = 0;
    }

  private:
    uint16_t m_lastSequenceNumber = 0;
    bool m_firstPacket = true;
};

}  // namespace velmora
