#pragma once

// Process and host facilities: processor count, the host directory, the debugger output and the
// version of a host module.

#include <cstdint>
#include <string>

namespace velmora::platform {

// Name of the environment variable that points the driver at a host directory other than the
// executable's own.
inline constexpr const char* kHostDirEnvironment = "TESSARINE_HOST_DIR";

// Number of processors online; at least 1.
unsigned GetProcessorCount();

// Full path of the process's executable (at most 511 characters); empty when it cannot be read.
std::string GetExecutablePath();

// `path` up to and including its last '/'; the whole path when it has none.
std::string DirectoryOfPath(const std::string& path);

// The host directory, ending in '/': the value of TESSARINE_HOST_DIR when set and not empty,
// otherwise the directory of the executable.
std::string GetExecutableDirectory();

// Name of the environment variable that turns the debugger output on: set to anything but "" or "0",
// trace records go to standard error. A library keeps off its host's standard error otherwise.
inline constexpr const char* kTraceEnvironment = "TESSARINE_TRACE";

// Whether the debugger output is on; TESSARINE_TRACE is read on the first call only.
bool DebugOutputEnabled();

// When the debugger output is on, writes one trace record to standard error in a single write,
// ending it with a line feed unless it ends with one already; otherwise does nothing.
void OutputDebugString(const char* text);

// Reads the version a host states for its module `moduleName`: the file "<host
// directory><moduleName>.version" holding "major.minor.build.revision" (decimal, each at most 65535,
// surrounding white space allowed). False when the file is missing or malformed.
bool ReadModuleVersionFile(const std::string& moduleName, uint16_t parts[4]);

// Parses "major.minor.build.revision" as above.
bool ParseModuleVersion(const std::string& text, uint16_t parts[4]);

}  // namespace velmora::platform
