#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "commands.h"
#include "exit_codes.h"
#include "tessarine/capture_io.h"
#include "tessarine/types.h"

namespace tessarine::tool {

namespace ip = velmora::ipcapture;

namespace {

bool IsParameterAssignment(const std::string& arg) {
    return !arg.empty() && arg[0] >= '0' && arg[0] <= '9' && arg.find('=') != std::string::npos;
}

// A port, 1 to 65535.
template <class Port>
OptionRow PortOption(std::vector<std::string> names, std::string help, Port& target) {
    return CustomOption(std::move(names), "N", std::move(help),
                        [&target](const std::string& name, const std::string& value, std::string& error) {
                            const auto port = ParseUnsigned(value, 1, 65535);
                            if (!port) {
                                error = InvalidValue(name, value, "1 to 65535");
                                return false;
                            }
                            target = static_cast<uint16_t>(*port);
                            return true;
                        });
}

// Stream path names: no blanks and no ';' (the separator of parameter 14's lists).
OptionRow PathOption(std::vector<std::string> names, std::string valueName, std::string help,
                     std::optional<std::string>& target) {
    return CustomOption(
        std::move(names), std::move(valueName), std::move(help),
        [&target](const std::string& name, const std::string& value, std::string& error) {
            if (value.empty() || value.find_first_of("; \t") != std::string::npos) {
                error = InvalidValue(
                    name, value, "names without blanks or ';', ',' between inputs, '!' between alternatives");
                return false;
            }
            target = value;
            return true;
        });
}

OptionHandler ParameterAssignment(HostParameters& parameters) {
    return [&parameters](const std::string&, const std::string& value, std::string& error) {
        uint32_t number = 0;
        std::string text;
        if (!ParseParameterAssignment(value, number, text, error))
            return false;
        parameters.Set(number, std::move(text));
        return true;
    };
}

OptionRow LogLevelOption(std::string help, unsigned& target) {
    return CustomOption({"--log-level"}, "LEVEL", std::move(help),
                        [&target](const std::string& name, const std::string& value, std::string& error) {
                            const auto level = ParseLogLevel(value);
                            if (!level) {
                                error = InvalidValue(name, value, "error, warning, info, trace or none");
                                return false;
                            }
                            target = *level;
                            return true;
                        });
}

// --size WxH
OptionRow PictureSizeOption(std::string help, uint32_t& width, uint32_t& height) {
    return CustomOption(
        {"--size"}, "WxH", std::move(help),
        [&width, &height](const std::string& name, const std::string& value, std::string& error) {
            if (ParsePictureSize(value, width, height))
                return true;
            error = InvalidValue(name, value, "WIDTHxHEIGHT, such as 640x480");
            return false;
        });
}

OptionRow OutputOption(std::string help, std::string& target) {
    OptionRow row = TextOption({"-o", "--output"}, "DIR", std::move(help), target, "--output needs a folder");
    row.missing = "--output needs a folder";
    return row;
}

// Parses a device command's arguments; a run needs the device's address.
ParseOutcome ParseDeviceCommand(const COptionTable& table, const std::vector<std::string>& args,
                                const DeviceOptions& device, const std::string& command) {
    const ParseOutcome outcome = table.Parse(args);
    if (outcome.kind == ParseOutcome::Kind::Run && device.host.empty())
        return ParseOutcome::Fail(command + " needs --host, the device's address");
    return outcome;
}

// The row, and `given` set when the option is given (with a valid value or not).
OptionRow MarkGiven(OptionRow row, bool& given) {
    row.handler = [&given, parse = std::move(row.handler)](const std::string& name, const std::string& value,
                                                           std::string& error) {
        given = true;
        return parse(name, value, error);
    };
    return row;
}

const char* const kRecordDescription =
    R"(Opens the device through the driver, starts its video inputs and records each input into
OUTPUT/inputN-YYYYMMDDTHHMMSSZ.mkv (UTC start; .mp4 with --format mp4), timed by the capture time of
each frame, a new file at every --segment and wherever the stream broke off. --format raw writes
OUTPUT/inputN.EXT instead: H.264 as an Annex B stream (.h264), MPEG-4 as an elementary stream (.m4v),
MJPEG as multipart (.mjpg) or concatenated JPEG (.mjpeg). Shows a status line per input and the
driver's log; stops on Ctrl-C or after --duration, then prints a summary.)";

const char* const kDemoDescription =
    R"(Starts the simulated camera (camsim) on loopback, records a few seconds of its H.264 stream and
its audio over RTSP and of its MJPEG stream over HTTP, stops it, and says what it wrote and how to
play it.)";

COptionTable RecordTable(RecordOptions& options) {
    DeviceOptions& device = options.device;
    COptionTable table("record", "usage: tessarine record --host HOST [OPTIONS] [N=VALUE ...]",
                       kRecordDescription);
    AddDeviceOptions(table, device,
                     {FlagOption({"--discover"},
                                 "ask the device first (the capability query) and open it with what it\n"
                                 "answers: stream type, inputs, model and host parameters; --stream,\n"
                                 "--inputs and the parameter options still override it",
                                 options.discover)});
    AddHostParameterOptions(table, device);

    table.Group("Recording:");
    table.Add(OutputOption("folder for the files (default: the current folder; made if missing)",
                           options.outputDirectory));
    table.Add(CustomOption({"--input"}, "LIST", "inputs to record, counted from 0 (such as 0,2; default all)",
                           [&options](const std::string& name, const std::string& value, std::string& error) {
                               if (ParseInputList(value, options.selectedInputs))
                                   return true;
                               error = InvalidValue(name, value, "input numbers from 0, such as 0,2, or all");
                               return false;
                           }));
    table.Add(DurationOption({"-t", "--duration"}, "TIME",
                             "stop after TIME (10, 2.5, 90s, 2m; default: until Ctrl-C)", options.durationMs,
                             "seconds, such as 10, 2.5, 90s or 2m"));
    table.Add(PictureSizeOption("picture size to ask for (default 640x480)", options.width, options.height));
    table.Add(CustomOption({"--fps"}, "N", "frame rate to ask for (default 25)",
                           [&options](const std::string& name, const std::string& value, std::string& error) {
                               const auto fps = ParseUnsigned(value, 1, 120);
                               if (!fps) {
                                   error = InvalidValue(name, value, "1 to 120");
                                   return false;
                               }
                               options.frameIntervalMs = static_cast<uint32_t>(std::lround(1000.0 / *fps));
                               return true;
                           }));
    table.Add(UnsignedOption({"--quality"}, "Q", "picture quality to ask for, 0 to 100 (default 60)",
                             options.quality, 0, 100));
    table.Add(CustomOption({"--format"}, "KIND",
                           "mkv (Matroska, default), mp4 (fragmented MP4) or raw (elementary streams)",
                           [&options](const std::string& name, const std::string& value, std::string& error) {
                               if (value == "mkv" || value == "mp4") {
                                   options.raw = false;
                                   options.container = value == "mp4" ? ContainerFormat::FragmentedMp4
                                                                      : ContainerFormat::Matroska;
                                   return true;
                               }
                               if (value == "raw") {
                                   options.raw = true;
                                   return true;
                               }
                               error = InvalidValue(name, value, "mkv, mp4 or raw");
                               return false;
                           }));
    table.Add(DurationOption({"--segment"}, "TIME",
                             "start a new file at the first key frame after TIME (such as 10m, 1h;\n"
                             "default: one file until the stream breaks off)",
                             options.segmentMs, "a duration of at least 1s, such as 60s or 10m", 1000));
    table.Add(FlagOption({"--audio"},
                         "also record each input's audio (its audio input of the same number) as a\n"
                         "track of the input's file (G.711, G.726 or AAC; MP4 takes AAC only); with\n"
                         "--format raw to its own OUTPUT/inputN.EXT: G.711 as .ul or .al, G.726 as\n"
                         ".g726, AAC as ADTS (.aac)",
                         options.audio));
    table.Add(CustomOption({"--mjpeg-file"}, "KIND",
                           "with --format raw: multipart (default) or jpeg (concatenated JPEG pictures)",
                           [&options](const std::string& name, const std::string& value, std::string& error) {
                               if (value == "multipart" || value == "jpeg") {
                                   options.mjpegMultipart = value == "multipart";
                                   return true;
                               }
                               error = InvalidValue(name, value, "multipart or jpeg");
                               return false;
                           }));
    table.Add(FlagOption({"--overwrite"}, "replace existing files", options.overwrite));
    table.Add(CustomOption({"--audio-codec"}, "CODEC",
                           "--audio with the device switched to g711, g726 or aac (--audio alone\n"
                           "offers all three: the driver takes its settings file's\n"
                           "AudioInputChannel/Codec, AAC without a file, else the first, g711)",
                           [&options](const std::string& name, const std::string& value, std::string& error) {
                               if (value == "g711" || value == "g726" || value == "aac") {
                                   options.audioCodec = value == "aac" ? "aac4" : value;
                                   options.audio = true;
                                   return true;
                               }
                               error = InvalidValue(name, value, "g711, g726 or aac");
                               return false;
                           }));
    table.Add(CustomOption({"--audio-file"}, "KIND",
                           "with --format raw: G.711 audio as raw bytes (default) or wav",
                           [&options](const std::string& name, const std::string& value, std::string& error) {
                               if (value == "raw" || value == "wav") {
                                   options.audioWav = value == "wav";
                                   return true;
                               }
                               error = InvalidValue(name, value, "raw or wav");
                               return false;
                           }));
    table.Add(DurationOption({"--frame-timeout"}, "TIME",
                             "give up when no input delivered a frame by then (default 30s; 0 never)",
                             options.frameTimeoutMs, "seconds; 0 waits forever"));

    table.Group("Output:");
    AddLogOptions(table, device);
    table.Add(FlagOption({"--no-status"}, "no status lines", options.status, false));
    AddDriverOptions(table, device);
    table.Epilogue(R"(Example:
  TESSARINE_PASSWORD=secret tessarine record --host 192.168.0.90 --duration 30 -o clips
)");
    return table;
}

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

void AddDeviceOptions(COptionTable& table, DeviceOptions& device, std::vector<OptionRow> commandRows) {
    table.Group("Device:");
    table.Add(CustomOption({"--host"}, "HOST", "address of the device (host name or IPv4 address)",
                           [&device](const std::string&, const std::string& value, std::string& error) {
                               if (value.empty()) {
                                   error = "--host needs the device's address";
                                   return false;
                               }
                               device.host = value;
                               return true;
                           }));
    table.Add(PortOption({"--port"}, "HTTP port (default 80)", device.port));
    table.Add(TextOption({"--user"}, "NAME", "user name (default root)", device.user));
    table.Add(TextOption({"--password-file"}, "FILE", "read the password from the first line of FILE",
                         device.password.file, "--password-file needs a file name"));
    table.Add(FlagOption({"--no-password"},
                         "the device has no password\n"
                         "Otherwise the password comes from $TESSARINE_PASSWORD, or is asked for\n"
                         "on the terminal. It is never taken from the command line.",
                         device.password.none));
    OptionRow password =
        CustomOption({"--password"}, {}, {}, [](const std::string&, const std::string&, std::string& error) {
            error =
                "the password is not taken from the command line: use --password-file FILE, the environment "
                "variable TESSARINE_PASSWORD, or type it when asked";
            return false;
        });
    password.hidden = true;
    table.Add(std::move(password));
    table.Add(MarkGiven(
        CustomOption({"--stream"}, "TYPE", "h264 (default), mpeg4, mjpeg (over RTSP) or mjpeg-http",
                     [&device](const std::string&, const std::string& value, std::string& error) {
                         if (ParseStreamType(value, device.streamType, device.mjpegOverHttp))
                             return true;
                         error = "unknown stream type '" + value + "' (use h264, mpeg4, mjpeg or mjpeg-http)";
                         return false;
                     }),
        device.streamGiven));
    table.Add(MarkGiven(UnsignedOption({"--inputs"}, "N", "number of video inputs of the device (default 1)",
                                       device.inputs, 1, kMaxInputs),
                        device.inputsGiven));
    table.Add(TextOption({"--model"}, "NAME", "model name for the driver (default: what the device reports)",
                         device.model));
    table.Add(FlagOption({"--older-firmware"},
                         "the older parameter set of VS2403, IP7135 and IP7131 (sets host\n"
                         "parameter 9=1); without it such a camera gives no video",
                         device.olderFirmware));
    table.Add(
        PortOption({"--rtsp-port"}, "RTSP port when it is not 554 (sets host parameter 3)", device.rtspPort));
    table.Add(PathOption({"--rtsp-path"}, "NAMES",
                         "RTSP paths of the streams (list B of parameter 14): ',' between inputs,\n"
                         "'!' between the names of an input's streams, such as live.sdp!live2.sdp",
                         device.rtspPaths));
    table.Add(PathOption({"--http-path"}, "PATHS",
                         "HTTP paths of the MJPEG streams (list A of parameter 14), ',' between inputs",
                         device.httpPaths));
    table.Add(CustomOption({"--transport"}, "udp|tcp|multicast",
                           "how RTP travels; the tool writes the settings file for the run into a\n"
                           "host directory of its own. udp (the default): the camera sends to ports\n"
                           "the driver opens, so UDP from the camera must reach this host. tcp: RTP\n"
                           "inside the RTSP connection, for firewalls and NAT; only the RTSP port\n"
                           "is needed. multicast: the camera sends to the group of its multicast\n"
                           "settings (address, video port, TTL), which must be set on the camera,\n"
                           "and the network must carry the group to this host",
                           [&device](const std::string& name, const std::string& value, std::string& error) {
                               if (value == "udp")
                                   device.transport = RtpTransport::Udp;
                               else if (value == "tcp")
                                   device.transport = RtpTransport::Tcp;
                               else if (value == "multicast")
                                   device.transport = RtpTransport::Multicast;
                               else {
                                   error = InvalidValue(name, value, "udp, tcp or multicast");
                                   return false;
                               }
                               return true;
                           }));
    table.Add(CustomOption({"--rtp-blocksize"}, "N",
                           "the largest RTP packet to ask the camera for, 101 to 65535 bytes\n"
                           "(the RTSP Blocksize header; written to the tool's settings file)",
                           [&device](const std::string& name, const std::string& value, std::string& error) {
                               // The driver ignores a block size of 100 or less.
                               const auto size = ParseUnsigned(value, 101, 65535);
                               if (!size) {
                                   error = InvalidValue(name, value, "101 to 65535");
                                   return false;
                               }
                               device.rtpBlocksize = *size;
                               return true;
                           }));
    table.Add(DurationOption({"--timeout"}, "SECONDS",
                             "device time-out for the first check of the device (default 10)",
                             device.timeoutMs, "seconds, 0.1 to 600", 100, 600000));
    table.Add(FlagOption({"--no-probe"}, "skip the first check (a request to the device: HTTP, else HTTPS)",
                         device.probe, false));
    for (OptionRow& row : commandRows)
        table.Add(std::move(row));
    table.Add(CustomOption({"--standard"}, "pal|ntsc", "video standard the query assumes (default pal)",
                           [&device](const std::string& name, const std::string& value, std::string& error) {
                               if (value != "pal" && value != "ntsc") {
                                   error = InvalidValue(name, value, "pal or ntsc");
                                   return false;
                               }
                               device.videoStandard = value == "ntsc" ? 1 : 0;
                               return true;
                           }));
}

void AddHiddenDeviceOptions(COptionTable& table, DeviceOptions& device) {
    table.HideFollowingSections();
    AddDeviceOptions(table, device);
    AddHostParameterOptions(table, device);
    table.Group("Output:");
    AddLogOptions(table, device);
    AddDriverOptions(table, device);
}

void AddHostParameterOptions(COptionTable& table, DeviceOptions& device) {
    table.Group("Host parameters (numbered texts handed to the driver at Open):");
    OptionRow assignment =
        CustomOption({"-p", "--param"}, "N=VALUE", "set parameter N (1 to 100, or 101 and 102 for audio)",
                     ParameterAssignment(device.parameterArguments));
    assignment.display = "N=VALUE, -p N=VALUE";
    table.Add(std::move(assignment));
    table.Add(CustomOption({"--params"}, "FILE",
                           "read N=VALUE lines from FILE ('#' starts a comment)\n"
                           "Defaults: 1=0, 6=1, 14=the Vivotek access names (for one input\n"
                           "1;/video.mjpg;live.sdp!live2.sdp!live3.sdp!live4.sdp), 3 from --rtsp-port,\n"
                           "7=1 for mjpeg-http. Files override the defaults, the options above\n"
                           "override files, and N=VALUE arguments override everything.",
                           [&device](const std::string&, const std::string& value, std::string&) {
                               device.parameterFiles.push_back(value);
                               return true;
                           }));
    table.Positional(IsParameterAssignment, ParameterAssignment(device.parameterArguments));
}

void AddLogOptions(COptionTable& table, DeviceOptions& device) {
    table.Add(
        LogLevelOption("driver records to show: error, warning, info (default), trace (everything;\n"
                       "the driver writes its trace lines to standard error itself) or none",
                       device.logLevel));
    table.Add(CustomOption({"-q", "--quiet"}, {}, "the same as --log-level warning",
                           [&device](const std::string&, const std::string&, std::string&) {
                               device.logLevel = 2;
                               return true;
                           }));
}

void AddDriverOptions(COptionTable& table, DeviceOptions& device) {
    table.Add(TextOption({"--library"}, "PATH",
                         "the driver library (default: $TESSARINE_LIBRARY, else beside this\n"
                         "program, in ../lib of it, the build tree, then the loader's search path)",
                         device.library));
    table.Add(TextOption({"--host-dir"}, "DIR",
                         "host directory for the driver: Tessarine.xml and recengine.dll.version\n"
                         "(default: this program's folder, or $TESSARINE_HOST_DIR); when given,\n"
                         "its Tessarine.xml is used and --transport and --rtp-blocksize are not",
                         device.hostDirectory));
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
    if (text == "trace" || text == "4")
        return kLogLevelTrace;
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
    const ParseOutcome outcome = ParseDeviceCommand(RecordTable(options), args, options.device, "record");
    if (outcome.kind != ParseOutcome::Kind::Run)
        return outcome;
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

ParseOutcome ParseDemoArguments(const std::vector<std::string>& args, DemoOptions& options) {
    return DemoTable(options).Parse(args);
}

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

// A help line for a word of the command line that is not an option.
OptionRow WordsRow(std::string display, std::string help) {
    OptionRow row = CustomOption({}, {}, std::move(help), {});
    row.display = std::move(display);
    return row;
}

COptionTable PtzTable(PtzOptions& options) {
    COptionTable table("ptz", "usage: tessarine ptz --host HOST [OPTIONS] ACTION [WORDS] [N=VALUE ...]",
                       "Opens the device through the driver and controls the PTZ of its input 0.");
    table.Group("Actions:");
    table.Add(WordsRow("move DIRECTION",
                       "pan and tilt for --time at --speed, then stop; DIRECTION is left, right,\n"
                       "up, down, up-left, up-right, down-left or down-right"));
    table.Add(WordsRow("zoom in|out", "zoom for --time at --speed, then stop"));
    table.Add(WordsRow("focus near|far", "focus for --time, then hand focus back to the camera"));
    table.Add(
        WordsRow("iris open|close", "open or close the iris for --time, then hand it back to the camera"));
    table.Add(WordsRow("stop",
                       "stop pan, tilt and zoom (each is started at the lowest speed and ended at\n"
                       "once: the driver stops only motions it started)"));
    table.Add(WordsRow("centre X Y",
                       "turn the camera towards point X,Y of a --size picture (runs the video of\n"
                       "input 0 meanwhile; \"center\" works too)"));
    table.Add(WordsRow("preset list", "the presets by position"));
    table.Add(WordsRow("preset add NAME", "store the present position as NAME (not one of & ! < > ' \")"));
    table.Add(WordsRow("preset delete NAME", "forget the preset NAME"));
    table.Add(WordsRow("preset recall NAME", "go to the preset NAME"));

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

namespace {

constexpr uint32_t kMaxDigitalPorts = 64;

const char* const kIoDescription =
    R"(Opens the device through the driver and starts its digital I/O. Watching (the default without
--set), it prints a line for every change of an input and for every failed read of the inputs,
until Ctrl-C or --duration; the first read reports every input. --set switches outputs, in the
order given. Note that the driver sets every output inactive when it starts the I/O, before the
settings are applied.)";

const char* const kIoDeviceTitle =
    R"(Device: the options of 'tessarine record' (--host, --port, --user, --password-file,
--no-password, --model, --timeout, --no-probe, N=VALUE, --params FILE; --older-firmware (9=1)
for the older firmware that reports its inputs as system.diN), and:)";

const char* const kIoEpilogue =
    R"(Output lines (standard output):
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

namespace {

const char* const kQueryDescription =
    R"(Runs the driver's capability query: reads the device's model, video inputs, codecs, picture
sizes and frame rates, audio, I/O and PTZ capabilities, and prints them with the numbered host
parameters a recorder opens the device with. 'tessarine record --discover' uses the same answer.)";

// A help line for an option that a hidden row parses: the query's help shows a few of the device
// options in words of its own.
OptionRow ShownAs(std::string display, std::string help) {
    OptionRow row = CustomOption({}, {}, std::move(help), {});
    row.display = std::move(display);
    return row;
}

COptionTable QueryTable(QueryOptions& options) {
    COptionTable table("query", "usage: tessarine query --host HOST [OPTIONS]", kQueryDescription);
    table.Add(ShownAs("--host HOST", "address of the device (no \":port\" in it: use --port)"));
    table.Add(ShownAs("--port N", "HTTP port (default 80)"));
    table.Add(ShownAs("--user NAME", "user name (default root)"));
    table.Add(ShownAs("--password-file FILE", "read the password from the first line of FILE"));
    table.Add(ShownAs("--no-password",
                      "the device has no password\n"
                      "Otherwise from $TESSARINE_PASSWORD, or asked for on the terminal."));
    table.Add(ShownAs("--standard pal|ntsc", "video standard the host assumes (default pal)"));
    table.Add(FlagOption({"--json"}, "print the answer as one JSON object", options.json));
    table.Add(ShownAs("--timeout SECONDS", "device time-out for the first check of the device (default 10)"));
    table.Add(ShownAs("--no-probe", "skip the first check"));
    table.Add(ShownAs("--library PATH", "the driver library"));
    table.Add(
        ShownAs("--host-dir DIR", "host directory for the driver (Tessarine.xml, recengine.dll.version)"));
    table.Epilogue("Exit codes: 0 answered, 4 unreachable or bad address, 5 wrong login, 1 other failure.\n");

    // Every device row parses, as for the other commands; the help shows the ones above.
    AddHiddenDeviceOptions(table, options.device);
    return table;
}

}  // namespace

ParseOutcome ParseQueryArguments(const std::vector<std::string>& args, QueryOptions& options) {
    return ParseDeviceCommand(QueryTable(options), args, options.device, "query");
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
        parameters.Set(ip::kRtspPortParameter, std::to_string(*device.rtspPort));
    if (device.streamType == ip::kStreamTypeMJPEG && device.mjpegOverHttp)
        parameters.Set(ip::kMjpegOverHttpParameter, "1");
    if (device.olderFirmware)
        parameters.Set(ip::kOlderParameterSetParameter, "1");
    if (device.rtspPaths || device.httpPaths) {
        const std::string* current = parameters.Find(ip::kRtspAccessNamesParameter);
        parameters.Set(ip::kRtspAccessNamesParameter,
                       ReplaceAccessNames(current ? *current : std::string(), device.inputs,
                                          device.httpPaths ? &*device.httpPaths : nullptr,
                                          device.rtspPaths ? &*device.rtspPaths : nullptr));
    }
    parameters.Merge(device.parameterArguments);
    const std::string* flag = parameters.Find(ip::kOptionFlagParameter);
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
    std::string commands;
    auto row = [&commands](const std::string& name, const std::string& summary) {
        std::string line = "  " + name;
        line.resize(12, ' ');
        commands += line + summary + "\n";
    };
    for (const CommandRow& command : Commands())
        row(command.name, command.summary);
    row("help", "show the help of a command (tessarine help record)");
    return R"(usage: tessarine COMMAND [OPTIONS]

A host for the Tessarine capture driver: it loads libtessarine.so.0 as a recorder does and
drives a Vivotek camera or video server through it.

Commands:
)" + commands +
           R"(
Run 'tessarine COMMAND --help' for the options of a command, 'tessarine --version
[--library PATH]' for the versions of this tool and of the driver library it loads.

Exit codes:
  0 success                 4 device unreachable or wrong address
  1 other failure           5 wrong user name or password
  2 bad command line        6 an output file cannot be written
  3 driver library failed   7 no video arrived
  130 interrupted: Ctrl-C before recording began, or a second one while stopping
)";
}

std::string RecordHelp() {
    RecordOptions scratch;
    return RecordTable(scratch).Help();
}

std::string PtzHelp() {
    PtzOptions scratch;
    return PtzTable(scratch).Help();
}

std::string IoHelp() {
    IoOptions scratch;
    bool durationGiven = false;
    return IoTable(scratch, durationGiven).Help();
}

std::string QueryHelp() {
    QueryOptions scratch;
    return QueryTable(scratch).Help();
}

std::string DemoHelp() {
    DemoOptions scratch;
    return DemoTable(scratch).Help();
}

}  // namespace tessarine::tool
