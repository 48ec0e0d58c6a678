// The text helpers around CGI replies, on tables of cases.

#include "web/utils.h"
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <climits>
#include <string>
#include <vector>

namespace velmora::Utils {
namespace {

using Strings = std::vector<std::string>;

TEST(ExtractValue, FindsTheItemWhoseWholeNameIsTheKey) {
    struct Case {
        const char* text;
        const char* key;
        const char* separator;
        const char* delimiters;
        const char* value;
    };
    // The table keeps pointers into this string, so it has to outlive the cases.
    const std::string reply = "videoin_c0_s0_codectype='h264'\r\nvideoin_c0_s0_resolution='1280x720'\r\n";
    // A name counts when it fills the space between a delimiter, or the start of the text, and the
    // separator. So "resolution" in the error sentence is passed over and the item on the next
    // line found, while the last "a" of "x=a&a" has no separator and gives nothing. An empty key,
    // separator or delimiter set also gives an empty value.
    const Case cases[] = {
        {reply.c_str(), "videoin_c0_s0_resolution", "=", "&\r\n", "'1280x720'"},
        {reply.c_str(), "videoin_c0_s0_codectype", "=", "&\r\n", "'h264'"},
        {reply.c_str(), "c0_s0_codectype", "=", "&\r\n", ""},  // inside a longer name
        {"ba=1&a=2", "a", "=", "&\r\n", "2"},
        {"k=\r\n", "k", "=", "&\r\n", ""},
        {"k=\r\nk=7", "k", "=", "&\r\n", "7"},  // an empty value does not end the search
        {"k=", "k", "=", "&\r\n", ""},
        {"  k \t= v&x=1", "k", "=", "&", " v"},  // blanks around the name, not the value
        {"Unsupported resolution\r\nresolution=1280x720", "resolution", "=", "\r\n", "1280x720"},
        {"a:=b&a=c", "a", ":=", "&", "b"},
        {"a=1", "", "=", "&", ""},
        {"a=1", "a", "", "&", ""},
        {"a=1", "a", "=", "", ""},
        {"", "a", "=", "&", ""},
        {"x=a&a", "a", "=", "&", ""},
        {"a&b=1&b=2", "&b", "=", "&", ""},  // a key holding a delimiter is no name
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtractValue(c.text, c.key, c.separator, c.delimiters), c.value)
            << "text '" << c.text << "' key '" << c.key << "'";
    }
    // Quotes belong to the extracted value; taking them off is a second step.
    EXPECT_EQ(RemoveChars(ExtractValue(reply, "videoin_c0_s0_resolution", "=", "&\r\n"), "'"), "1280x720");
}

TEST(BuildChangedParam, GivesTheItemOnlyWhenTheValueMustChange) {
    // Removing quotes and blanks first leaves "video.maxframe=30" and "video.quant=3", so the
    // comparison sees bare values.
    const std::string reply = RemoveChars("video.maxframe='30'\r\nvideo.quant = '3'\r\n", "' ");
    EXPECT_EQ(BuildChangedParam(reply, "video.maxframe", "=", "\r\n", "30"), "");
    EXPECT_EQ(BuildChangedParam(reply, "video.maxframe", "=", "\r\n", "25"), "video.maxframe=25");
    EXPECT_EQ(BuildChangedParam(reply, "video.maxframe", "=", "\r\n", std::string("25")),
              "video.maxframe=25");
    EXPECT_EQ(BuildChangedParam(reply, "video.quant", "=", "\r\n", "3"), "");
    // An item that the reply lacks counts as changed and is built; an empty or null new value,
    // below, means there is nothing to set.
    EXPECT_EQ(BuildChangedParam(reply, "video.missing", "=", "\r\n", "1"), "video.missing=1");
    EXPECT_EQ(BuildChangedParam(reply, "video.maxframe", "=", "\r\n", ""), "");
    EXPECT_EQ(BuildChangedParam(reply, "video.maxframe", "=", "\r\n", static_cast<const char*>(nullptr)), "");
}

TEST(GetIntValue, ReadsTheLeadingDecimalInteger) {
    // Reading skips a leading blank and stops at the first character that is no digit, so "12fps"
    // gives 12. The value of f is too large for an int and is held at INT_MAX. A missing item
    // gives 0 like "d=" and "x1", so the result can't tell them apart.
    const char* text = "a=42&b=-7&c=12fps&d=&e=x1&f=99999999999&g= 5";
    const std::pair<const char*, int> cases[] = {{"a", 42}, {"b", -7},      {"c", 12}, {"d", 0},
                                                 {"e", 0},  {"f", INT_MAX}, {"g", 5},  {"z", 0}};
    for (const auto& [key, value] : cases)
        EXPECT_EQ(GetIntValue(text, key, "=", "&"), value) << key;
}

TEST(GetListValue, KeepsTheNonEmptyPiecesInOrder) {
    // The doubled and the trailing comma make empty pieces, which are dropped: five pieces become
    // three.
    const char* text = "capability_videoin_resolution=176x144,,352x240,640x480,&empty=&one=x";
    EXPECT_EQ(GetListValue(text, "capability_videoin_resolution", "=", ",", "&"),
              (Strings{"176x144", "352x240", "640x480"}));
    EXPECT_EQ(GetListValue(text, "one", "=", ",", "&"), (Strings{"x"}));
    EXPECT_TRUE(GetListValue(text, "empty", "=", ",", "&").empty());
    EXPECT_TRUE(GetListValue(text, "missing", "=", ",", "&").empty());
    EXPECT_TRUE(GetListValue(text, "one", "=", "", "&").empty());
    // The item separator may be longer than one character and is matched as a whole; "::::" is two
    // of them with an empty piece between.
    EXPECT_EQ(GetListValue("k=a::b::::c", "k", "=", "::", "&"), (Strings{"a", "b", "c"}));
}

TEST(StringHelpers, TrimRemoveReplaceAndCase) {
    EXPECT_EQ(Trim(" \t a b \t"), "a b");
    EXPECT_EQ(Trim(" \t \t"), "");
    EXPECT_EQ(Trim(""), "");
    EXPECT_EQ(Trim("\r\nx\r\n"), "\r\nx\r\n");  // only blanks and tabs
    // The second argument is a set of single characters, not a text to find, unlike the search
    // text of ReplaceAll.
    EXPECT_EQ(RemoveChars("'a' 'b'", "' "), "ab");
    EXPECT_EQ(RemoveChars("abc", ""), "abc");
    EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");  // replaced text is not scanned again
    EXPECT_EQ(ReplaceAll("a-b-c", "-", ""), "abc");
    EXPECT_EQ(ReplaceAll("abab", "ab", "x"), "xx");
    // An empty search text changes nothing.
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(ToLower("MultiCast, PRIMARY 1"), "multicast, primary 1");
    EXPECT_EQ(ToUpper("rtpOverRtsp"), "RTPOVERRTSP");
}

TEST(StringHelpers, SplitAndJoin) {
    // Empty pieces are kept at the start and in the middle, but not at the end: "a,b," gives two
    // pieces and "," gives one empty piece.
    const std::pair<const char*, Strings> cases[] = {
        {"a,,b", {"a", "", "b"}}, {"a,b,", {"a", "b"}}, {",a", {"", "a"}}, {"", {}}, {",", {""}},
        {"abc", {"abc"}},
    };
    for (const auto& [text, pieces] : cases)
        EXPECT_EQ(Split(text, ','), pieces) << text;
    EXPECT_EQ(Join({"h264", "mpeg4", "mjpeg"}), "h264,mpeg4,mjpeg");
    EXPECT_EQ(Join({}), "");
    // Join does not undo Split in all cases: two empty pieces join to ",", which splits into one.
    EXPECT_EQ(Join({"", ""}), ",");
}

TEST(ParseInt, AcceptsOnlyASignAndDigits) {
    const std::pair<const char*, int> good[] = {
        {"-7", -7}, {"+15", 15}, {"0", 0}, {"2147483647", INT_MAX}, {"-2147483648", INT_MIN}};
    for (const auto& [text, expected] : good) {
        // The start value 123 shows that success overwrites the result, while the failing cases
        // below must leave it alone.
        int value = 123;
        EXPECT_TRUE(ParseInt(text, value)) << text;
        EXPECT_EQ(value, expected) << text;
    }
    // The whole text has to be the number, so blanks and trailing characters fail too. 2147483648
    // is INT_MAX + 1 and is refused, where GetIntValue would hold such a value at the limit.
    for (const char* text : {"", "+", "-", "12a", " 1", "1 ", "1.5", "2147483648", "--1", "0x10"}) {
        int value = 123;
        EXPECT_FALSE(ParseInt(text, value)) << text;
        EXPECT_EQ(value, 123) << text;
    }
}

TEST(StringHelpers, FormatHasNoLengthLimit) {
    EXPECT_EQ(Format("%s: %u", "velmora::CIOBase::StartIO", 7u), "velmora::CIOBase::StartIO: 7");
    // A text of 100000 characters shows that the result is not cut to a small fixed buffer.
    const std::string longText(100000, 'x');
    EXPECT_EQ(Format("<%s>", longText.c_str()), "<" + longText + ">");
    EXPECT_EQ(Format("%s", ""), "");
}

TEST(HexToBytes, TakesTwoCharactersPerByte) {
    // A character that is no hex digit counts as 0, so "zz" gives 0x00 and "1g" gives 0x10. With
    // an odd length the last character stands alone as the low half: "abc" ends in 0x0C.
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"42e00a", {0x42, 0xE0, 0x0A}},
        {"ABcd", {0xAB, 0xCD}},
        {"abc", {0xAB, 0x0C}},
        {"zz1g", {0x00, 0x10}},
        {"", {}},
    };
    for (const auto& [hex, bytes] : cases) {
        // Old content shows that the output is replaced, not extended; empty input has to leave it
        // empty.
        std::vector<uint8_t> out = {1, 2, 3};
        HexToBytes(hex, out);
        EXPECT_EQ(out, bytes) << hex;
    }
}

TEST(ResolveHost, GivesTheFirstIPv4AddressInNetworkOrder) {
    // The constants are in host order, one byte per part of the address: 0x0A010203 is 10.1.2.3.
    // An empty name gives 0.
    EXPECT_EQ(ResolveHost("127.0.0.1"), htonl(0x7F000001));
    EXPECT_EQ(ResolveHost("10.1.2.3"), htonl(0x0A010203));
    EXPECT_EQ(ResolveHost("localhost"), htonl(0x7F000001));
    EXPECT_EQ(ResolveHost(""), 0u);
}

TEST(RateToPeriodMs, RoundsTheFramePeriod) {
    // The period is 1000 / rate, rounded to the nearest millisecond: 6 gives 166.7, so 167, and
    // 2000 gives 0.5, so 1. At 3000 it rounds down to 0, which callers must expect. Rate 0 gives 1
    // instead of a division by zero.
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 1},   {1, 1000}, {3, 333},  {6, 167},
                                                   {25, 40}, {30, 33},  {2000, 1}, {3000, 0}};
    for (const auto& [rate, period] : cases)
        EXPECT_EQ(RateToPeriodMs(rate), period) << rate;
}

}  // namespace
}  // namespace velmora::Utils
