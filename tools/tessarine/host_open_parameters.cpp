/*
 * Presents the numbered parameters, which may have gaps, as a list without gaps up to the highest
 * sequential number.
 */
#include "host_open_parameters.h"

namespace tessarine::tool {

namespace {

constexpr const char* kNotSet = "(none)";

}  // namespace

uint32_t HostOpenParameters::GetParameterCount() {
    uint32_t count = 0;
    // Relies on All() running in ascending order: 1, 3 and 101 give 3.
    for (const auto& [number, value] : parameters.All())
        if (number <= kLastSequentialParameter)
            count = number;
    return count;
}

const char* HostOpenParameters::GetParameter(uint32_t index) {
    if (index == 0)
        return nullptr;
    if (const std::string* value = parameters.Find(index))
        return value->c_str();
    // With only 1 and 3 set, 2 reads as "(none)" and 4 as null.
    if (index <= GetParameterCount())
        return kNotSet;
    return nullptr;
}

}  // namespace tessarine::tool
