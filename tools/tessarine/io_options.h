#pragma once

// The io command's options and their parser.

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"

namespace tessarine::tool {

// An output to set: index and state (1 inactive, 2 active).
struct OutputSetting {
    uint32_t output = 0;
    uint32_t state = 1;
};

struct IoOptions {
    DeviceOptions device;
    uint32_t digitalInputs = 1;
    uint32_t digitalOutputs = 1;
    std::vector<OutputSetting> settings;  // in the order given
    bool watch = false;                   // --watch, or no --set given
    uint32_t durationMs = 0;              // watching: 0 until Ctrl-C
    uint32_t holdMs = 2000;               // setting only: how long the driver runs after the last set
};

ParseOutcome ParseIoArguments(const std::vector<std::string>& args, IoOptions& options);
std::string IoHelp();

}  // namespace tessarine::tool
