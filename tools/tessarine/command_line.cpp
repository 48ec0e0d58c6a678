#include "command_line.h"

#include <algorithm>
#include <cctype>

#include "tessarine/types.h"

namespace tessarine::tool {

namespace ip = velmora::ipcapture;

namespace {

// Tells a bare N=VALUE word from other positional words: it must start with a digit and contain
// '='. "14=1;/video.mjpg" qualifies, "left" does not. Only the shape is tested; whether the number
// and the text are acceptable is left to ParseParameterAssignment, so that a malformed assignment
// gets that function's error text.
bool IsParameterAssignment(const std::string& arg) {
    return !arg.empty() && arg[0] >= '0' && arg[0] <= '9' && arg.find('=') != std::string::npos;
}

// A port, 1 to 65535.
template <class Port>
OptionRow PortOption(std::vector<std::string> names, std::string help, Port& target) {
    // The target type is a template parameter so that the port may be a plain number or an
    // optional. DeviceOptions::rtspPort is an optional: as long as it stays empty,
    // CollectHostParameters leaves host parameter 3 as the defaults or files set it.
    return CustomOption(std::move(names), "N", std::move(help),
                        [&target](const std::string& name, const std::string& value, std::string& error) {
                            const auto port = ParseUnsigned(value, 1, 65535);
                            if (!port) {
                                error = InvalidValue(name, value, "1 to 65535");
                                return false;
                            }
                            // The cast loses nothing, since the range check above has already
                            // limited the value to 65535. On a refused value the target keeps what
                            // it had.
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
            // The text is later put into parameter 14, whose lists are separated by ';' as in
            // "1;/video.mjpg;live.sdp". A ';' inside a name would shift everything after it into
            // the next list. An empty text is refused too, so a target that holds a value holds at
            // least one character.
            if (value.empty() || value.find_first_of("; \t") != std::string::npos) {
                error = InvalidValue(
                    name, value, "names without blanks or ';', ',' between inputs, '!' between alternatives");
                return false;
            }
            target = value;
            return true;
        });
}

// Handler shared by -p, --param and the bare N=VALUE words, which is why it ignores the option
// name. Each assignment goes into the given HostParameters, kept apart from the other sources
// until CollectHostParameters merges it last. The reference is captured, so the parameters must
// live as long as the handler.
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

}  // namespace

// Used by the device commands and by demo, which differ only in the help text and in the default
// that the target already holds.
OptionRow LogLevelOption(std::string help, unsigned& target) {
    return CustomOption({"--log-level"}, "LEVEL", std::move(help),
                        [&target](const std::string& name, const std::string& value, std::string& error) {
                            const auto level = ParseLogLevel(value);
                            // Tests whether there is a value, not whether it is nonzero: "none"
                            // parses to level 0, which is a valid answer and must not be reported
                            // as an error.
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
            // ParsePictureSize writes width and height only when both parse, so a refused --size
            // leaves the defaults in place.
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
    // The host is looked at only after Parse, because `device` has to be the same struct that the
    // table's handlers fill. An outcome other than Run is passed on unchanged before the host
    // check, so a request for help or an earlier error is not replaced by a complaint about a
    // missing --host.
    const ParseOutcome outcome = table.Parse(args);
    if (outcome.kind == ParseOutcome::Kind::Run && device.host.empty())
        return ParseOutcome::Fail(command + " needs --host, the device's address");
    return outcome;
}

// The row, and `given` set when the option is given (with a valid value or not).
OptionRow MarkGiven(OptionRow row, bool& given) {
    // Wraps the row's own handler: the old one is moved into the closure before the new one is
    // assigned over it, so nothing is lost. `given` is captured by reference and must outlive the
    // table. It answers what the target cannot, namely whether the user typed the option or the
    // value is just the default.
    row.handler = [&given, parse = std::move(row.handler)](const std::string& name, const std::string& value,
                                                           std::string& error) {
        given = true;
        return parse(name, value, error);
    };
    return row;
}

OptionRow HelpOnlyRow(std::string display, std::string help) {
    OptionRow row = CustomOption({}, {}, std::move(help), {});
    row.display = std::move(display);
    return row;
}

// The device rows of record, and through AddHiddenDeviceOptions also of ptz, io and query, so a
// row added here is accepted by all four commands. `commandRows` are rows of one command that
// should appear among them. They are taken by value and moved into the table between --no-probe
// and --standard.
void AddDeviceOptions(COptionTable& table, DeviceOptions& device, std::vector<OptionRow> commandRows) {
    table.Group("Device:");
    table.Add(CustomOption({"--host"}, "HOST", "address of the device (host name or IPv4 address)",
                           [&device](const std::string&, const std::string& value, std::string& error) {
                               // An empty host has to be refused here with its own message.
                               // ParseDeviceCommand uses an empty `device.host` as the sign that
                               // --host was not given at all.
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
    // This row exists only to refuse --password with advice on the ways that do work. The handler
    // returns false in every case and does not look at the value, so nothing that was typed is
    // repeated in the message.
    OptionRow password =
        CustomOption({"--password"}, {}, {}, [](const std::string&, const std::string&, std::string& error) {
            error =
                "the password is not taken from the command line: use --password-file FILE, the environment "
                "variable TESSARINE_PASSWORD, or type it when asked";
            return false;
        });
    password.hidden = true;
    table.Add(std::move(password));
    // streamGiven and inputsGiven record that the user chose these values. Both members always
    // hold something, and an explicit h264 or 1 looks just like the default, so code that weighs
    // them against the device's answer under --discover needs the flags.
    table.Add(MarkGiven(
        CustomOption({"--stream"}, "TYPE", "h264 (default), mpeg4, mjpeg (over RTSP) or mjpeg-http",
                     [&device](const std::string&, const std::string& value, std::string& error) {
                         if (ParseStreamType(value, device.streamType, device.mjpegOverHttp))
                             return true;
                         error = "unknown stream type '" + value + "' (use h264, mpeg4, mjpeg or mjpeg-http)";
                         return false;
                     }),
        device.streamGiven));
    // The count starts at 1, never 0, and later code relies on it: ParseRecordArguments prints
    // `inputs - 1` as the highest input number, which would wrap round for an unsigned zero.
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
                               // The words are matched exactly and in lower case, unlike those of
                               // --stream, which ParseStreamType lowers first. An unknown word
                               // leaves the transport as it was.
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
                               // Stored only when the option is given and valid, so a value set
                               // here is at least 101.
                               device.rtpBlocksize = *size;
                               return true;
                           }));
    // The limits are in milliseconds although the option speaks of seconds: 100 is 0.1 s and
    // 600000 is 600 s, as the message says. The two have to be changed together.
    table.Add(DurationOption({"--timeout"}, "SECONDS",
                             "device time-out for the first check of the device (default 10)",
                             device.timeoutMs, "seconds, 0.1 to 600", 100, 600000));
    table.Add(FlagOption({"--no-probe"}, "skip the first check (a request to the device: HTTP, else HTTPS)",
                         device.probe, false));
    // The rows are moved out one by one, which is possible because the vector is this function's
    // own copy. Callers that pass none, such as AddHiddenDeviceOptions, get the plain device
    // section.
    for (OptionRow& row : commandRows)
        table.Add(std::move(row));
    table.Add(CustomOption({"--standard"}, "pal|ntsc", "video standard the query assumes (default pal)",
                           [&device](const std::string& name, const std::string& value, std::string& error) {
                               if (value != "pal" && value != "ntsc") {
                                   error = InvalidValue(name, value, "pal or ntsc");
                                   return false;
                               }
                               // Stored as a number: 1 for ntsc, 0 for pal. The check above has
                               // excluded every other word, so the 0 branch can only mean pal.
                               device.videoStandard = value == "ntsc" ? 1 : 0;
                               return true;
                           }));
}

// Gives a command all of record's device, host parameter, log and driver options without listing
// them in its help. HideFollowingSections has to come first, since it acts on the sections opened
// after it. For the same reason a command must add the groups it wants to show before it calls
// this function.
void AddHiddenDeviceOptions(COptionTable& table, DeviceOptions& device) {
    table.HideFollowingSections();
    AddDeviceOptions(table, device);
    AddHostParameterOptions(table, device);
    table.Group("Output:");
    AddLogOptions(table, device);
    AddDriverOptions(table, device);
}

// There are three ways in: -p N=VALUE, a bare N=VALUE word, and --params FILE. The first two share
// one handler and one store. Files are only remembered by name here, and are read in
// CollectHostParameters.
void AddHostParameterOptions(COptionTable& table, DeviceOptions& device) {
    table.Group("Host parameters (numbered texts handed to the driver at Open):");
    OptionRow assignment =
        CustomOption({"-p", "--param"}, "N=VALUE", "set parameter N (1 to 100, or 101 and 102 for audio)",
                     ParameterAssignment(device.parameterArguments));
    // The display text replaces the usual listing of the names, so that the help shows the bare
    // form too. That form has no row of its own, because the Positional call below takes it.
    assignment.display = "N=VALUE, -p N=VALUE";
    table.Add(std::move(assignment));
    table.Add(CustomOption({"--params"}, "FILE",
                           "read N=VALUE lines from FILE ('#' starts a comment)\n"
                           "Defaults: 1=0, 6=1, 14=the Vivotek access names (for one input\n"
                           "1;/video.mjpg;live.sdp!live2.sdp!live3.sdp!live4.sdp), 3 from --rtsp-port,\n"
                           "7=1 for mjpeg-http. Files override the defaults, the options above\n"
                           "override files, and N=VALUE arguments override everything.",
                           [&device](const std::string&, const std::string& value, std::string&) {
                               // Names are collected in the order given and the option may be
                               // repeated. CollectHostParameters loads the files in that order
                               // into the same parameters.
                               device.parameterFiles.push_back(value);
                               return true;
                           }));
    table.Positional(IsParameterAssignment, ParameterAssignment(device.parameterArguments));
}

void AddLogOptions(COptionTable& table, DeviceOptions& device) {
    table.Add(
        LogLevelOption("driver records to show: error, warning (default: failures and warnings\n"
                       "in plain words), info (every record as the driver writes it, with the\n"
                       "driver's method names and requests), trace (everything; the driver writes\n"
                       "its trace lines to standard error itself) or none",
                       device.logLevel));
    table.Add(CustomOption({"-q", "--quiet"}, {}, "the same as --log-level error",
                           [&device](const std::string&, const std::string&, std::string&) {
                               device.logLevel = 1;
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

// Splits at the first 'x' or 'X' and accepts 16 to 8192 on each side. "640x480" is cut at position
// 3 into 640 and 480; "8x480" fails because 8 is below the minimum. The outputs are written only
// after both halves have parsed, so on false the caller's values are untouched.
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

// Accepts the names in any letter case and also the digits 1 to 3 in place of a name. Both outputs
// are written together, and only on a match. Writing `overHttp` each time matters: with
// "mjpeg-http" followed by "mjpeg" on one command line, the second has to switch HTTP off again.
bool ParseStreamType(std::string_view text, uint32_t& streamType, bool& overHttp) {
    std::string lower(text);
    // The parameter is an unsigned char because std::tolower is undefined for negative values
    // other than EOF, which a plain char can hold for bytes above 127.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    struct Entry {
        const char* name;
        uint32_t type;
        bool http;
    };
    // "mjpeg" and "mjpeg-http" share one stream type and differ only in the flag, so the type
    // alone does not say how the stream travels. StreamTypeName and CollectHostParameters take
    // both values for that reason.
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

// Reads "2,0,2" as follows: 2 is added, 0 is added, the second 2 is skipped as a duplicate, and
// sorting gives 0, 2. "all" returns true with an empty list, so empty means every input and not
// none. The list is cleared first, so a later --input replaces an earlier one. When false is
// returned it may already hold the numbers before the bad one.
bool ParseInputList(std::string_view text, std::vector<uint32_t>& inputs) {
    inputs.clear();
    if (text == "all")
        return true;
    while (true) {
        const size_t comma = text.find(',');
        // Without a further comma `comma` is npos, and substr(0, npos) takes the whole rest, so
        // the last number needs no special case. The upper limit is kMaxInputs - 1 because inputs
        // are counted from 0.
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

// Returns an optional because 0 is a real level ("none"); nullopt alone means an unknown word. The
// digits 0 to 4 are accepted besides the names. For 0 to 3 the digit is the returned level, while
// trace has a constant of its own.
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

// The name for messages. `overHttp` matters only for MJPEG and is ignored for the other types. A
// type outside the three known ones is printed by its number, so a message never lacks a name.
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

// Chooses the elementary stream file for a stream type. `mjpegMultipart` is consulted for MJPEG
// alone, and any type that is neither MPEG-4 nor MJPEG falls to H.264 Annex B.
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

}  // namespace tessarine::tool
