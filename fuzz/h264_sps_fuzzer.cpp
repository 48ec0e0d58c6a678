// The SPS reader on bytes of any content and length.
#include "media/h264_sps_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::CH264SPSReader reader;
    if (reader.Parse(data, size) && (reader.GetWidth() == 0 || reader.GetHeight() == 0))
        __builtin_trap();
    return 0;
}
