#include "query_options.h"

namespace tessarine::tool {

namespace {

const char* const kQueryDescription =
    R"(Runs the driver's capability query: reads the device's model, video inputs, codecs, picture
sizes and frame rates, audio, I/O and PTZ capabilities, and prints them with the numbered host
parameters a recorder opens the device with. 'tessarine record --discover' uses the same answer.)";

COptionTable QueryTable(QueryOptions& options) {
    COptionTable table("query", "usage: tessarine query --host HOST [OPTIONS]", kQueryDescription);
    table.Add(HelpOnlyRow("--host HOST", "address of the device (no \":port\" in it: use --port)"));
    table.Add(HelpOnlyRow("--port N", "HTTP port (default 80)"));
    table.Add(HelpOnlyRow("--user NAME", "user name (default root)"));
    table.Add(HelpOnlyRow("--password-file FILE", "read the password from the first line of FILE"));
    table.Add(HelpOnlyRow("--no-password",
                          "the device has no password\n"
                          "Otherwise from $TESSARINE_PASSWORD, or asked for on the terminal."));
    table.Add(HelpOnlyRow("--standard pal|ntsc", "video standard the host assumes (default pal)"));
    table.Add(FlagOption({"--json"}, "print the answer as one JSON object", options.json));
    table.Add(
        HelpOnlyRow("--timeout SECONDS", "device time-out for the first check of the device (default 10)"));
    table.Add(HelpOnlyRow("--no-probe", "skip the first check"));
    table.Add(HelpOnlyRow("--library PATH", "the driver library"));
    table.Add(HelpOnlyRow("--host-dir DIR",
                          "host directory for the driver (Tessarine.xml, recengine.dll.version)"));
    table.Epilogue("Exit codes: 0 answered, 4 unreachable or bad address, 5 wrong login, 1 other failure.\n");

    // Every device row parses, as for the other commands; the help shows the ones above.
    AddHiddenDeviceOptions(table, options.device);
    return table;
}

}  // namespace

ParseOutcome ParseQueryArguments(const std::vector<std::string>& args, QueryOptions& options) {
    return ParseDeviceCommand(QueryTable(options), args, options.device, "query");
}

std::string QueryHelp() {
    QueryOptions scratch;
    return QueryTable(scratch).Help();
}

}  // namespace tessarine::tool
