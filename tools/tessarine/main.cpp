// tessarine: the command-line host of the Tessarine capture driver.

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "exit_codes.h"

namespace {

using namespace tessarine::tool;

// Serves both --help, with an empty list, and the help command. Words after the first name are
// ignored.
int Help(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fputs(MainHelp().c_str(), stdout);
        return kExitOk;
    }
    if (const CommandRow* command = FindCommand(args[0])) {
        std::fputs(command->help().c_str(), stdout);
        return kExitOk;
    }
    std::fprintf(stderr, "tessarine: no command '%s' (see tessarine --help)\n", args[0].c_str());
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe or socket is an error to handle, not a reason to die.
    signal(SIGPIPE, SIG_IGN);

    // The program name is skipped only when it exists, so an argc of 0 gives an empty range.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty()) {
        // No arguments is a usage error, so the help goes to stderr here but to stdout when asked
        // for.
        std::fputs(MainHelp().c_str(), stderr);
        return kExitUsage;
    }
    // Copied, because the erase shifts the rest down: ptz --host H leaves --host and H for the
    // command.
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "--help" || command == "-h")
        return Help({});
    if (command == "help")
        return Help(args);
    if (const CommandRow* row = FindCommand(command))
        return row->run(args);
    std::fprintf(stderr, "tessarine: no command '%s' (see tessarine --help)\n", command.c_str());
    return kExitUsage;
}
