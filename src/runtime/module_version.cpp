/*
 * Forwards to the platform layer and turns the four numbers read there into a comparable
 * ModuleVersion.
 */
#include "runtime/module_version.h"

#include "platform/system.h"

namespace velmora::Utils {

bool ReadProductVersion(const std::string& moduleName, ModuleVersion& version) {
    uint16_t parts[4];
    if (!platform::ReadModuleVersionFile(moduleName, parts)) {
        // The build and revision parts keep what the caller had in them, so the return value has
        // to be checked.
        version.majorPart = 0;
        version.minorPart = 0;
        return false;
    }
    version = ModuleVersion{parts[0], parts[1], parts[2], parts[3]};
    return true;
}

std::string GetExecutableDirectory() {
    return platform::GetExecutableDirectory();
}

}  // namespace velmora::Utils
