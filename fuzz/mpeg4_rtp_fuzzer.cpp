// Packets of any content, order and length through the depacketizer.
#include "media/mpeg4_rtp_media_parser.h"
#include "media_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::FuzzDepacketizer<velmora::CMpeg4RTPMediaParser>(data, size);
}
