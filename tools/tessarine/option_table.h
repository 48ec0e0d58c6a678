#pragma once

// A command's options as one table: the same rows parse the arguments and print the help, so a
// new option (or a new command) is a row, not code. Options are "--name value", "--name=value" or
// a short "-n value"; a flag takes no value. "--help" and "-h" are every table's own.
//
//   COptionTable table("ptz", "usage: tessarine ptz --host HOST [OPTIONS]", "Moves the camera.");
//   AddDeviceOptions(table, options.device);
//   table.Group("Moving:");
//   table.Add(UnsignedOption({"--speed"}, "N", "speed, 1 to 10 (default 5)", options.speed, 1, 10));
//   const ParseOutcome outcome = table.Parse(args);
//   std::string help = table.Help();

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::tool {

struct ParseOutcome {
    enum class Kind { Run, Help, Error };
    Kind kind = Kind::Run;
    std::string error;  // Kind::Error: one line

    static ParseOutcome Run() { return {}; }
    static ParseOutcome Help() { return {Kind::Help, {}}; }
    static ParseOutcome Fail(std::string error) { return {Kind::Error, std::move(error)}; }
};

// Takes an option's value (empty for a flag). `name` is the name as typed, for messages. False
// with a one-line reason when the value is not valid.
using OptionHandler =
    std::function<bool(const std::string& name, const std::string& value, std::string& error)>;

struct OptionRow {
    std::vector<std::string> names;  // every name it answers to, as the help lists them; none for a
                                     // help line that is not an option (see display)
    std::string valueName;           // "HOST"; empty for a flag
    std::string help;                // '\n' between lines
    OptionHandler handler;
    std::string display;  // what the help shows in place of the names and the value name
    bool hidden = false;  // parsed, not in the help
    std::string missing;  // the reason when the value is missing; default "NAME needs a value"
};

class COptionTable {
  public:
    // `command` names the command in messages; `usage` is the help's first line and `description`
    // the paragraph after it.
    COptionTable(std::string command, std::string usage, std::string description);

    // Starts a section of the help under `title` ("Device:"); empty for rows without a title.
    COptionTable& Group(std::string title);
    COptionTable& Add(OptionRow row);
    // Takes arguments that are not options and that `accepts` says yes to; of several, the first
    // that accepts an argument takes it.
    COptionTable& Positional(std::function<bool(const std::string& arg)> accepts, OptionHandler handler);
    // The sections started after this are parsed but left out of the help (a command whose help
    // refers to another's for them).
    COptionTable& HideFollowingSections();
    // Text after the last section ("Example:\n  ...").
    COptionTable& Epilogue(std::string text);

    ParseOutcome Parse(const std::vector<std::string>& args) const;
    std::string Help() const;

  private:
    struct Section {
        std::string title;
        std::vector<OptionRow> rows;
        bool hidden = false;
    };
    struct PositionalRule {
        std::function<bool(const std::string&)> accepts;
        OptionHandler handler;
    };
    const OptionRow* Find(const std::string& name) const;

    std::string m_command;
    std::string m_usage;
    std::string m_description;
    std::vector<Section> m_sections;
    std::vector<PositionalRule> m_positionals;
    bool m_hideFollowing = false;
    std::string m_epilogue;
};

// Rows for the common kinds of option. `expected` says in the error what a valid value looks like.
OptionRow FlagOption(std::vector<std::string> names, std::string help, bool& target, bool value = true);
OptionRow TextOption(std::vector<std::string> names, std::string valueName, std::string help,
                     std::string& target, std::string emptyError = {});
OptionRow UnsignedOption(std::vector<std::string> names, std::string valueName, std::string help,
                         uint32_t& target, uint32_t minimum, uint32_t maximum, std::string expected = {});
// A duration ("10", "2.5", "90s", "500ms", "2m") in milliseconds, within [minimum, maximum].
OptionRow DurationOption(std::vector<std::string> names, std::string valueName, std::string help,
                         uint32_t& target, std::string expected, uint32_t minimum = 0,
                         uint32_t maximum = 0xFFFFFFFFu);
OptionRow CustomOption(std::vector<std::string> names, std::string valueName, std::string help,
                       OptionHandler handler);

// "invalid NAME 'VALUE' (EXPECTED)"
std::string InvalidValue(const std::string& name, const std::string& value, const std::string& expected);

// Value parsers; nullopt for text that is not a valid value.
std::optional<uint32_t> ParseUnsigned(std::string_view text, uint32_t minimum, uint32_t maximum);
// "10", "2.5", "10s", "500ms", "2m", "1h" as milliseconds.
std::optional<uint32_t> ParseDurationMs(std::string_view text);

}  // namespace tessarine::tool
