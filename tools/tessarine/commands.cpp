#include "commands.h"

#include <cstdio>

#include "command_line.h"
#include "demo_command.h"
#include "demo_options.h"
#include "exit_codes.h"
#include "io_command.h"
#include "ptz_command.h"
#include "query_command.h"
#include "record_command.h"

namespace tessarine::tool {

const std::vector<CommandRow>& Commands() {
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
