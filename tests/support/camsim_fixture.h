#pragma once

// A fixture against the simulated camera (tools/camsim): the driver library, a fresh host directory,
// a started camera, and a host whose open parameters log into it. Only for tests that link `camsim`.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "camsim/camera.h"
#include "support/driver_library.h"
#include "support/host_dir.h"

namespace tessarine::test {

// Host: takes the library, has `params` (open parameters) and `driver`, which goes before the camera.
template <class Host>
class CamsimFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(library.Loaded()) << library.Error();
        hostDir = UseHostDirectory();
        std::string error;
        ASSERT_TRUE(cam.Start(&error)) << error;
        host.params.connection.user = cam.User();
        host.params.connection.password = cam.Password();
    }
    void TearDown() override {
        host.driver.reset();
        cam.Stop();
        std::filesystem::remove_all(hostDir);
    }

    DriverLibrary library;
    std::string hostDir;
    camsim::Camera cam;
    Host host{library};
};

}  // namespace tessarine::test
