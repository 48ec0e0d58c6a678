#include "commands.h"

#include <cstdio>

#include "demo_command.h"
#include "demo_options.h"
#include "exit_codes.h"
#include "io_command.h"
#include "ptz_command.h"
#include "query_command.h"
#include "record_command.h"

namespace tessarine::tool {

const std::vector<CommandRow>& Commands() {
    // Built on the first call and not changed after, so the reference and the row pointers
    // FindCommand() returns stay valid.
    static const std::vector<CommandRow> kCommands = {
        {"record", "record video from a device into files that standard players open", RunRecordCommand,
         RecordHelp},
        {"query", "ask a device what it is and how to open it (the driver's capability query)",
         RunQueryCommand, QueryHelp},
        {"ptz", "move, zoom, focus a PTZ camera, centre it on a point, and keep its presets", RunPtzCommand,
         PtzHelp},
        {"io", "watch a device's digital inputs and set its digital outputs", RunIoCommand, IoHelp},
        {"demo", "start the simulated camera on loopback and record a few seconds from it", RunDemoCommand,
         DemoHelp},
    };
    return kCommands;
}

std::string MainHelp() {
    std::string commands;
    auto row = [&commands](const std::string& name, const std::string& summary) {
        std::string line = "  " + name;
        line.resize(12, ' ');
        commands += line + summary + "\n";
    };
    for (const CommandRow& command : Commands())
        row(command.name, command.summary);
    row("help", "show the help of a command (tessarine help record)");
    return R"(usage: tessarine COMMAND [OPTIONS]

A host for the Tessarine capture driver: it loads libtessarine.so.0 as a recorder does and
drives a Vivotek camera or video server through it.

Commands:
)" + commands +
           R"(
Run 'tessarine COMMAND --help' for the options of a command, 'tessarine --version
[--library PATH]' for the versions of this tool and of the driver library it loads.

Exit codes:
  0 success                 4 device unreachable or wrong address
  1 other failure           5 wrong user name or password
  2 bad command line        6 an output file cannot be written
  3 driver library failed   7 no video arrived
  130 interrupted: Ctrl-C before recording began, or a second one while stopping
)";
}

const CommandRow* FindCommand(std::string_view name) {
    for (const CommandRow& command : Commands())
        if (name == command.name)
            return &command;
    return nullptr;
}

std::optional<int> EndAfterParsing(const std::string& command, const ParseOutcome& outcome,
                                   std::string (*help)()) {
    switch (outcome.kind) {
        case ParseOutcome::Kind::Help:
            // Help was asked for, so it goes to standard output, where it can be piped; errors go
            // to standard error.
            std::fputs(help().c_str(), stdout);
            return kExitOk;
        case ParseOutcome::Kind::Error:
            std::fprintf(stderr, "tessarine %s: %s\n", command.c_str(), outcome.error.c_str());
            return kExitUsage;
        case ParseOutcome::Kind::Run:
            break;
    }
    return std::nullopt;
}

}  // namespace tessarine::tool
