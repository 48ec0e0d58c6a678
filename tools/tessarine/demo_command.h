#pragma once

// The demo command: starts the simulated camera (camsim) on loopback as a child process, records
// a few seconds of its H.264 and MJPEG streams through the driver, stops it, and says what it wrote.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::tool {

inline constexpr const char* kCamsimEnvironment = "TESSARINE_CAMSIM";

// What camsim's first line says: "camsim ready profile=... model=... http=127.0.0.1:N rtsp=127.0.0.1:M ...".
struct CamsimEndpoints {
    std::string model;
    uint16_t httpPort = 0;
    uint16_t rtspPort = 0;
};
bool ParseCamsimReadyLine(std::string_view line, CamsimEndpoints& endpoints);

// The camsim program: the path given, $TESSARINE_CAMSIM, beside this tool's folder in the build tree
// (../camsim/camsim), the build tree's own. Empty when none exists.
std::string FindCamsim(const std::string& givenPath);

int RunDemoCommand(const std::vector<std::string>& args);

}  // namespace tessarine::tool
