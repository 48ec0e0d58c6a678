#pragma once

// The ptz command: opens a device through the driver and moves, zooms, focuses or centres the
// camera of input 0, or lists and changes its presets.

#include <string>
#include <vector>

#include "console.h"
#include "ptz_options.h"
#include "stop_signal.h"

namespace tessarine::tool {

// Runs the action with the password already obtained; the failure (one line) when it is not 0.
int RunPtz(const PtzOptions& options, const std::string& password, Console& console, StopSignal& stop,
           std::string& failure);

// The ptz command from its arguments; returns the exit code.
int RunPtzCommand(const std::vector<std::string>& args);

}  // namespace tessarine::tool
