#pragma once

// The query command: the driver's capability query of one device, printed for a person or as JSON.

#include <string>
#include <vector>

#include "console.h"
#include "device_query.h"
#include "query_options.h"

namespace tessarine::tool {

// The exit code of a query that did not succeed.
int QueryExitCode(const QueryAnswer& answer);

// Runs the check of the device (unless disabled) and the query with the password already
// obtained; the caller has set up the host directory. 0 with `answer` filled, else an exit code
// with the reason in `failure`.
int Discover(const DeviceOptions& device, const std::string& password, const hostkit::DriverLibrary& library,
             Console& console, QueryAnswer& answer, std::string& failure);

int RunQueryCommand(const std::vector<std::string>& args);

}  // namespace tessarine::tool
