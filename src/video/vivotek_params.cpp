/*
 * Turns host settings into the values the device's CGI parameters take, and checks the replies.
 * The functions keep no state, so they can be called in any order.
 */
#include "video/vivotek_params.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora {

RtspAccessNames RtspAccessNames::Parse(const std::string& parameter) {
    RtspAccessNames names;
    const std::vector<std::string> fields = Utils::Split(parameter, ';');
    if (fields.size() != 3)
        return names;
    auto parseList = [](const std::string& list) {
        std::vector<std::vector<std::string>> entries;
        for (const std::string& entry : Utils::Split(list, ','))
            entries.push_back(Utils::Split(entry, '!'));
        return entries;
    };
    names.httpPaths = parseList(fields[1]);
    names.rtspPaths = parseList(fields[2]);
    return names;
}

// Both indexes are checked, since inputs may list different numbers of names.
std::string RtspAccessNames::At(const std::vector<std::vector<std::string>>& list, uint32_t input,
                                uint32_t index) {
    if (input >= list.size() || index >= list[input].size())
        return {};
    return list[input][index];
}

// Steps of 20: quality 79 gives 4 and 80 gives 5; the cap matters at 100, which would give 6.
uint32_t QuantOf(uint32_t quality) {
    return std::min(quality / 20 + 1, 5u);
}

std::pair<uint32_t, int> QuantAndQValue(uint32_t quality, float maximum, float minimum) {
    const float q = static_cast<float>(quality);
    // With maximum 200 and minimum 10, quality 50 gives v = 110 and qvalue 100. Quality 100 gives
    // 210, cut to 200, so qvalue ends at 10.
    float v = std::trunc(q / (100.0f / maximum) + minimum);
    if (v > maximum)
        v = std::trunc(maximum);
    return {QuantOf(quality), static_cast<int>(maximum + minimum - v)};
}

uint32_t QualityToBitrate(uint32_t quality, uint32_t minimum, uint32_t maximum) {
    // Computed in double so that the product cannot overflow: 64 to 2048 at quality 33 gives
    // 719.22, floored to 719.
    const double value =
        std::floor((static_cast<double>(maximum) - minimum) * quality / 100.0 + minimum + 0.5);
    if (value < minimum)
        return minimum;
    if (value > maximum)
        return maximum;
    return static_cast<uint32_t>(value);
}

const char* NamedResolution(uint32_t width) {
    if (width <= 176)
        return "QCIF";
    if (width <= 352)
        return "CIF";
    if (width <= 704)
        return "4CIF";
    if (width <= 720)
        return "D1";
    return "";
}

bool CheckReply(const std::vector<char>& body) {
    if (body.empty())
        return false;
    // The body need not be NUL-terminated; one that starts with NUL counts as empty.
    const std::string_view text(body.data(), strnlen(body.data(), body.size()));
    return !text.empty() && text.find("ERR_INVALID") == std::string_view::npos;
}

}  // namespace velmora
