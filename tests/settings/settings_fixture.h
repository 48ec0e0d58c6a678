#pragma once

// A host directory of the test's own (TESSARINE_HOST_DIR) with a settings file written by the test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tessarine::test {

class HostDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessarine-settings-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        setenv("TESSARINE_HOST_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TESSARINE_HOST_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // Writes the file the readers look for.
    void WriteSettings(const std::string& xml) { WriteFile("Tessarine.xml", xml); }
    void WriteFile(const std::string& name, const std::string& text) {
        std::ofstream(dir_ + "/" + name, std::ios::binary | std::ios::trunc) << text;
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

}  // namespace tessarine::test
