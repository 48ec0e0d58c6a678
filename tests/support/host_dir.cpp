/*
 * Gives a test an empty directory of its own and points TESSARINE_HOST_DIR at it; process id and
 * counter form the name, so repeated calls get different directories.
 */
#include "support/host_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tessarine::test {

std::string UseHostDirectory(const std::string& engineVersion) {
    namespace fs = std::filesystem;
    static int counter = 0;
    fs::path dir = fs::temp_directory_path() /
                   ("tessarine-host-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    // Clears what an earlier process with the same id left behind.
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (!engineVersion.empty())
        std::ofstream(dir / "recengine.dll.version") << engineVersion << "\n";
    setenv("TESSARINE_HOST_DIR", dir.c_str(), 1);
    return dir.string() + "/";
}

}  // namespace tessarine::test
