#include <cstddef>
#include <cstdint>
#include <string>

#include "rtsp/rtsp_response_parser.h"

// The first byte picks the request method; the rest is the reply text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    velmora::CRTSPResponseParser parser;
    const uint32_t method = 1 + data[0] % 5;
    parser.Parse(method, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    // A second reply on the same state, as the client does.
    parser.Parse(velmora::kRtspDescribe, std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
