#pragma once

// The ptz command's options and their parser: the action and its words.

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"

namespace tessarine::tool {

struct PtzOptions {
    DeviceOptions device;
    std::string action;                  // move, zoom, focus, iris, stop, centre, preset
    std::vector<std::string> arguments;  // the action's words: a direction, a name, X and Y
    uint32_t speed = 8;                  // 1 to 16
    uint32_t durationMs = 1000;          // of a move, zoom, focus or iris change
    uint32_t settleMs = 2000;            // for the queued commands to reach the device
    uint32_t width = 640;                // of the picture that centre's X and Y lie in
    uint32_t height = 480;
};

ParseOutcome ParsePtzArguments(const std::vector<std::string>& args, PtzOptions& options);
std::string PtzHelp();

}  // namespace tessarine::tool
