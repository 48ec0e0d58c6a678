#include "commands.h"

#include "command_line.h"
#include "demo_command.h"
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

}  // namespace tessarine::tool
