/*
 * Parses arbitrary bytes as one RTP packet and, if accepted, reads its whole payload and
 * extension, so that wrong bounds show under the sanitizers.
 */
#include <cstddef>
#include <cstdint>

#include "rtp/rtp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::CRTPPacket packet;
    if (packet.Parse(data, size)) {
        // Volatile, so that the compiler cannot drop the reads.
        volatile uint8_t sink = 0;
        for (uint32_t i = 0; i < packet.GetPayloadLength(); ++i)
            sink = sink + packet.GetPayload()[i];
        for (uint8_t b : packet.GetExtensionData())
            sink = sink + b;
        (void)sink;
    }
    return 0;
}
