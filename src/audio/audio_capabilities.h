#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// "Count=%u; IsStereo=%u": how many audio channels a device has in one direction.
class CAudioCapabilities {
  public:
    virtual ~CAudioCapabilities() = default;

    // True when both numbers were read; otherwise count 0 and not stereo.
    bool Parse(const char* text);
    std::string Format() const;

    uint32_t count = 0;
    bool stereo = false;
};

}  // namespace velmora
