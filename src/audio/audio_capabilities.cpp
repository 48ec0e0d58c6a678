/*
 * Reads and writes a channel count and a stereo flag as one short line of text, in a form that
 * each side can take from the other.
 */
#include "audio/audio_capabilities.h"

#include <cstdio>

namespace velmora {

bool CAudioCapabilities::Parse(const char* text) {
    unsigned parsedCount = 0;
    unsigned parsedStereo = 0;
    if (text && std::sscanf(text, "Count=%u; IsStereo=%u", &parsedCount, &parsedStereo) == 2) {
        count = parsedCount;
        // Only 1 means stereo.
        stereo = parsedStereo == 1;
        return true;
    }
    count = 0;
    stereo = false;
    return false;
}

std::string CAudioCapabilities::Format() const {
    char text[48];
    std::snprintf(text, sizeof text, "Count=%u; IsStereo=%u", count, stereo ? 1u : 0u);
    return text;
}

}  // namespace velmora
