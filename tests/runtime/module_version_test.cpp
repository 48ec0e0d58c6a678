/*
 * Covers reading a module's version from a text file in the host directory, comparing versions,
 * and deriving AAC support from the result. The fixture redirects the host directory through an
 * environment variable, so each test writes its own version file before the feature object reads
 * it. Failed reads must leave a zero version, which counts as not accepting AAC. The last tests
 * check how the directory is derived from the executable's path.
 */
#include "runtime/module_version.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/system.h"
#include "runtime/rec_engine_features.h"

namespace {

using velmora::CRecEngineSupportedFeatures;
using velmora::Utils::ModuleVersion;
namespace fs = std::filesystem;

TEST(ModuleVersionTest, VersionsCompareMajorMinorBuildRevisionInOrder) {
    struct Case {
        ModuleVersion version;
        bool acceptsAac;
    };
    const Case cases[] = {
        {{7, 4, 3, 99}, false},
        {{7, 4, 4, 0}, true},
        {{7, 4, 4, 1}, true},
        {{7, 5, 0, 0}, true},
        {{8, 0, 0, 0}, true},
        {{7, 3, 9, 9}, false},
        {{6, 65535, 65535, 65535}, false},
        {{0, 0, 0, 0}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CRecEngineSupportedFeatures::AcceptsAAC(c.version), c.acceptsAac)
            << c.version.majorPart << "." << c.version.minorPart << "." << c.version.buildPart << "."
            << c.version.revisionPart;
    EXPECT_LT((ModuleVersion{5, 11, 9, 9}), (ModuleVersion{5, 12, 0, 0}));
    EXPECT_LT((ModuleVersion{6, 2, 0, 0}), (ModuleVersion{6, 3, 0, 0}));
}

// Points the host directory at a fresh temporary directory for one test.
class HostDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs this writable string and not
        // a constant.
        std::string pattern = (fs::temp_directory_path() / "tessarine-hostdir-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // The environment belongs to the whole process, so TearDown has to remove the variable
        // again for the tests that follow.
        setenv(velmora::platform::kHostDirEnvironment, dir_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv(velmora::platform::kHostDirEnvironment);
        fs::remove_all(dir_);
    }
    // Each call replaces the former content, and the temporary stream closes at the end of the
    // statement, so the text is on file before a reader opens it. Binary mode keeps line ends as
    // given.
    void WriteVersion(const std::string& text) {
        std::ofstream(dir_ + "/recengine.dll.version", std::ios::binary) << text;
    }

    std::string dir_;
};

TEST_F(HostDirTest, HostDirectoryComesFromTheEnvironmentWithATrailingSlash) {
    EXPECT_EQ(velmora::Utils::GetExecutableDirectory(), dir_ + "/");
    // A slash that is already there must not be doubled.
    setenv(velmora::platform::kHostDirEnvironment, (dir_ + "/").c_str(), 1);
    EXPECT_EQ(velmora::Utils::GetExecutableDirectory(), dir_ + "/");
}

TEST_F(HostDirTest, VersionFileIsReadAndDecidesAac) {
    WriteVersion("7.4.4.0\n");
    // The constructor reads the version itself, so the file has to be written first.
    CRecEngineSupportedFeatures features;
    EXPECT_TRUE(features.IsVersionRead());
    EXPECT_TRUE(features.AcceptsAAC());
    EXPECT_EQ(features.GetVersion(), (ModuleVersion{7, 4, 4, 0}));

    WriteVersion(" 7.4.3.99 ");
    // A later change of the file is picked up through Detect; the surrounding blanks are
    // tolerated.
    features.Detect();
    EXPECT_FALSE(features.AcceptsAAC());
    EXPECT_EQ(features.GetVersion(), (ModuleVersion{7, 4, 3, 99}));

    ModuleVersion version;
    WriteVersion("65535.0.1.2\r\n");
    EXPECT_TRUE(velmora::Utils::ReadProductVersion("recengine.dll", version));
    EXPECT_EQ(version, (ModuleVersion{65535, 0, 1, 2}));
}

TEST_F(HostDirTest, MissingVersionFileMeansNotRead) {
    CRecEngineSupportedFeatures features;
    EXPECT_FALSE(features.IsVersionRead());
    EXPECT_FALSE(features.AcceptsAAC());
    EXPECT_EQ(features.GetVersion(), (ModuleVersion{0, 0, 0, 0}));

    // Starting with nines shows that a failed read clears the output instead of leaving it
    // untouched.
    ModuleVersion version{9, 9, 9, 9};
    EXPECT_FALSE(velmora::Utils::ReadProductVersion("recengine.dll", version));
    EXPECT_EQ(version.majorPart, 0);
    EXPECT_EQ(version.minorPart, 0);
}

TEST_F(HostDirTest, MalformedVersionFileIsRefused) {
    // Four decimal parts are required, each at most 65535, so 65536 is refused. A single trailing
    // blank is accepted elsewhere, but 200 of them are not, although the version in front is well
    // formed.
    const std::string bad[] = {
        "",
        "\n",
        "7.4.4",
        "7.4.4.0.1",
        "7.a.4.0",
        "7..4.0",
        "65536.0.0.0",
        "7.4.4.0 x",
        "-7.4.4.0",
        "7,4,4,0",
        "v7.4.4.0",
        "7.4.4.0" + std::string(200, ' '),
        "99999999999999999999.0.0.0",
    };
    for (const auto& text : bad) {
        WriteVersion(text);
        ModuleVersion version{9, 9, 9, 9};
        EXPECT_FALSE(velmora::Utils::ReadProductVersion("recengine.dll", version)) << '"' << text << '"';
        EXPECT_EQ(version.majorPart, 0) << text;
        EXPECT_EQ(version.minorPart, 0) << text;
        CRecEngineSupportedFeatures features;
        EXPECT_FALSE(features.IsVersionRead()) << text;
        EXPECT_FALSE(features.AcceptsAAC()) << text;
    }
}

TEST(ExecutableDirectoryTest, IsTheDirectoryOfTheRunningExecutable) {
    unsetenv(velmora::platform::kHostDirEnvironment);
    const std::string path = velmora::platform::GetExecutablePath();
    const std::string dir = velmora::Utils::GetExecutableDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(path.substr(0, dir.size()), dir);
    // No slash may follow the prefix, so the directory ends at the last slash of the path.
    EXPECT_EQ(path.find('/', dir.size()), std::string::npos);
    EXPECT_TRUE(fs::exists(path));
}

TEST(ExecutableDirectoryTest, PathWithoutSlashIsReturnedWhole) {
    EXPECT_EQ(velmora::platform::DirectoryOfPath("recorder"), "recorder");
    EXPECT_EQ(velmora::platform::DirectoryOfPath("/opt/recorder/bin/host"), "/opt/recorder/bin/");
    EXPECT_EQ(velmora::platform::DirectoryOfPath("/host"), "/");
}

}  // namespace
