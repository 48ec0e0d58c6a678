#include "demo_options.h"

#include "command_line.h"

namespace tessarine::tool {

namespace {

const char* const kDemoDescription =
    R"(Starts the simulated camera (camsim) on loopback, records a few seconds of its H.264 stream and
its audio over RTSP and of its MJPEG stream over HTTP, stops it, and says what it wrote and how to
play it.)";

COptionTable DemoTable(DemoOptions& options) {
    COptionTable table("demo", "usage: tessarine demo [OPTIONS]", kDemoDescription);
    table.Add(OutputOption("folder for the files (default ./tessarine-demo, made if missing)",
                           options.outputDirectory));
    table.Add(DurationOption({"-t", "--duration"}, "TIME", "how long to record (default 5s)",
                             options.durationMs, "seconds, up to an hour", 1, 3600000));
    table.Add(FlagOption({"--no-mjpeg"}, "record only the H.264 stream", options.mjpeg, false));
    table.Add(FlagOption({"--no-audio"}, "leave the camera's audio out", options.audio, false));
    OptionRow camsim =
        TextOption({"--camsim"}, "PATH",
                   "the simulated camera program (default: beside this program, else the build tree's)",
                   options.camsim, "--camsim needs the path of the camsim program");
    camsim.missing = "--camsim needs the path of the camsim program";
    table.Add(std::move(camsim));
    table.Add(
        TextOption({"--library"}, "PATH", "the driver library", options.library, "--library needs a value"));
    table.Add(LogLevelOption("driver records to show: error, warning (default), info, trace or none",
                             options.logLevel));
    table.Add(FlagOption({"--no-status"}, "no status lines", options.status, false));
    return table;
}

}  // namespace

ParseOutcome ParseDemoArguments(const std::vector<std::string>& args, DemoOptions& options) {
    return DemoTable(options).Parse(args);
}

std::string DemoHelp() {
    DemoOptions scratch;
    return DemoTable(scratch).Help();
}

}  // namespace tessarine::tool
