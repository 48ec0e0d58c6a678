// Packets of any content, order and length through the depacketizer.
#include "media/h264_rtp_media_parser.h"
#include "media_fuzz_support.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Driver driver;
    fuzz::Client client;
    velmora::CH264RTPMediaParser parser(&driver, "fuzz");
    parser.SetClient(&client);
    if (size >= 4) {  // the channel's resolution, and codec data from the first bytes
        client.width = data[0] * 16u;
        client.height = data[1] * 16u;
        size_t n = std::min<size_t>(data[2], size - 4);
        std::vector<uint8_t> codecData(data + 4, data + 4 + n);
        parser.SetCodecData(codecData, codecData, codecData);
        data += 4 + n;
        size -= 4 + n;
    }
    fuzz::FeedPackets(parser, data, size);
    return 0;
}
