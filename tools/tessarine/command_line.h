#pragma once

// What the tool's commands share on their command lines: the device options (record, query, ptz
// and io), the rows built from them, and the value parsers. Each command's own options and its
// parser are beside the command (record_options.h, ...).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame_writer.h"
#include "host_parameters.h"
#include "option_table.h"
#include "password_source.h"

namespace tessarine::tool {

// A recorder's worth of streams in one process; the driver itself sets no limit.
inline constexpr uint32_t kMaxInputs = 128;
inline constexpr unsigned kLogLevelTrace = 4;

// How the driver carries RTP, as the settings file says it.
enum class RtpTransport { Udp, Tcp, Multicast };

// How to reach and open one device.
struct DeviceOptions {
    std::string host;
    uint16_t port = 80;
    std::string user = "root";
    PasswordOptions password;
    uint32_t streamType = 3;  // 1 MJPEG, 2 MPEG-4, 3 H.264
    bool mjpegOverHttp = false;
    bool streamGiven = false;              // --stream was given
    uint32_t inputs = 1;                   // video inputs of the device
    bool inputsGiven = false;              // --inputs was given
    uint8_t videoStandard = 0;             // for the capability query: 1 NTSC, 0 PAL
    std::string model;                     // empty: what the device reports, else "unknown"
    std::optional<uint16_t> rtspPort;      // sets parameter 3
    std::optional<std::string> rtspPaths;  // sets list B of parameter 14
    std::optional<std::string> httpPaths;  // sets list A of parameter 14
    uint32_t timeoutMs = 10000;            // the device time-out
    std::vector<std::string> parameterFiles;
    HostParameters parameterArguments;      // N=VALUE from the command line
    std::string library;                    // empty: the usual places
    std::string hostDirectory;              // empty: the tool's own directory or $TESSARINE_HOST_DIR
    std::optional<RtpTransport> transport;  // the settings file the tool writes for the run
    std::optional<uint32_t> rtpBlocksize;   // likewise; 101 to 65535
    bool olderFirmware = false;             // sets parameter 9
    bool probe = true;
    unsigned logLevel = 2;  // print driver records up to this level; 0 none
};

// "640x480"
bool ParsePictureSize(std::string_view text, uint32_t& width, uint32_t& height);
// "h264", "mpeg4", "mjpeg", "mjpeg-http", or 1, 2, 3.
bool ParseStreamType(std::string_view text, uint32_t& streamType, bool& overHttp);
// "0,2,3" or "all" (an empty list).
bool ParseInputList(std::string_view text, std::vector<uint32_t>& inputs);
// "error", "warning", "info", "trace", "none" or 0 to 4.
std::optional<unsigned> ParseLogLevel(std::string_view text);
std::string StreamTypeName(uint32_t streamType, bool overHttp);

// The option rows every command that talks to a device shares: the "Device:" section (address,
// login, stream, inputs, RTSP port and paths, time-out, probe), the "Host parameters" section
// (N=VALUE arguments, -p, --params), the log rows (--log-level, -q) and the driver rows
// (--library, --host-dir, --transport, --rtp-blocksize). The rows write into `device`, which must outlive the
// table. `commandRows` are rows of the command's own that its help lists among the device rows.
void AddDeviceOptions(COptionTable& table, DeviceOptions& device, std::vector<OptionRow> commandRows = {});
void AddHostParameterOptions(COptionTable& table, DeviceOptions& device);
void AddLogOptions(COptionTable& table, DeviceOptions& device);
void AddDriverOptions(COptionTable& table, DeviceOptions& device);
// All of them, in sections left out of the help: for a command whose help names the device
// options in words of its own (ptz, io and query point at record's). Call it after the visible rows.
void AddHiddenDeviceOptions(COptionTable& table, DeviceOptions& device);

// Rows more than one command has.
OptionRow LogLevelOption(std::string help, unsigned& target);
OptionRow PictureSizeOption(std::string help, uint32_t& width, uint32_t& height);  // --size WxH
OptionRow OutputOption(std::string help, std::string& target);                     // -o, --output DIR
// The row, and `given` set when the option is given (with a valid value or not).
OptionRow MarkGiven(OptionRow row, bool& given);
// A help line that parses nothing: a word of the command line that is not an option, or an
// option that a hidden row parses, shown in words of the command's own.
OptionRow HelpOnlyRow(std::string display, std::string help);

// Parses a device command's arguments; a run needs the device's address.
ParseOutcome ParseDeviceCommand(const COptionTable& table, const std::vector<std::string>& args,
                                const DeviceOptions& device, const std::string& command);

// The host parameters a command gives the driver: the defaults, the files in order, what the
// options --rtsp-port, --rtsp-path, --http-path and --stream mjpeg-http say, then the N=VALUE
// arguments. False with the reason when a file cannot be read or parameter 1 is not an
// integer (the driver would refuse to open).
// `discovered` (a capability query's answer) replaces the defaults and goes under everything else.
bool CollectHostParameters(const DeviceOptions& device, HostParameters& parameters, std::string& error,
                           const HostParameters* discovered = nullptr);

FileFormat RecordFileFormat(uint32_t streamType, bool mjpegMultipart);

}  // namespace tessarine::tool
