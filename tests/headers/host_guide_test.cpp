// docs/host-guide.md lists the host parameters of tessarine/open_parameters.h: the same names
// under the same numbers, none missing on either side.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "tessarine/open_parameters.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::map<std::string, unsigned> Matches(const std::string& text, const std::regex& pattern) {
    std::map<std::string, unsigned> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator();
         ++it)
        found[(*it)[1]] = static_cast<unsigned>(std::stoul((*it)[2]));
    return found;
}

TEST(HostGuide, ListsEveryHostParameterOfTheHeaderUnderItsNumber) {
    const std::string header = ReadFile(TESSARINE_SOURCE_DIR "/include/tessarine/open_parameters.h");
    const std::string guide = ReadFile(TESSARINE_SOURCE_DIR "/docs/host-guide.md");
    ASSERT_FALSE(header.empty());
    ASSERT_FALSE(guide.empty());
    const auto declared =
        Matches(header, std::regex(R"(inline constexpr uint32_t (k\w+Parameter) = (\d+);)"));
    // Rows "| N | `kName` | meaning |", read the other way round.
    std::map<std::string, unsigned> listed;
    const std::regex row(R"(\n\| (\d+) \| `(k\w+Parameter)` \|)");
    for (auto it = std::sregex_iterator(guide.begin(), guide.end(), row); it != std::sregex_iterator();
         ++it) {
        EXPECT_EQ(listed.count((*it)[2]), 0u) << (*it)[2] << " is listed twice";
        listed[(*it)[2]] = static_cast<unsigned>(std::stoul((*it)[1]));
    }
    EXPECT_EQ(listed, declared);
    // The parse found the list, not a part of it.
    EXPECT_EQ(declared.at("kOptionFlagParameter"), velmora::ipcapture::kOptionFlagParameter);
    EXPECT_EQ(declared.at("kAudioOutputCapabilityParameter"),
              velmora::ipcapture::kAudioOutputCapabilityParameter);
}

}  // namespace
