#pragma once

// The io command: opens a device through the driver, starts its digital I/O, prints a line per
// input change and per lost connection, and sets the outputs it was asked to.

#include <string>
#include <vector>

#include "console.h"
#include "io_options.h"
#include "stop_signal.h"

namespace tessarine::tool {

struct IoReport {
    uint64_t changes = 0;         // input changes the driver reported
    uint64_t connectionLost = 0;  // failed reads or switches the driver reported
    int exitCode = 0;
    std::string failure;  // one line when exitCode is not 0
};

// Runs the I/O as the options say, with the password already obtained. Event lines go to `out`,
// the driver's log to the console.
int RunIo(const IoOptions& options, const std::string& password, Console& console, FILE* out,
          StopSignal& stop, IoReport& report);

// The io command from its arguments; returns the exit code.
int RunIoCommand(const std::vector<std::string>& args);

}  // namespace tessarine::tool
