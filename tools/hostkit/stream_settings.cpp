/*
 * Supplies the defaults of the stream settings and derives a size class where the host set none.
 */
#include "hostkit/stream_settings.h"

namespace tessarine::hostkit {

uint32_t SizeClassOf(uint32_t width, uint32_t height) {
    if (width < 200)
        return 1;
    if (width < 400)
        return 2;
    // Height matters only here: 704x240 gives 3 because 704 exceeds 480, while 704x480 gives 4.
    if (width < 1024 && width > 2 * height)
        return 3;
    return 4;
}

uint32_t CVideoFormat::GetSizeClass() {
    return sizeClass ? *sizeClass : SizeClassOf(pictureSize.width, pictureSize.height);
}

CStreamSettings::CStreamSettings(uint32_t width, uint32_t height, uint32_t frameInterval, uint32_t quality) {
    format.pictureSize = CPictureSize(width, height);
    rate.frameInterval = frameInterval;
    rate.quality = quality;
}

}  // namespace tessarine::hostkit
