// An HTTP picture stream of any content, cut into pieces at the sizes the first bytes give.
#include "media/jpeg_media_parser.h"
#include "media_fuzz_support.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Driver driver;
    fuzz::Client client;
    velmora::CJpegMediaParser parser(&driver);
    parser.SetReceiver(&client);
    size_t piece = size ? data[0] % 64 + 1 : 1;
    for (size_t i = 1; i < size; i += piece)
        parser.ProcessData(data + i, std::min(piece, size - i));
    return 0;
}
