#pragma once

// Exit codes of the tessarine tool. Scripts rely on them: never renumber.

namespace tessarine::tool {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,       // anything not covered below
    kExitUsage = 2,         // bad command line, parameter file or password source
    kExitLibrary = 3,       // the driver library cannot be loaded or refused to open the device
    kExitUnreachable = 4,   // the device's address does not resolve or its HTTP port does not answer
    kExitLoginFailed = 5,   // the device refused the user name or password
    kExitOutput = 6,        // an output file cannot be created or written
    kExitNoVideo = 7,       // no input delivered a frame
    kExitInterrupted = 130  // Ctrl-C before recording began, or a second one while it stops
};

}  // namespace tessarine::tool
