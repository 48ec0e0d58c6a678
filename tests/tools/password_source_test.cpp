/*
 * Checks how a password is read from a file, taken from the environment or left empty, and how the
 * simulator's ready line is turned into ports and a model. The password tests share a fixture that
 * gives each of them a directory of its own and starts with the environment variable unset. That
 * variable belongs to the whole process, so it is cleared again afterwards to keep one test from
 * feeding the next.
 */
#include "password_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "demo_command.h"

namespace tessarine::tool {
namespace {

namespace fs = std::filesystem;

class PasswordFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name make the directory distinct, so test processes running
        // side by side do not overwrite each other's files.
        dir_ = fs::temp_directory_path() / ("tessarine-password-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        unsetenv(kPasswordEnvironment);
    }
    void TearDown() override {
        fs::remove_all(dir_);
        unsetenv(kPasswordEnvironment);
    }
    // Each call replaces the same file, so a test has only its latest text on disk. The temporary
    // stream is closed at the end of its statement, before the mode is set. The explicit chmod
    // makes the mode exact whatever the umask is.
    std::string Write(const std::string& text, mode_t mode = 0600) {
        const fs::path path = dir_ / "password";
        std::ofstream(path, std::ios::binary) << text;
        chmod(path.c_str(), mode);
        return path.string();
    }
    fs::path dir_;
};

// Only the first line counts, and either LF or CR LF is removed from its end. Blanks belong to the
// password. An empty file is a success with an empty password, not an error.
TEST_F(PasswordFile, TheFirstLineWithoutItsLineEnd) {
    struct Case {
        const char* text;
        const char* password;
    };
    for (const Case& c : {Case{"s3cret\n", "s3cret"}, Case{"s3cret\r\nsecond line\n", "s3cret"},
                          Case{"no line end", "no line end"}, Case{"", ""}, Case{"\n", ""},
                          Case{"  blanks kept  \n", "  blanks kept  "}}) {
        std::string password, error, warning;
        ASSERT_TRUE(ReadPasswordFile(Write(c.text), password, error, warning)) << error;
        EXPECT_EQ(password, c.password);
        EXPECT_EQ(warning, "");
    }
}

// Mode 0644 lets group and others read the file. That does not make the call fail: the password is
// still read, and only the warning is set.
TEST_F(PasswordFile, AFileOthersCanReadGetsAWarning) {
    std::string password, error, warning;
    ASSERT_TRUE(ReadPasswordFile(Write("x\n", 0644), password, error, warning));
    EXPECT_NE(warning.find("readable by other users"), std::string::npos) << warning;
}

TEST_F(PasswordFile, MissingFolderOrOverlongFails) {
    std::string password, error, warning;
    EXPECT_FALSE(ReadPasswordFile((dir_ / "missing").string(), password, error, warning));
    EXPECT_NE(error.find("missing"), std::string::npos);
    EXPECT_FALSE(ReadPasswordFile(dir_.string(), password, error, warning));
    EXPECT_FALSE(ReadPasswordFile(Write(std::string(2000, 'p')), password, error, warning));
    EXPECT_EQ(password, "");
}

// The explicit choice of no password wins over a file, and a file wins over the environment. The
// variable is still set after the file was used, and is removed only by the call that takes its
// value.
TEST_F(PasswordFile, SourcesInOrderAndTheEnvironmentVariableIsConsumed) {
    const std::string file = Write("from file\n");
    setenv(kPasswordEnvironment, "from environment", 1);
    std::string password, error, warning;

    PasswordOptions none;
    none.none = true;
    none.file = file;
    ASSERT_TRUE(ObtainPassword(none, "", password, error, warning));
    EXPECT_EQ(password, "");

    PasswordOptions fromFile;
    fromFile.file = file;
    ASSERT_TRUE(ObtainPassword(fromFile, "", password, error, warning));
    EXPECT_EQ(password, "from file");
    EXPECT_NE(std::getenv(kPasswordEnvironment), nullptr);

    ASSERT_TRUE(ObtainPassword(PasswordOptions{}, "", password, error, warning));
    EXPECT_EQ(password, "from environment");
    EXPECT_EQ(std::getenv(kPasswordEnvironment), nullptr) << "child processes must not inherit it";
}

// Refused are a line of another form, one with port 0 and one that lacks the rtsp address.
TEST(CamsimReadyLine, GivesPortsAndModel) {
    CamsimEndpoints endpoints;
    ASSERT_TRUE(ParseCamsimReadyLine(
        "camsim ready profile=camera model=IP8161 http=127.0.0.1:40001 rtsp=127.0.0.1:40002 user=root",
        endpoints));
    EXPECT_EQ(endpoints.model, "IP8161");
    EXPECT_EQ(endpoints.httpPort, 40001);
    EXPECT_EQ(endpoints.rtspPort, 40002);
    EXPECT_FALSE(ParseCamsimReadyLine("camsim: cannot bind", endpoints));
    EXPECT_FALSE(ParseCamsimReadyLine("camsim ready http=127.0.0.1:0 rtsp=127.0.0.1:1", endpoints));
    EXPECT_FALSE(ParseCamsimReadyLine("camsim ready http=127.0.0.1:80", endpoints));
}

}  // namespace
}  // namespace tessarine::tool
