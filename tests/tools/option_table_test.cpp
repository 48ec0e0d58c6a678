// The option table every command of the tool parses with and prints its help from.

#include "option_table.h"

#include <gtest/gtest.h>

namespace tessarine::tool {
namespace {

using Kind = ParseOutcome::Kind;

// The options write their values straight into these fields, so an object of this type must
// outlive the table built on it. The initial count of 1 lies within the accepted range of 1 to 9.
struct Options {
    std::string host;
    uint32_t count = 1;
    bool quiet = false;
    std::vector<std::string> extras;
};

// Builds the table the first three tests share. Nothing is copied out of it after parsing: results
// appear in the object passed in. The long option is bound to the same host field as --host, so
// whichever is given last would set it.
COptionTable MakeTable(Options& o) {
    COptionTable table("probe", "usage: tessarine probe [OPTIONS]", "Asks a device.");
    table.Group("Device:");
    table.Add(TextOption({"--host"}, "HOST", "address", o.host, "--host needs an address"));
    table.Add(UnsignedOption({"-n", "--count"}, "N", "how many\nsecond line", o.count, 1, 9));
    table.Group("Output:");
    table.Add(FlagOption({"-q", "--quiet"}, "less", o.quiet));
    table.Add(TextOption({"--a-rather-long-option-name"}, "VALUE", "wraps", o.host));
    // The first function decides whether an argument is taken, here by looking for an equals sign,
    // and the second one stores it.
    table.Positional([](const std::string& arg) { return arg.find('=') != std::string::npos; },
                     [&o](const std::string&, const std::string& value, std::string&) {
                         o.extras.push_back(value);
                         return true;
                     });
    table.Epilogue("Example:\n  tessarine probe --host cam\n");
    return table;
}

// Mixes a value after an equals sign, a value as the next argument, a flag and a positional. The
// count is given twice, first as 3 and then as 4, and the later one stays.
TEST(OptionTable, ParsesEveryFormOfOption) {
    Options o;
    const ParseOutcome outcome = MakeTable(o).Parse({"--host=cam", "-n", "3", "a=b", "-q", "--count=4"});
    ASSERT_EQ(outcome.kind, Kind::Run) << outcome.error;
    EXPECT_EQ(o.count, 4u);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.extras, (std::vector<std::string>{"a=b"}));
    EXPECT_EQ(o.host, "cam");
}

// The message repeats the spelling used, -n or --count, although both belong to one option. A
// number out of range and a word that is no number get the same message with the range.
TEST(OptionTable, ErrorsNameTheOptionAsTyped) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const Case cases[] = {
        {{"-n"}, "-n needs a value"},
        {{"--host="}, "--host needs an address"},
        {{"-n", "10"}, "invalid -n '10' (1 to 9)"},
        {{"--count=x"}, "invalid --count 'x' (1 to 9)"},
        {{"--quiet=yes"}, "--quiet takes no value"},
        {{"--bogus=1"}, "unknown option '--bogus' (see tessarine probe --help)"},
        {{"stray"}, "unexpected argument 'stray' (see tessarine probe --help)"},
    };
    for (const Case& c : cases) {
        // A fresh object for each case, so that no value from an earlier parse is left in it.
        Options o;
        const ParseOutcome outcome = MakeTable(o).Parse(c.args);
        EXPECT_EQ(outcome.kind, Kind::Error) << c.error;
        EXPECT_EQ(outcome.error, c.error);
    }
    Options o;
    // Arguments are handled from left to right and the first decisive one settles the outcome: the
    // bad count is met before --help, while -h is met before the unknown option.
    EXPECT_EQ(MakeTable(o).Parse({"-n", "10", "--help"}).kind, Kind::Error);
    EXPECT_EQ(MakeTable(o).Parse({"-n", "2", "-h", "--bogus"}).kind, Kind::Help);
}

// Descriptions start after 25 characters: two blanks, then the names padded to 23. The long option
// with its value takes 33, so its description moves to the next line at the same column. A second
// description line is indented likewise.
TEST(OptionTable, HelpListsTheRowsInColumns) {
    Options o;
    EXPECT_EQ(MakeTable(o).Help(),
              "usage: tessarine probe [OPTIONS]\n"
              "\n"
              "Asks a device.\n"
              "\n"
              "Device:\n"
              "  --host HOST            address\n"
              "  -n, --count N          how many\n"
              "                         second line\n"
              "\n"
              "Output:\n"
              "  -q, --quiet            less\n"
              "  --a-rather-long-option-name VALUE\n"
              "                         wraps\n"
              "\n"
              "Example:\n"
              "  tessarine probe --host cam\n");
}

// A hidden group is left out of the help, yet its options still parse. Positional rules are tried
// in the order they were added.
TEST(OptionTable, HiddenSectionsParseAndTheFirstAcceptingPositionalTakesAWord) {
    Options o;
    COptionTable table("ptz", "usage: tessarine ptz ACTION", "Moves.");
    table.Group("Options:");
    table.Add(FlagOption({"-q"}, "less", o.quiet));
    table.HideFollowingSections();
    table.Group("Device:");
    table.Add(TextOption({"--host"}, "HOST", "address", o.host));
    table.Positional([](const std::string& arg) { return arg.find('=') != std::string::npos; },
                     [&o](const std::string&, const std::string& value, std::string&) {
                         o.extras.push_back("parameter " + value);
                         return true;
                     });
    // Accepts everything, so it has to be added last. Placed before the other rule it would also
    // take 4=20, and the result would hold "word 4=20" instead of "parameter 4=20".
    table.Positional([](const std::string&) { return true; },
                     [&o](const std::string&, const std::string& value, std::string&) {
                         o.extras.push_back("word " + value);
                         return true;
                     });
    ASSERT_EQ(table.Parse({"move", "--host", "cam", "4=20", "left"}).kind, Kind::Run);
    EXPECT_EQ(o.host, "cam");
    EXPECT_EQ(o.extras, (std::vector<std::string>{"word move", "parameter 4=20", "word left"}));
    EXPECT_EQ(table.Help(),
              "usage: tessarine ptz ACTION\n\nMoves.\n\nOptions:\n  -q                     less\n");
}

}  // namespace
}  // namespace tessarine::tool
