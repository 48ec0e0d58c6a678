/*
 * Runs arbitrary bytes through the SDP parser as text; the result is ignored, so only a crash or
 * sanitizer report fails.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "rtsp/sdp_response_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::CSDPResponseParser parser;
    parser.Parse(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
