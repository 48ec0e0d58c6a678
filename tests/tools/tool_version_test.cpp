#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tessarine/version.h"
#include "tool_runner.h"

namespace {

using tessarine::tool::test::RunTool;
using tessarine::tool::test::TestFolder;

TEST(ToolVersion, NamesTheToolsVersionAndTheLoadedLibrarysFromItsFileOrItsSoname) {
    TestFolder folder;
    const std::filesystem::path copy = folder.Path() / "driver.so";
    std::filesystem::copy_file(TESSARINE_LIBRARY_PATH, copy);
    // A file named after the SONAME tells only the major version: the SONAME is shown instead.
    const std::filesystem::path sonameCopy = folder.Path() / TESSARINE_SONAME;
    std::filesystem::copy_file(TESSARINE_LIBRARY_PATH, sonameCopy);
    const std::string tool = std::string("tessarine ") + TESSARINE_VERSION + "\n";
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
    } cases[] = {
        {{"--version"},
         0,
         tool + "libtessarine " + TESSARINE_VERSION + " (" +
             std::filesystem::canonical(TESSARINE_LIBRARY_PATH).string() + ")\n"},
        {{"--version", "--library", copy.string()},
         0,
         tool + "libtessarine SONAME " TESSARINE_SONAME " (" + copy.string() + ")\n"},
        {{"--version", "--library", sonameCopy.string()},
         0,
         tool + "libtessarine SONAME " TESSARINE_SONAME " (" + sonameCopy.string() + ")\n"},
        {{"--version", "--library", (folder.Path() / "missing.so").string()}, 3, tool},
        {{"--version", "extra"}, 2, ""},
    };
    for (const Case& c : cases) {
        const auto run = RunTool(c.args);
        EXPECT_EQ(run.code, c.code) << c.args.back() << "\n" << run.err;
        EXPECT_EQ(run.out, c.out) << c.args.back();
    }
}

}  // namespace
