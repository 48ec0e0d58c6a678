#include <cstddef>
#include <cstdint>

#include "rtsp/rtsp_stream_parser.h"

namespace {
struct Sink : velmora::IRTSPStreamParserUser {
    size_t bytes = 0;
    void OnInterleavedPacket(const velmora::CRTPPacket& packet) override {
        bytes += packet.GetPayloadLength();
    }
    void OnInterleavedBye() override { ++bytes; }
};
}  // namespace

// The first byte picks the RTP channel and how the rest is cut into reads.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    Sink sink;
    velmora::CRTSPStreamParser parser(data[0] & 3, &sink);
    const size_t chunk = 1 + data[1];
    for (size_t pos = 2; pos < size; pos += chunk)
        parser.Feed(data + pos, pos + chunk <= size ? chunk : size - pos);
    return 0;
}
