#pragma once

// The demo command's options and their parser.

#include <cstdint>
#include <string>
#include <vector>

#include "option_table.h"

namespace tessarine::tool {

struct DemoOptions {
    std::string outputDirectory = "tessarine-demo";
    uint32_t durationMs = 5000;
    bool mjpeg = true;   // record the MJPEG stream beside the H.264 one
    bool audio = true;   // record the camera's audio with the H.264 stream
    std::string camsim;  // empty: the usual places
    std::string library;
    bool status = true;
    unsigned logLevel = 2;
};

ParseOutcome ParseDemoArguments(const std::vector<std::string>& args, DemoOptions& options);
std::string DemoHelp();

}  // namespace tessarine::tool
