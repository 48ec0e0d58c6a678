// tessarine: the command-line host of the Tessarine capture driver.

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "demo_command.h"
#include "exit_codes.h"
#include "query_command.h"
#include "io_command.h"
#include "ptz_command.h"
#include "record_command.h"

namespace {

using namespace tessarine::tool;

int Help(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fputs(MainHelp().c_str(), stdout);
        return kExitOk;
    }
    if (args[0] == "record") {
        std::fputs(RecordHelp().c_str(), stdout);
        return kExitOk;
    }
    if (args[0] == "ptz") {
        std::fputs(PtzHelp().c_str(), stdout);
        return kExitOk;
    }
    if (args[0] == "io") {
        std::fputs(IoHelp().c_str(), stdout);
        return kExitOk;
    }
    if (args[0] == "query") {
        std::fputs(QueryHelp().c_str(), stdout);
        return kExitOk;
    }
    if (args[0] == "demo") {
        std::fputs(DemoHelp().c_str(), stdout);
        return kExitOk;
    }
    std::fprintf(stderr, "tessarine: no command '%s' (see tessarine --help)\n", args[0].c_str());
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe or socket is an error to handle, not a reason to die.
    signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty()) {
        std::fputs(MainHelp().c_str(), stderr);
        return kExitUsage;
    }
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "--help" || command == "-h")
        return Help({});
    if (command == "help")
        return Help(args);
    if (command == "record")
        return RunRecordCommand(args);
    if (command == "io")
        return RunIoCommand(args);
    if (command == "query")
        return RunQueryCommand(args);
    if (command == "demo")
        return RunDemoCommand(args);
    if (command == "ptz")
        return RunPtzCommand(args);
    std::fprintf(stderr, "tessarine: no command '%s' (see tessarine --help)\n", command.c_str());
    return kExitUsage;
}
