#pragma once

// The tool's commands as one table: `tessarine NAME ...` runs a row, `tessarine help NAME` and
// `tessarine NAME --help` print its help, and `tessarine --help` lists the rows. A new command
// is a row in Commands() (with its options as a COptionTable, see option_table.h).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "option_table.h"

namespace tessarine::tool {

struct CommandRow {
    const char* name;
    const char* summary;                               // one line for the command list
    int (*run)(const std::vector<std::string>& args);  // the exit code
    std::string (*help)();
};

// In the order the tool's help lists them.
const std::vector<CommandRow>& Commands();
// Null when there is no such command.
const CommandRow* FindCommand(std::string_view name);
// `tessarine --help`: the rows, then the exit codes.
std::string MainHelp();

// What a command does when its arguments asked for help (prints it, exit 0) or were wrong (one
// line "tessarine COMMAND: ..." on standard error, exit 2); nothing when the command is to run.
std::optional<int> EndAfterParsing(const std::string& command, const ParseOutcome& outcome,
                                   std::string (*help)());

}  // namespace tessarine::tool
