// The MPEG-4 Visual configuration reader on bytes of any content and length.
#include "media/mp4_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::CMP4Parser reader;
    if (reader.Parse(data, size) && (reader.GetWidth() == 0 || reader.GetWidth() > 32000 ||
                                     reader.GetHeight() == 0 || reader.GetHeight() > 32000))
        __builtin_trap();
    return 0;
}
