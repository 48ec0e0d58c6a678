#pragma once

// The tool's command line: one command, then options. Every command that talks to a device
// (record and io now; audio, PTZ and the capability query later) shares the device options.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "container_writer.h"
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
    unsigned logLevel = 3;  // print driver records up to this level; 0 none
};

struct RecordOptions {
    DeviceOptions device;
    bool discover = false;  // ask the device what it is first, and open it with the answer
    std::string outputDirectory = ".";
    std::vector<uint32_t> selectedInputs;  // empty: every input
    uint32_t durationMs = 0;               // 0: until Ctrl-C
    uint32_t width = 640;
    uint32_t height = 480;
    uint32_t frameIntervalMs = 40;
    uint32_t quality = 60;
    bool mjpegMultipart = true;
    // Containers (Matroska by default), or the elementary streams with `raw`.
    bool raw = false;
    ContainerFormat container = ContainerFormat::Matroska;
    uint32_t segmentMs = 0;  // 0: one file until the time line breaks
    bool audio = false;      // also each input's audio: a track in its container, or with raw its own file
    bool overwrite = false;
    bool status = true;
    uint32_t frameTimeoutMs = 30000;  // 0: wait for frames forever
    std::string audioCodec;           // g711, g726 or aac4: switch the device to it; empty: any
    bool audioWav = false;            // with raw: G.711 in a WAV file instead of raw bytes
};

// An output to set: index and state (1 inactive, 2 active).
struct OutputSetting {
    uint32_t output = 0;
    uint32_t state = 1;
};

struct IoOptions {
    DeviceOptions device;
    uint32_t digitalInputs = 1;
    uint32_t digitalOutputs = 1;
    std::vector<OutputSetting> settings;  // in the order given
    bool watch = false;                   // --watch, or no --set given
    uint32_t durationMs = 0;              // watching: 0 until Ctrl-C
    uint32_t holdMs = 2000;               // setting only: how long the driver runs after the last set
};

struct QueryOptions {
    DeviceOptions device;
    bool json = false;
};

struct DemoOptions {
    std::string outputDirectory = "tessarine-demo";
    uint32_t durationMs = 5000;
    bool mjpeg = true;   // record the MJPEG stream beside the H.264 one
    bool audio = true;   // record the camera's audio with the H.264 stream
    std::string camsim;  // empty: the usual places
    std::string library;
    bool status = true;
    unsigned logLevel = 2;
};

struct PtzOptions {
    DeviceOptions device;
    std::string action;                  // move, zoom, focus, iris, stop, centre, preset
    std::vector<std::string> arguments;  // the action's words: a direction, a name, X and Y
    uint32_t speed = 8;                  // 1 to 16
    uint32_t durationMs = 1000;          // of a move, zoom, focus or iris change
    uint32_t settleMs = 2000;            // for the queued commands to reach the device
    uint32_t width = 640;                // of the picture that centre's X and Y lie in
    uint32_t height = 480;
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

ParseOutcome ParseRecordArguments(const std::vector<std::string>& args, RecordOptions& options);
ParseOutcome ParseIoArguments(const std::vector<std::string>& args, IoOptions& options);
ParseOutcome ParseQueryArguments(const std::vector<std::string>& args, QueryOptions& options);
ParseOutcome ParseDemoArguments(const std::vector<std::string>& args, DemoOptions& options);
ParseOutcome ParsePtzArguments(const std::vector<std::string>& args, PtzOptions& options);

// The host parameters a command gives the driver: the defaults, the files in order, what the
// options --rtsp-port, --rtsp-path, --http-path and --stream mjpeg-http say, then the N=VALUE
// arguments. False with the reason when a file cannot be read or parameter 1 is not an
// integer (the driver would refuse to open).
// `discovered` (a capability query's answer) replaces the defaults and goes under everything else.
bool CollectHostParameters(const DeviceOptions& device, HostParameters& parameters, std::string& error,
                           const HostParameters* discovered = nullptr);

FileFormat RecordFileFormat(uint32_t streamType, bool mjpegMultipart);

std::string MainHelp();
std::string RecordHelp();
std::string IoHelp();
std::string DemoHelp();
std::string QueryHelp();
std::string PtzHelp();

}  // namespace tessarine::tool
