// Device text on its way to the terminal and into JSON: what a hostile name turns into.

#include "device_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tessarine::tool {
namespace {

struct TextCase {
    const char* name;
    std::string device;
    std::string terminal;
    std::string json;  // without the quotes
};

const TextCase kCases[] = {
    {"PlainAscii", "IP8161 rev. A", "IP8161 rev. A", "IP8161 rev. A"},
    {"Utf8Kept", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7",
     "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7"},
    {"TitleAndClearScreen", "A\x1B]0;owned\x07\x1B[2JB", "A\\x1b]0;owned\\x07\\x1b[2JB",
     "A\\u001b]0;owned\\u0007\\u001b[2JB"},
    {"LineBreaksAndDel", "a\r\nb\x7F", "a\\x0d\\x0ab\\x7f", "a\\r\\nb\\u007f"},
    {"TabIsABlank", "a\tb", "a b", "a\\tb"},
    {"EncodedC1Controls",
     "a\xC2\x9B"
     "2Jb\xC2\x85",
     "a\\u009b2Jb\\u0085", "a\\u009b2Jb\\u0085"},
    {"RawC1AndStrayBytes", "a\x9B\xFF\x80z", "a\\x9b\\xff\\x80z", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
    {"OverlongAndSurrogate", "\xC0\xAF\xED\xA0\x80", "\\xc0\\xaf\\xed\\xa0\\x80",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"CutSequenceAtTheEnd", "ab\xE2\x82", "ab\\xe2\\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"AboveU10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"QuoteAndBackslash", "a\"b\\c", "a\"b\\c", "a\\\"b\\\\c"},
    {"Empty", "", "", ""},
};

TEST(DeviceText, EachHostileTextForTheTerminalAndForJson) {
    for (const TextCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string terminal = TerminalText(c.device);
        EXPECT_EQ(terminal, c.terminal);
        EXPECT_EQ(TerminalText(terminal), terminal) << "escaping twice changes nothing";
        EXPECT_EQ(JsonString(c.device), "\"" + c.json + "\"");
    }
}

TEST(DeviceText, ALongTextIsShortenedWithItsLengthAtACharacterBoundary) {
    EXPECT_EQ(ShortenedTerminalText(std::string(255, 'n'), 255), std::string(255, 'n'));
    const std::string shortened = ShortenedTerminalText(std::string(1000, 'n'), 255);
    EXPECT_EQ(shortened, std::string(239, 'n') + "... (1000 bytes)");

    // 'x' then two-byte characters: the cut at 239 bytes falls inside one and steps back before it.
    std::string accents = "x";
    for (int i = 0; i < 200; ++i)
        accents += "\xC3\xA9";
    std::string kept = "x";
    for (int i = 0; i < 119; ++i)
        kept += "\xC3\xA9";
    EXPECT_EQ(ShortenedTerminalText(accents, 255), kept + "... (401 bytes)");
}

}  // namespace
}  // namespace tessarine::tool
