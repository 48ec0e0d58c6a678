/*
 * Sorts a picture size into one of four classes, by width and, from 400 up to 1023, by shape.
 */
#include "host_stream_settings.h"

namespace tessarine::tool {

uint32_t SizeClassOf(uint32_t width, uint32_t height) {
    if (width < 200)
        return 1;
    if (width < 400)
        return 2;
    // 704x240 lands here, 704x480 does not.
    if (width < 1024 && width > 2 * height)
        return 3;
    return 4;
}

uint32_t HostVideoFormat::GetSizeClass() {
    return SizeClassOf(pictureSize.width, pictureSize.height);
}

}  // namespace tessarine::tool
