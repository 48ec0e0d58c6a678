#pragma once

// The module utilities: the product version of a host module and the host executable's directory.

#include <compare>
#include <cstdint>
#include <string>

namespace velmora::Utils {

// A module version; versions compare part by part, the first differing part decides.
struct ModuleVersion {
    uint16_t majorPart = 0;
    uint16_t minorPart = 0;
    uint16_t buildPart = 0;
    uint16_t revisionPart = 0;

    friend constexpr auto operator<=>(const ModuleVersion&, const ModuleVersion&) = default;
};

// Reads the version the host states for its module `moduleName` (the text file
// "<host directory><moduleName>.version" holding "major.minor.build.revision"). On failure the first two
// parts are set to 0 and false is returned.
bool ReadProductVersion(const std::string& moduleName, ModuleVersion& version);

// The host directory, ending in '/': the directory of the host executable, or the directory named by
// the environment variable TESSARINE_HOST_DIR when it is set.
std::string GetExecutableDirectory();

}  // namespace velmora::Utils
