#pragma once

#include <string>

namespace tessarine::test {

// A fresh host directory for this test process, set as TESSARINE_HOST_DIR. With a version, it
// holds "recengine.dll.version" stating that host engine version.
std::string UseHostDirectory(const std::string& engineVersion = "");

}  // namespace tessarine::test
