// tessarine: the command-line host of the Tessarine capture driver.

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "hostkit/driver_library.h"
#include "tessarine/version.h"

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

// The tool's version is that of the headers it was built with; the library's is read from the
// library that loads, which may be another build.
int Version(const std::vector<std::string>& args) {
    std::string path;
    if (args.size() == 2 && args[0] == "--library") {
        path = args[1];
    } else if (!args.empty()) {
        std::fprintf(stderr, "tessarine --version: takes only --library PATH\n");
        return kExitUsage;
    }
    std::printf("tessarine %s\n", TESSARINE_VERSION);
    tessarine::hostkit::DriverLibrary library;
    std::string error;
    if (!library.Load(path, error)) {
        std::fprintf(stderr, "tessarine: %s\n", error.c_str());
        return kExitLibrary;
    }
    const std::string version = library.Version();
    std::printf("libtessarine %s (%s)\n", version.empty() ? "unknown" : version.c_str(),
                library.Path().c_str());
    return kExitOk;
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
    if (command == "--version")
        return Version(args);
    if (const CommandRow* row = FindCommand(command))
        return row->run(args);
    std::fprintf(stderr, "tessarine: no command '%s' (see tessarine --help)\n", command.c_str());
    return kExitUsage;
}
