#pragma once

// The query command's options and their parser.

#include <string>
#include <vector>

#include "command_line.h"

namespace tessarine::tool {

struct QueryOptions {
    DeviceOptions device;
    bool json = false;
};

ParseOutcome ParseQueryArguments(const std::vector<std::string>& args, QueryOptions& options);
std::string QueryHelp();

}  // namespace tessarine::tool
