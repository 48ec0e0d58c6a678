#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>

#include "exit_codes.h"
#include "tessarine/capture_io.h"
#include "tessarine/types.h"

namespace tessarine::tool {

namespace ip = velmora::ipcapture;

namespace {

constexpr uint32_t kMaxDigitalPorts = 64;

// Walks the arguments of one command. Options are "--name value" or "--name=value".
class ArgumentCursor {
  public:
    explicit ArgumentCursor(const std::vector<std::string>& args) : args_(args) {}

    bool Next() {
        if (index_ >= args_.size())
            return false;
        const std::string& arg = args_[index_++];
        inline_.reset();
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            const size_t equals = arg.find('=');
            name_ = arg.substr(0, equals);
            if (equals != std::string::npos)
                inline_ = arg.substr(equals + 1);
        } else {
            name_ = arg;
        }
        return true;
    }

    const std::string& Name() const { return name_; }
    bool IsOption() const { return name_.size() > 1 && name_[0] == '-'; }
    bool HasInlineValue() const { return inline_.has_value(); }

    // The option's value: after '=' or the next argument.
    std::optional<std::string> Value() {
        if (inline_)
            return inline_;
        if (index_ < args_.size())
            return args_[index_++];
        return std::nullopt;
    }

  private:
    const std::vector<std::string>& args_;
    size_t index_ = 0;
    std::string name_;
    std::optional<std::string> inline_;
};

enum class Match { No, Yes, Error };

std::string NeedsValue(const std::string& name) {
    return name + " needs a value";
}

std::string Invalid(const std::string& name, const std::string& value, const std::string& expected) {
    return "invalid " + name + " '" + value + "' (" + expected + ")";
}

bool IsParameterAssignment(std::string_view arg) {
    return !arg.empty() && arg[0] >= '0' && arg[0] <= '9' && arg.find('=') != std::string_view::npos;
}

Match ParseDeviceOption(ArgumentCursor& cursor, DeviceOptions& device, std::string& error) {
    const std::string name = cursor.Name();
    auto value = [&]() -> std::optional<std::string> {
        auto v = cursor.Value();
        if (!v)
            error = NeedsValue(name);
        return v;
    };
    // A port option: 1 to 65535 into `target`.
    auto portValue = [&](auto& target) {
        auto v = value();
        if (!v)
            return Match::Error;
        auto port = ParseUnsigned(*v, 1, 65535);
        if (!port) {
            error = Invalid(name, *v, "1 to 65535");
            return Match::Error;
        }
        target = static_cast<uint16_t>(*port);
        return Match::Yes;
    };

    if (name == "--host") {
        auto v = value();
        if (!v)
            return Match::Error;
        if (v->empty()) {
            error = "--host needs the device's address";
            return Match::Error;
        }
        device.host = *v;
    } else if (name == "--port") {
        return portValue(device.port);
    } else if (name == "--rtsp-port") {
        return portValue(device.rtspPort);
    } else if (name == "--rtsp-path" || name == "--http-path") {
        auto v = value();
        if (!v)
            return Match::Error;
        if (v->empty() || v->find_first_of("; \t") != std::string::npos) {
            error = Invalid(name, *v,
                            "names without blanks or ';', ',' between inputs, '!' between alternatives");
            return Match::Error;
        }
        (name == "--rtsp-path" ? device.rtspPaths : device.httpPaths) = *v;
    } else if (name == "--user") {
        auto v = value();
        if (!v)
            return Match::Error;
        device.user = *v;
    } else if (name == "--password") {
        error =
            "the password is not taken from the command line: use --password-file FILE, the environment "
            "variable TESSARINE_PASSWORD, or type it when asked";
        return Match::Error;
    } else if (name == "--password-file") {
        auto v = value();
        if (!v)
            return Match::Error;
        if (v->empty()) {
            error = "--password-file needs a file name";
            return Match::Error;
        }
        device.password.file = *v;
    } else if (name == "--no-password") {
        device.password.none = true;
    } else if (name == "--stream") {
        auto v = value();
        if (!v)
            return Match::Error;
        if (!ParseStreamType(*v, device.streamType, device.mjpegOverHttp)) {
            error = "unknown stream type '" + *v + "' (use h264, mpeg4, mjpeg or mjpeg-http)";
            return Match::Error;
        }
        device.streamGiven = true;
    } else if (name == "--inputs") {
        auto v = value();
        if (!v)
            return Match::Error;
        auto inputs = ParseUnsigned(*v, 1, kMaxInputs);
        if (!inputs) {
            error = Invalid(name, *v, "1 to " + std::to_string(kMaxInputs));
            return Match::Error;
        }
        device.inputs = *inputs;
        device.inputsGiven = true;
    } else if (name == "--standard") {
        auto v = value();
        if (!v)
            return Match::Error;
        if (*v != "pal" && *v != "ntsc") {
            error = Invalid(name, *v, "pal or ntsc");
            return Match::Error;
        }
        device.videoStandard = *v == "ntsc" ? 1 : 0;
    } else if (name == "--model") {
        auto v = value();
        if (!v)
            return Match::Error;
        device.model = *v;
    } else if (name == "--timeout") {
        auto v = value();
        if (!v)
            return Match::Error;
        auto ms = ParseDurationMs(*v);
        if (!ms || *ms < 100 || *ms > 600000) {
            error = Invalid(name, *v, "seconds, 0.1 to 600");
            return Match::Error;
        }
        device.timeoutMs = *ms;
    } else if (name == "--param" || name == "-p") {
        auto v = value();
        if (!v)
            return Match::Error;
        uint32_t number = 0;
        std::string text;
        if (!ParseParameterAssignment(*v, number, text, error))
            return Match::Error;
        device.parameterArguments.Set(number, std::move(text));
    } else if (name == "--params") {
        auto v = value();
        if (!v)
            return Match::Error;
        device.parameterFiles.push_back(*v);
    } else if (name == "--library") {
        auto v = value();
        if (!v)
            return Match::Error;
        device.library = *v;
    } else if (name == "--host-dir") {
        auto v = value();
        if (!v)
            return Match::Error;
        device.hostDirectory = *v;
    } else if (name == "--no-probe") {
        device.probe = false;
    } else if (name == "--log-level") {
        auto v = value();
        if (!v)
            return Match::Error;
        auto level = ParseLogLevel(*v);
        if (!level) {
            error = Invalid(name, *v, "error, warning, info or none");
            return Match::Error;
        }
        device.logLevel = *level;
    } else if (name == "--quiet" || name == "-q") {
        device.logLevel = 2;
    } else if (!cursor.IsOption() && IsParameterAssignment(name)) {
        uint32_t number = 0;
        std::string text;
        if (!ParseParameterAssignment(name, number, text, error))
            return Match::Error;
        device.parameterArguments.Set(number, std::move(text));
    } else {
        return Match::No;
    }
    if (cursor.HasInlineValue() && (name == "--no-password" || name == "--no-probe" || name == "--quiet")) {
        error = name + " takes no value";
        return Match::Error;
    }
    return Match::Yes;
}

std::string Unknown(const std::string& arg, const char* command) {
    if (!arg.empty() && arg[0] == '-')
        return "unknown option '" + arg + "' (see tessarine " + command + " --help)";
    return "unexpected argument '" + arg + "' (see tessarine " + command + " --help)";
}

}  // namespace

std::optional<uint32_t> ParseUnsigned(std::string_view text, uint32_t minimum, uint32_t maximum) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text)
        value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value < minimum || value > maximum)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

std::optional<uint32_t> ParseDurationMs(std::string_view text) {
    double scale = 1000.0;
    auto strip = [&](std::string_view suffix, double factor) {
        if (text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix) {
            text.remove_suffix(suffix.size());
            scale = factor;
            return true;
        }
        return false;
    };
    strip("ms", 1.0) || strip("s", 1000.0) || strip("m", 60000.0) || strip("h", 3600000.0);
    if (text.empty() || text.size() > 12)
        return std::nullopt;
    double whole = 0;
    double fraction = 0;
    double place = 0.1;
    bool point = false;
    bool digits = false;
    for (char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (point) {
                fraction += (c - '0') * place;
                place /= 10;
            } else {
                whole = whole * 10 + (c - '0');
            }
        } else {
            return std::nullopt;
        }
    }
    if (!digits)
        return std::nullopt;
    const double ms = std::round((whole + fraction) * scale);
    if (ms > 4294967295.0)
        return std::nullopt;
    return static_cast<uint32_t>(ms);
}

bool ParsePictureSize(std::string_view text, uint32_t& width, uint32_t& height) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos)
        return false;
    auto w = ParseUnsigned(text.substr(0, x), 16, 8192);
    auto h = ParseUnsigned(text.substr(x + 1), 16, 8192);
    if (!w || !h)
        return false;
    width = *w;
    height = *h;
    return true;
}

bool ParseStreamType(std::string_view text, uint32_t& streamType, bool& overHttp) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    struct Entry {
        const char* name;
        uint32_t type;
        bool http;
    };
    static const Entry kTypes[] = {
        {"h264", ip::kStreamTypeH264, false},       {"h.264", ip::kStreamTypeH264, false},
        {"3", ip::kStreamTypeH264, false},          {"mpeg4", ip::kStreamTypeMPEG4, false},
        {"mpeg-4", ip::kStreamTypeMPEG4, false},    {"2", ip::kStreamTypeMPEG4, false},
        {"mjpeg", ip::kStreamTypeMJPEG, false},     {"1", ip::kStreamTypeMJPEG, false},
        {"mjpeg-http", ip::kStreamTypeMJPEG, true},
    };
    for (const Entry& entry : kTypes) {
        if (lower == entry.name) {
            streamType = entry.type;
            overHttp = entry.http;
            return true;
        }
    }
    return false;
}

bool ParseInputList(std::string_view text, std::vector<uint32_t>& inputs) {
    inputs.clear();
    if (text == "all")
        return true;
    while (true) {
        const size_t comma = text.find(',');
        auto input = ParseUnsigned(text.substr(0, comma), 0, kMaxInputs - 1);
        if (!input)
            return false;
        if (std::find(inputs.begin(), inputs.end(), *input) == inputs.end())
            inputs.push_back(*input);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    std::sort(inputs.begin(), inputs.end());
    return true;
}

std::optional<unsigned> ParseLogLevel(std::string_view text) {
    if (text == "none" || text == "0")
        return 0;
    if (text == "error" || text == "1")
        return 1;
    if (text == "warning" || text == "2")
        return 2;
    if (text == "info" || text == "3")
        return 3;
    return std::nullopt;
}

std::string StreamTypeName(uint32_t streamType, bool overHttp) {
    switch (streamType) {
        case ip::kStreamTypeH264:
            return "H.264";
        case ip::kStreamTypeMPEG4:
            return "MPEG-4";
        case ip::kStreamTypeMJPEG:
            return overHttp ? "MJPEG over HTTP" : "MJPEG";
        default:
            return "stream type " + std::to_string(streamType);
    }
}

FileFormat RecordFileFormat(uint32_t streamType, bool mjpegMultipart) {
    switch (streamType) {
        case ip::kStreamTypeMPEG4:
            return FileFormat::Mpeg4Elementary;
        case ip::kStreamTypeMJPEG:
            return mjpegMultipart ? FileFormat::MjpegMultipart : FileFormat::MjpegConcatenated;
        default:
            return FileFormat::H264AnnexB;
    }
}

ParseOutcome ParseRecordArguments(const std::vector<std::string>& args, RecordOptions& options) {
    ArgumentCursor cursor(args);
    std::string error;
    while (cursor.Next()) {
        const std::string name = cursor.Name();
        if (name == "--help" || name == "-h")
            return ParseOutcome::Help();
        const Match match = ParseDeviceOption(cursor, options.device, error);
        if (match == Match::Error)
            return ParseOutcome::Fail(error);
        if (match == Match::Yes)
            continue;

        auto value = [&]() { return cursor.Value(); };
        if (name == "--output" || name == "-o") {
            auto v = value();
            if (!v || v->empty())
                return ParseOutcome::Fail("--output needs a folder");
            options.outputDirectory = *v;
        } else if (name == "--input") {
            auto v = value();
            if (!v)
                return ParseOutcome::Fail(NeedsValue(name));
            if (!ParseInputList(*v, options.selectedInputs))
                return ParseOutcome::Fail(Invalid(name, *v, "input numbers from 0, such as 0,2, or all"));
        } else if (name == "--duration" || name == "-t") {
            auto v = value();
            if (!v)
                return ParseOutcome::Fail(NeedsValue(name));
            auto ms = ParseDurationMs(*v);
            if (!ms)
                return ParseOutcome::Fail(Invalid(name, *v, "seconds, such as 10, 2.5, 90s or 2m"));
            options.durationMs = *ms;
        } else if (name == "--size") {
            auto v = value();
            if (!v)
                return ParseOutcome::Fail(NeedsValue(name));
            if (!ParsePictureSize(*v, options.width, options.height))
                return ParseOutcome::Fail(Invalid(name, *v, "WIDTHxHEIGHT, such as 640x480"));
        } else if (name == "--fps") {
            auto v = value();
            if (!v)
                return ParseOutcome::Fail(NeedsValue(name));
            auto fps = ParseUnsigned(*v, 1, 120);
            if (!fps)
                return ParseOutcome::Fail(Invalid(name, *v, "1 to 120"));
            options.frameIntervalMs = static_cast<uint32_t>(std::lround(1000.0 / *fps));
        } else if (name == "--quality") {
            auto v = value();
            if (!v)
                return ParseOutcome::Fail(NeedsValue(name));
            auto quality = ParseUnsigned(*v, 0, 100);
            if (!quality)
                return ParseOutcome::Fail(Invalid(name, *v, "0 to 100"));
            options.quality = *quality;
        } else if (name == "--mjpeg-file") {
            auto v = value();
            if (!v)
                return ParseOutcome::Fail(NeedsValue(name));
            if (*v == "multipart")
                options.mjpegMultipart = true;
            else if (*v == "jpeg")
                options.mjpegMultipart = false;
            else
                return ParseOutcome::Fail(Invalid(name, *v, "multipart or jpeg"));
        } else if (name == "--frame-timeout") {
            auto v = value();
            if (!v)
                return ParseOutcome::Fail(NeedsValue(name));
            auto ms = ParseDurationMs(*v);
            if (!ms)
                return ParseOutcome::Fail(Invalid(name, *v, "seconds; 0 waits forever"));
            options.frameTimeoutMs = *ms;
        } else if (name == "--overwrite") {
            options.overwrite = true;
        } else if (name == "--discover") {
            options.discover = true;
        } else if (name == "--no-status") {
            options.status = false;
        } else {
            return ParseOutcome::Fail(Unknown(name, "record"));
        }
    }
    if (options.device.host.empty())
        return ParseOutcome::Fail("record needs --host, the device's address");
    // With --discover the device says how many inputs it has.
    for (uint32_t input : options.selectedInputs) {
        if ((!options.discover || options.device.inputsGiven) && input >= options.device.inputs)
            return ParseOutcome::Fail("input " + std::to_string(input) + " does not exist: the device has " +
                                      std::to_string(options.device.inputs) + " input" +
                                      (options.device.inputs == 1 ? "" : "s") + " (0 to " +
                                      std::to_string(options.device.inputs - 1) + ")");
    }
    return ParseOutcome::Run();
}

ParseOutcome ParseIoArguments(const std::vector<std::string>& args, IoOptions& options) {
    ArgumentCursor cursor(args);
    std::string error;
    bool durationGiven = false;
    while (cursor.Next()) {
        const std::string name = cursor.Name();
        if (name == "--help" || name == "-h")
            return ParseOutcome::Help();
        const Match match = ParseDeviceOption(cursor, options.device, error);
        if (match == Match::Error)
            return ParseOutcome::Fail(error);
        if (match == Match::Yes)
            continue;

        auto value = [&]() { return cursor.Value(); };
        if (name == "--digital-inputs" || name == "--digital-outputs") {
            auto v = value();
            if (!v)
                return ParseOutcome::Fail(NeedsValue(name));
            auto count = ParseUnsigned(*v, 0, kMaxDigitalPorts);
            if (!count)
                return ParseOutcome::Fail(Invalid(name, *v, "0 to " + std::to_string(kMaxDigitalPorts)));
            (name == "--digital-inputs" ? options.digitalInputs : options.digitalOutputs) = *count;
        } else if (name == "--set") {
            auto v = value();
            if (!v)
                return ParseOutcome::Fail(NeedsValue(name));
            const size_t equals = v->find('=');
            const auto output = equals == std::string::npos
                                    ? std::nullopt
                                    : ParseUnsigned(std::string_view(*v).substr(0, equals), 0, 0xFFFFFFFFu);
            const std::string state = equals == std::string::npos ? std::string() : v->substr(equals + 1);
            OutputSetting setting;
            if (state == "on" || state == "active" || state == "1")
                setting.state = ip::kIOStateActive;
            else if (state == "off" || state == "inactive" || state == "0")
                setting.state = ip::kIOStateInactive;
            else
                setting.state = ip::kIOStateUnknown;
            if (!output || setting.state == ip::kIOStateUnknown)
                return ParseOutcome::Fail(Invalid(name, *v, "OUTPUT=on or OUTPUT=off, such as 0=on"));
            setting.output = *output;
            options.settings.push_back(setting);
        } else if (name == "--watch") {
            options.watch = true;
        } else if (name == "--duration" || name == "-t") {
            auto v = value();
            if (!v)
                return ParseOutcome::Fail(NeedsValue(name));
            auto ms = ParseDurationMs(*v);
            if (!ms)
                return ParseOutcome::Fail(Invalid(name, *v, "seconds, such as 10, 2.5, 90s or 2m"));
            options.durationMs = *ms;
            durationGiven = true;
        } else if (name == "--hold") {
            auto v = value();
            if (!v)
                return ParseOutcome::Fail(NeedsValue(name));
            auto ms = ParseDurationMs(*v);
            if (!ms || *ms > 600000)
                return ParseOutcome::Fail(Invalid(name, *v, "seconds, 0 to 600"));
            options.holdMs = *ms;
        } else {
            return ParseOutcome::Fail(Unknown(name, "io"));
        }
        if (cursor.HasInlineValue() && name == "--watch")
            return ParseOutcome::Fail(name + " takes no value");
    }
    if (options.device.host.empty())
        return ParseOutcome::Fail("io needs --host, the device's address");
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

ParseOutcome ParseQueryArguments(const std::vector<std::string>& args, QueryOptions& options) {
    ArgumentCursor cursor(args);
    std::string error;
    while (cursor.Next()) {
        const std::string name = cursor.Name();
        if (name == "--help" || name == "-h")
            return ParseOutcome::Help();
        if (name == "--json") {
            options.json = true;
            continue;
        }
        const Match match = ParseDeviceOption(cursor, options.device, error);
        if (match == Match::Error)
            return ParseOutcome::Fail(error);
        if (match == Match::No)
            return ParseOutcome::Fail(Unknown(name, "query"));
    }
    if (options.device.host.empty())
        return ParseOutcome::Fail("query needs --host, the device's address");
    return ParseOutcome::Run();
}

ParseOutcome ParseDemoArguments(const std::vector<std::string>& args, DemoOptions& options) {
    ArgumentCursor cursor(args);
    while (cursor.Next()) {
        const std::string name = cursor.Name();
        if (name == "--help" || name == "-h")
            return ParseOutcome::Help();
        if (name == "--output" || name == "-o") {
            auto v = cursor.Value();
            if (!v || v->empty())
                return ParseOutcome::Fail("--output needs a folder");
            options.outputDirectory = *v;
        } else if (name == "--duration" || name == "-t") {
            auto v = cursor.Value();
            if (!v)
                return ParseOutcome::Fail(NeedsValue(name));
            auto ms = ParseDurationMs(*v);
            if (!ms || *ms == 0 || *ms > 3600000)
                return ParseOutcome::Fail(Invalid(name, *v, "seconds, up to an hour"));
            options.durationMs = *ms;
        } else if (name == "--no-mjpeg") {
            options.mjpeg = false;
        } else if (name == "--camsim") {
            auto v = cursor.Value();
            if (!v || v->empty())
                return ParseOutcome::Fail("--camsim needs the path of the camsim program");
            options.camsim = *v;
        } else if (name == "--library") {
            auto v = cursor.Value();
            if (!v || v->empty())
                return ParseOutcome::Fail(NeedsValue(name));
            options.library = *v;
        } else if (name == "--log-level") {
            auto v = cursor.Value();
            if (!v)
                return ParseOutcome::Fail(NeedsValue(name));
            auto level = ParseLogLevel(*v);
            if (!level)
                return ParseOutcome::Fail(Invalid(name, *v, "error, warning, info or none"));
            options.logLevel = *level;
        } else if (name == "--no-status") {
            options.status = false;
        } else {
            return ParseOutcome::Fail(Unknown(name, "demo"));
        }
    }
    return ParseOutcome::Run();
}

ParseOutcome ParsePtzArguments(const std::vector<std::string>& args, PtzOptions& options) {
    ArgumentCursor cursor(args);
    std::string error;
    while (cursor.Next()) {
        const std::string name = cursor.Name();
        if (name == "--help" || name == "-h")
            return ParseOutcome::Help();
        const Match match = ParseDeviceOption(cursor, options.device, error);
        if (match == Match::Error)
            return ParseOutcome::Fail(error);
        if (match == Match::Yes)
            continue;
        if (name == "--speed") {
            auto v = cursor.Value();
            if (!v)
                return ParseOutcome::Fail(NeedsValue(name));
            auto speed = ParseUnsigned(*v, 1, 16);
            if (!speed)
                return ParseOutcome::Fail(Invalid(name, *v, "1 to 16"));
            options.speed = *speed;
        } else if (name == "--time" || name == "-t" || name == "--settle") {
            auto v = cursor.Value();
            if (!v)
                return ParseOutcome::Fail(NeedsValue(name));
            auto ms = ParseDurationMs(*v);
            if (!ms || (name != "--settle" && *ms == 0))
                return ParseOutcome::Fail(Invalid(name, *v, "seconds, such as 1, 0.5 or 500ms"));
            (name == "--settle" ? options.settleMs : options.durationMs) = *ms;
        } else if (name == "--size") {
            auto v = cursor.Value();
            if (!v)
                return ParseOutcome::Fail(NeedsValue(name));
            if (!ParsePictureSize(*v, options.width, options.height))
                return ParseOutcome::Fail(Invalid(name, *v, "WIDTHxHEIGHT, such as 640x480"));
        } else if (cursor.IsOption()) {
            return ParseOutcome::Fail(Unknown(name, "ptz"));
        } else if (options.action.empty()) {
            options.action = name;
        } else {
            options.arguments.push_back(name);
        }
    }
    if (options.device.host.empty())
        return ParseOutcome::Fail("ptz needs --host, the device's address");
    const std::string& a = options.action;
    const std::vector<std::string>& w = options.arguments;
    auto oneOf = [&](std::initializer_list<const char*> words) {
        return w.size() == 1 && std::any_of(words.begin(), words.end(), [&](const char* x) { return w[0] == x; });
    };
    if (a.empty())
        return ParseOutcome::Fail("ptz needs an action: move, zoom, focus, iris, stop, centre or preset");
    if (a == "move") {
        if (!oneOf({"left", "right", "up", "down", "up-left", "up-right", "down-left", "down-right"}))
            return ParseOutcome::Fail(
                "move needs one direction: left, right, up, down, up-left, up-right, down-left or down-right");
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
        if (w.size() != 2 || !ParseUnsigned(w[0], 0, options.width - 1) || !ParseUnsigned(w[1], 0, options.height - 1))
            return ParseOutcome::Fail("centre needs X and Y, a point of the " + std::to_string(options.width) + "x" +
                                      std::to_string(options.height) + " picture (--size)");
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

bool CollectHostParameters(const DeviceOptions& device, HostParameters& parameters, std::string& error,
                           const HostParameters* discovered) {
    parameters = DefaultParameters(device.inputs, 554);
    if (discovered)
        parameters.Merge(*discovered);
    for (const std::string& file : device.parameterFiles) {
        if (!LoadParameterFile(file, parameters, error))
            return false;
    }
    if (device.rtspPort)
        parameters.Set(kRtspPortParameter, std::to_string(*device.rtspPort));
    if (device.streamType == ip::kStreamTypeMJPEG && device.mjpegOverHttp)
        parameters.Set(kMjpegOverHttpParameter, "1");
    if (device.rtspPaths || device.httpPaths) {
        const std::string* current = parameters.Find(kAccessNamesParameter);
        parameters.Set(kAccessNamesParameter,
                       ReplaceAccessNames(current ? *current : std::string(), device.inputs,
                                          device.httpPaths ? &*device.httpPaths : nullptr,
                                          device.rtspPaths ? &*device.rtspPaths : nullptr));
    }
    parameters.Merge(device.parameterArguments);
    const std::string* flag = parameters.Find(kOptionFlagParameter);
    std::string_view digits = flag ? std::string_view(*flag) : std::string_view();
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
        digits.remove_prefix(1);
    if (!ParseUnsigned(digits, 0, 0x7FFFFFFF)) {
        error = "host parameter 1 must be an integer (the driver refuses to open without it)";
        return false;
    }
    return true;
}

std::string MainHelp() {
    return R"(usage: tessarine COMMAND [OPTIONS]

A host for the Tessarine capture driver: it loads libtessarine.so as a recorder does and
drives a Vivotek camera or video server through it.

Commands:
  record    record video from a device into files that standard players open
  query     ask a device what it is and how to open it (the driver's capability query)
  ptz       move, zoom, focus a PTZ camera, centre it on a point, and keep its presets
  io        watch a device's digital inputs and set its digital outputs
  demo      start the simulated camera on loopback and record a few seconds from it
  help      show the help of a command (tessarine help record)

Run 'tessarine COMMAND --help' for the options of a command.

Exit codes:
  0 success                 4 device unreachable or wrong address
  1 other failure           5 wrong user name or password
  2 bad command line        6 an output file cannot be written
  3 driver library failed   7 no video arrived
  130 interrupted: Ctrl-C before recording began, or a second one while stopping
)";
}

std::string RecordHelp() {
    return R"(usage: tessarine record --host HOST [OPTIONS] [N=VALUE ...]

Opens the device through the driver, starts its video inputs and writes each input's frames to
OUTPUT/inputN.EXT: H.264 as an Annex B stream (.h264), MPEG-4 as an elementary stream (.m4v),
MJPEG as multipart (.mjpg) or concatenated JPEG (.mjpeg). Shows a status line per input and the
driver's log; stops on Ctrl-C or after --duration, then prints a summary.

Device:
  --host HOST            address of the device (host name or IPv4 address)
  --port N               HTTP port (default 80)
  --user NAME            user name (default root)
  --password-file FILE   read the password from the first line of FILE
  --no-password          the device has no password
                         Otherwise the password comes from $TESSARINE_PASSWORD, or is asked for
                         on the terminal. It is never taken from the command line.
  --stream TYPE          h264 (default), mpeg4, mjpeg (over RTSP) or mjpeg-http
  --inputs N             number of video inputs of the device (default 1)
  --model NAME           model name for the driver (default: what the device reports)
  --rtsp-port N          RTSP port when it is not 554 (sets host parameter 3)
  --rtsp-path NAMES      RTSP paths of the streams (list B of parameter 14): ',' between inputs,
                         '!' between the names of an input's streams, such as live.sdp!live2.sdp
  --http-path PATHS      HTTP paths of the MJPEG streams (list A of parameter 14), ',' between inputs
  --timeout SECONDS      device time-out for the first check of the device (default 10)
  --no-probe             skip the first check (an HTTP request to the device)
  --discover             ask the device first (the capability query) and open it with what it
                         answers: stream type, inputs, model and host parameters; --stream,
                         --inputs and the parameter options still override it
  --standard pal|ntsc    video standard the query assumes (default pal)

Host parameters (numbered texts handed to the driver at Open):
  N=VALUE, -p N=VALUE    set parameter N (1 to 100, or 101 and 102 for audio)
  --params FILE          read N=VALUE lines from FILE ('#' starts a comment)
                         Defaults: 1=0, 6=1, 14=the Vivotek access names (for one input
                         1;/video.mjpg;live.sdp!live2.sdp!live3.sdp!live4.sdp), 3 from --rtsp-port,
                         7=1 for mjpeg-http. Files override the defaults, the options above
                         override files, and N=VALUE arguments override everything.

Recording:
  -o, --output DIR       folder for the files (default: the current folder; made if missing)
  --input LIST           inputs to record, counted from 0 (such as 0,2; default all)
  -t, --duration TIME    stop after TIME (10, 2.5, 90s, 2m; default: until Ctrl-C)
  --size WxH             picture size to ask for (default 640x480)
  --fps N                frame rate to ask for (default 25)
  --quality Q            picture quality to ask for, 0 to 100 (default 60)
  --mjpeg-file KIND      multipart (default) or jpeg (concatenated JPEG pictures)
  --overwrite            replace existing files
  --frame-timeout TIME   give up when no input delivered a frame by then (default 30s; 0 never)

Output:
  --log-level LEVEL      driver records to show: error, warning, info (default) or none
  -q, --quiet            the same as --log-level warning
  --no-status            no status lines
  --library PATH         the driver library (default: $TESSARINE_LIBRARY, else beside this
                         program, the build tree, then the loader's search path)
  --host-dir DIR         host directory for the driver: Tessarine.xml and recengine.dll.version
                         (default: this program's folder, or $TESSARINE_HOST_DIR)

Example:
  TESSARINE_PASSWORD=secret tessarine record --host 192.168.0.90 --duration 30 -o clips
)";
}

std::string PtzHelp() {
    return R"(usage: tessarine ptz --host HOST [OPTIONS] ACTION [WORDS] [N=VALUE ...]

Opens the device through the driver and controls the PTZ of its input 0.

Actions:
  move DIRECTION         pan and tilt for --time at --speed, then stop; DIRECTION is left, right,
                         up, down, up-left, up-right, down-left or down-right
  zoom in|out            zoom for --time at --speed, then stop
  focus near|far         focus for --time, then hand focus back to the camera
  iris open|close        open or close the iris for --time, then hand it back to the camera
  stop                   stop pan, tilt and zoom (each is started at the lowest speed and ended at
                         once: the driver stops only motions it started)
  centre X Y             turn the camera towards point X,Y of a --size picture (runs the video of
                         input 0 meanwhile; "center" works too)
  preset list            the presets by position
  preset add NAME        store the present position as NAME (not one of & ! < > ' ")
  preset delete NAME     forget the preset NAME
  preset recall NAME     go to the preset NAME

Options:
  --speed N              1 (slowest) to 16 (fastest), default 8
  -t, --time TIME        how long a move, zoom, focus or iris change lasts (default 1s)
  --settle TIME          how long to wait before closing, so that the driver's queued commands
                         reach the device (default 2s); closing drops what was not sent yet
  --size WxH             picture size for centre (default 640x480)

Device, host parameters and output: as for record (see tessarine record --help): --host, --port,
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
}

std::string IoHelp() {
    return R"(usage: tessarine io --host HOST [OPTIONS] [--set OUTPUT=on|off ...] [--watch]

Opens the device through the driver and starts its digital I/O. Watching (the default without
--set), it prints a line for every change of an input and for every failed read of the inputs,
until Ctrl-C or --duration; the first read reports every input. --set switches outputs, in the
order given. Note that the driver sets every output inactive when it starts the I/O, before the
settings are applied.

Device: the options of 'tessarine record' (--host, --port, --user, --password-file,
--no-password, --model, --timeout, --no-probe, N=VALUE, --params FILE; 9=1 for the older
firmware that reports its inputs as system.diN), and:
  --digital-inputs N     number of digital inputs of the device (default 1)
  --digital-outputs N    number of digital outputs of the device (default 1)

I/O:
  --set OUTPUT=STATE     set an output, counted from 0, to on (active) or off (inactive); repeatable
  --watch                watch the inputs also when setting outputs
  -t, --duration TIME    stop watching after TIME (10, 2.5, 90s, 2m; default: until Ctrl-C)
  --hold TIME            without --watch: keep the I/O running this long after the last setting,
                         so that the device's answer arrives (default 2s); a failure reported by
                         then fails the command

Output lines (standard output):
  HH:MM:SS.mmm input N active|inactive|unknown
  HH:MM:SS.mmm connection lost
  HH:MM:SS.mmm output N on|off requested
The driver's log goes to standard error (--log-level, -q).

Exit codes: 0 success, 1 an output could not be switched, 2 bad command line, 3 the driver library
failed or did not start the I/O, 4 device unreachable, 5 wrong user name or password, 130
interrupted before the I/O started.

Example:
  TESSARINE_PASSWORD=secret tessarine io --host 192.168.0.90 --digital-inputs 2 -t 60
  TESSARINE_PASSWORD=secret tessarine io --host 192.168.0.90 --set 0=on
)";
}

std::string QueryHelp() {
    return R"(usage: tessarine query --host HOST [OPTIONS]

Runs the driver's capability query: reads the device's model, video inputs, codecs, picture
sizes and frame rates, audio, I/O and PTZ capabilities, and prints them with the numbered host
parameters a recorder opens the device with. 'tessarine record --discover' uses the same answer.

  --host HOST            address of the device (no ":port" in it: use --port)
  --port N               HTTP port (default 80)
  --user NAME            user name (default root)
  --password-file FILE   read the password from the first line of FILE
  --no-password          the device has no password
                         Otherwise from $TESSARINE_PASSWORD, or asked for on the terminal.
  --standard pal|ntsc    video standard the host assumes (default pal)
  --json                 print the answer as one JSON object
  --timeout SECONDS      device time-out for the first check of the device (default 10)
  --no-probe             skip the first check
  --library PATH         the driver library
  --host-dir DIR         host directory for the driver (Tessarine.xml, recengine.dll.version)

Exit codes: 0 answered, 4 unreachable or bad address, 5 wrong login, 1 other failure.
)";
}

std::string DemoHelp() {
    return R"(usage: tessarine demo [OPTIONS]

Starts the simulated camera (camsim) on loopback, records a few seconds of its H.264 stream over
RTSP and of its MJPEG stream over HTTP, stops it, and says what it wrote and how to play it.

  -o, --output DIR       folder for the files (default ./tessarine-demo, made if missing;
                         files of an earlier demo there are replaced)
  -t, --duration TIME    how long to record (default 5s)
  --no-mjpeg             record only the H.264 stream
  --camsim PATH          the simulated camera program (default: from the build tree)
  --library PATH         the driver library
  --log-level LEVEL      driver records to show: error, warning (default), info or none
  --no-status            no status lines
)";
}

}  // namespace tessarine::tool
