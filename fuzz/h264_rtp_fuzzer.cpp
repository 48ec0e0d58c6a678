// Packets of any content, order and length through the depacketizer.
#include "media/h264_rtp_media_parser.h"
#include "media_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::FuzzDepacketizer<velmora::CH264RTPMediaParser>(data, size);
}
