#include "ptz_options.h"

#include <algorithm>

namespace tessarine::tool {

namespace {

const char* const kPtzEpilogue =
    R"(Device, host parameters and output: as for record (see tessarine record --help): --host, --port,
--user, --password-file, --no-password, --inputs, --model, --timeout, --no-probe, --params,
N=VALUE, --log-level, -q, --library, --host-dir.
PTZ host parameters the tool sets unless given: 4=20 (preset slots), 5=11111110 (PTZ present and
known, flags 1 to 5), 15=0 (continuous moves; 1 for step moves), 16=XYS (speeds scale vx, vy and
vs). 10 to 13 (device speed ranges for host speeds 1 and 16) are left to the settings file.

Exit codes: 0 done, 1 the device or the driver refused the request (no PTZ, unknown preset, full
preset list, refused name), 2 bad command line, 3 driver library failed, 4 device unreachable,
5 wrong user name or password, 130 interrupted.

Examples:
  tessarine ptz --host 192.168.0.90 move left --speed 4 --time 2
  tessarine ptz --host 192.168.0.90 preset add "Front door"
)";

COptionTable PtzTable(PtzOptions& options) {
    COptionTable table("ptz", "usage: tessarine ptz --host HOST [OPTIONS] ACTION [WORDS] [N=VALUE ...]",
                       "Opens the device through the driver and controls the PTZ of its input 0.");
    table.Group("Actions:");
    table.Add(HelpOnlyRow("move DIRECTION",
                          "pan and tilt for --time at --speed, then stop; DIRECTION is left, right,\n"
                          "up, down, up-left, up-right, down-left or down-right"));
    table.Add(HelpOnlyRow("zoom in|out", "zoom for --time at --speed, then stop"));
    table.Add(HelpOnlyRow("focus near|far", "focus for --time, then hand focus back to the camera"));
    table.Add(
        HelpOnlyRow("iris open|close", "open or close the iris for --time, then hand it back to the camera"));
    table.Add(HelpOnlyRow("stop",
                          "stop pan, tilt and zoom (each is started at the lowest speed and ended at\n"
                          "once: the driver stops only motions it started)"));
    table.Add(HelpOnlyRow("centre X Y",
                          "turn the camera towards point X,Y of a --size picture (runs the video of\n"
                          "input 0 meanwhile; \"center\" works too)"));
    table.Add(HelpOnlyRow("preset list", "the presets by position"));
    table.Add(HelpOnlyRow("preset add NAME", "store the present position as NAME (not one of & ! < > ' \")"));
    table.Add(HelpOnlyRow("preset delete NAME", "forget the preset NAME"));
    table.Add(HelpOnlyRow("preset recall NAME", "go to the preset NAME"));

    table.Group("Options:");
    table.Add(
        UnsignedOption({"--speed"}, "N", "1 (slowest) to 16 (fastest), default 8", options.speed, 1, 16));
    const char* const kTimeExpected = "seconds, such as 1, 0.5 or 500ms";
    table.Add(DurationOption({"-t", "--time"}, "TIME",
                             "how long a move, zoom, focus or iris change lasts (default 1s)",
                             options.durationMs, kTimeExpected, 1));
    table.Add(DurationOption({"--settle"}, "TIME",
                             "how long to wait before closing, so that the driver's queued commands\n"
                             "reach the device (default 2s); closing drops what was not sent yet",
                             options.settleMs, kTimeExpected));
    table.Add(PictureSizeOption("picture size for centre (default 640x480)", options.width, options.height));
    table.Epilogue(kPtzEpilogue);

    // The device rows are record's; the help points there.
    AddHiddenDeviceOptions(table, options.device);
    // The action, then its words.
    table.Positional([](const std::string&) { return true; },
                     [&options](const std::string&, const std::string& word, std::string&) {
                         if (options.action.empty())
                             options.action = word;
                         else
                             options.arguments.push_back(word);
                         return true;
                     });
    return table;
}

}  // namespace

ParseOutcome ParsePtzArguments(const std::vector<std::string>& args, PtzOptions& options) {
    const ParseOutcome outcome = ParseDeviceCommand(PtzTable(options), args, options.device, "ptz");
    if (outcome.kind != ParseOutcome::Kind::Run)
        return outcome;
    const std::string& a = options.action;
    const std::vector<std::string>& w = options.arguments;
    auto oneOf = [&](std::initializer_list<const char*> words) {
        return w.size() == 1 &&
               std::any_of(words.begin(), words.end(), [&](const char* x) { return w[0] == x; });
    };
    if (a.empty())
        return ParseOutcome::Fail("ptz needs an action: move, zoom, focus, iris, stop, centre or preset");
    if (a == "move") {
        if (!oneOf({"left", "right", "up", "down", "up-left", "up-right", "down-left", "down-right"}))
            return ParseOutcome::Fail(
                "move needs one direction: left, right, up, down, up-left, up-right, down-left or "
                "down-right");
    } else if (a == "zoom") {
        if (!oneOf({"in", "out"}))
            return ParseOutcome::Fail("zoom needs in or out");
    } else if (a == "focus") {
        if (!oneOf({"near", "far"}))
            return ParseOutcome::Fail("focus needs near or far");
    } else if (a == "iris") {
        if (!oneOf({"open", "close"}))
            return ParseOutcome::Fail("iris needs open or close");
    } else if (a == "stop") {
        if (!w.empty())
            return ParseOutcome::Fail("stop takes no words after it");
    } else if (a == "centre" || a == "center") {
        options.action = "centre";
        if (w.size() != 2 || !ParseUnsigned(w[0], 0, options.width - 1) ||
            !ParseUnsigned(w[1], 0, options.height - 1))
            return ParseOutcome::Fail("centre needs X and Y, a point of the " +
                                      std::to_string(options.width) + "x" + std::to_string(options.height) +
                                      " picture (--size)");
    } else if (a == "preset") {
        const bool list = w.size() == 1 && w[0] == "list";
        const bool named = w.size() == 2 && (w[0] == "add" || w[0] == "delete" || w[0] == "recall");
        if (!list && !named)
            return ParseOutcome::Fail("preset needs list, or add, delete or recall with a name");
        if (named && w[1].empty())
            return ParseOutcome::Fail("a preset name cannot be empty");
    } else {
        return ParseOutcome::Fail("unknown action '" + a + "' (see tessarine ptz --help)");
    }
    return ParseOutcome::Run();
}

std::string PtzHelp() {
    PtzOptions scratch;
    return PtzTable(scratch).Help();
}

}  // namespace tessarine::tool
