#include "io_options.h"

#include "tessarine/capture_io.h"

namespace tessarine::tool {

namespace ip = velmora::ipcapture;

namespace {

constexpr uint32_t kMaxDigitalPorts = 64;

const char* const kIoDescription =
    R"(Opens the device through the driver and starts its digital I/O. Watching (the default without
--set), it prints a line for every change of an input and for every failed read of the inputs,
until Ctrl-C or --duration; the first read reports every input that has a state. --set switches
outputs, in the order given. Note that the driver sets every output inactive when it starts the
I/O, before the settings are applied.)";

const char* const kIoDeviceTitle =
    R"(Device: the options of 'tessarine record' (--host, --port, --user, --password-file,
--no-password, --model, --timeout, --no-probe, N=VALUE, --params FILE; --older-firmware (9=1)
for the older firmware that reports its inputs as system.diN), and:)";

const char* const kIoEpilogue =
    R"(Output lines (standard output):
  HH:MM:SS.mmm input N active|inactive|unknown
  HH:MM:SS.mmm connection lost
  HH:MM:SS.mmm output N on|off requested
  N input changes, connection lost M times        (when watching ends)
'unknown': an input that had a state now reads without one (the device's answer has no value
for it, or one other than 1/0 or H/L). An input whose state was never known is not printed at
all, so the first read lists only the inputs that have a state; one that never appears is
missing from the device's answer (see --digital-inputs).
'connection lost': a read of the inputs, or a switch of an output, failed; every state is
forgotten, and the next read that succeeds reports each input again.
Errors, and the driver's log (--log-level, -q), go to standard error.

Exit codes: 0 success, 1 an output could not be switched, 2 bad command line, 3 the driver library
failed or did not start the I/O, 4 device unreachable, 5 wrong user name or password, 130
interrupted before the I/O started.

Example:
  TESSARINE_PASSWORD=secret tessarine io --host 192.168.0.90 --digital-inputs 2 -t 60
  TESSARINE_PASSWORD=secret tessarine io --host 192.168.0.90 --set 0=on
)";

// --set OUTPUT=STATE: on, active or 1; off, inactive or 0.
OptionRow OutputSettingOption(std::vector<OutputSetting>& settings) {
    return CustomOption({"--set"}, "OUTPUT=STATE",
                        "set an output, counted from 0, to on (active) or off (inactive); repeatable",
                        [&settings](const std::string& name, const std::string& value, std::string& error) {
                            const size_t equals = value.find('=');
                            const auto output = equals == std::string::npos
                                                    ? std::nullopt
                                                    : ParseUnsigned(std::string_view(value).substr(0, equals),
                                                                    0, 0xFFFFFFFFu);
                            const std::string state =
                                equals == std::string::npos ? std::string() : value.substr(equals + 1);
                            OutputSetting setting;
                            if (state == "on" || state == "active" || state == "1")
                                setting.state = ip::kIOStateActive;
                            else if (state == "off" || state == "inactive" || state == "0")
                                setting.state = ip::kIOStateInactive;
                            else
                                setting.state = ip::kIOStateUnknown;
                            if (!output || setting.state == ip::kIOStateUnknown) {
                                error = InvalidValue(name, value, "OUTPUT=on or OUTPUT=off, such as 0=on");
                                return false;
                            }
                            setting.output = *output;
                            settings.push_back(setting);
                            return true;
                        });
}

// `durationGiven` says afterwards whether -t or --duration was given (it is only for watching).
COptionTable IoTable(IoOptions& options, bool& durationGiven) {
    COptionTable table("io", "usage: tessarine io --host HOST [OPTIONS] [--set OUTPUT=on|off ...] [--watch]",
                       kIoDescription);
    table.Group(kIoDeviceTitle);
    table.Add(UnsignedOption({"--digital-inputs"}, "N", "number of digital inputs of the device (default 1)",
                             options.digitalInputs, 0, kMaxDigitalPorts));
    table.Add(UnsignedOption({"--digital-outputs"}, "N",
                             "number of digital outputs of the device (default 1)", options.digitalOutputs, 0,
                             kMaxDigitalPorts));

    table.Group("I/O:");
    table.Add(OutputSettingOption(options.settings));
    table.Add(FlagOption({"--watch"}, "watch the inputs also when setting outputs", options.watch));
    table.Add(MarkGiven(DurationOption({"-t", "--duration"}, "TIME",
                                       "stop watching after TIME (10, 2.5, 90s, 2m; default: until Ctrl-C)",
                                       options.durationMs, "seconds, such as 10, 2.5, 90s or 2m"),
                        durationGiven));
    table.Add(DurationOption({"--hold"}, "TIME",
                             "without --watch: keep the I/O running this long after the last setting,\n"
                             "so that the device's answer arrives (default 2s); a failure reported by\n"
                             "then fails the command",
                             options.holdMs, "seconds, 0 to 600", 0, 600000));
    table.Epilogue(kIoEpilogue);

    // The device rows are record's; the help points there.
    AddHiddenDeviceOptions(table, options.device);
    return table;
}

}  // namespace

ParseOutcome ParseIoArguments(const std::vector<std::string>& args, IoOptions& options) {
    bool durationGiven = false;
    const ParseOutcome outcome =
        ParseDeviceCommand(IoTable(options, durationGiven), args, options.device, "io");
    if (outcome.kind != ParseOutcome::Kind::Run)
        return outcome;
    if (options.settings.empty())
        options.watch = true;
    if (durationGiven && !options.watch)
        return ParseOutcome::Fail(
            "--duration is for watching the inputs (add --watch), --hold for setting outputs");
    if (options.watch && options.digitalInputs == 0)
        return ParseOutcome::Fail("nothing to watch: the device has no digital inputs (--digital-inputs 0)");
    for (const OutputSetting& setting : options.settings) {
        if (setting.output >= options.digitalOutputs) {
            const uint32_t n = options.digitalOutputs;
            return ParseOutcome::Fail(
                "output " + std::to_string(setting.output) + " does not exist: the device has " +
                std::to_string(n) + " digital output" + (n == 1 ? "" : "s") +
                (n == 0 ? "" : " (0 to " + std::to_string(n - 1) + ")") + "; see --digital-outputs");
        }
    }
    return ParseOutcome::Run();
}

std::string IoHelp() {
    IoOptions scratch;
    bool durationGiven = false;
    return IoTable(scratch, durationGiven).Help();
}

}  // namespace tessarine::tool
