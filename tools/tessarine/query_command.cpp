#include "query_command.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "commands.h"
#include "device_steps.h"
#include "exit_codes.h"
#include "host_open_parameters.h"
#include "tessarine/capability_query.h"

namespace tessarine::tool {

namespace fs = std::filesystem;
namespace ip = velmora::ipcapture;

namespace {

// The driver answers within its own time-outs (10 s per request); this only guards against a
// driver that never reports.
constexpr std::chrono::seconds kQueryLimit{120};

}  // namespace

int QueryExitCode(const QueryAnswer& answer) {
    if (answer.succeeded)
        return kExitOk;
    // errorClass is looked at only for an answer that was reported; silence from the driver is a
    // plain failure.
    if (!answer.reported)
        return kExitFailure;
    switch (answer.errorClass) {
        case ip::kQueryInvalidAddress:
        case ip::kQueryDeviceUnreachable:
            return kExitUnreachable;
        case ip::kQueryLoginFailed:
            return kExitLoginFailed;
        default:
            return kExitFailure;
    }
}

int Discover(const DeviceOptions& device, const std::string& password, const hostkit::DriverLibrary& library,
             Console& console, QueryAnswer& answer, std::string& failure) {
    // Without the check the driver's query judges the address itself.
    std::string model;
    if (device.probe)
        if (const int code = CheckDevice(device, password, console, model, failure); code != kExitOk)
            return code;
    if (!QueryDevice(library, device.host, device.port, device.user, password, device.videoStandard,
                     kQueryLimit, answer, failure))
        return kExitLibrary;
    const int code = QueryExitCode(answer);
    if (code != kExitOk)
        failure = answer.reported ? "the capability query of " + answer.device + " failed: " + answer.error
                                  : "the driver gave no answer about " + answer.device;
    return code;
}

int RunQueryCommand(const std::vector<std::string>& args) {
    QueryOptions options;
    if (const auto end = EndAfterParsing("query", ParseQueryArguments(args, options), QueryHelp))
        return *end;
    return RunDeviceCommand(
        "query", options.device, [&](const std::string& password, StopSignal&, std::string& failure) {
            hostkit::DriverLibrary library;
            if (!library.Load(options.device.library, failure))
                return static_cast<int>(kExitLibrary);
            Console& console = Console::Standard();
            CRunHostDirectory hostDirectory;
            if (!hostDirectory.Prepare(options.device, console, failure))
                return static_cast<int>(kExitFailure);
            QueryAnswer answer;
            const int code = Discover(options.device, password, library, console, answer, failure);
            if (code == kExitOk)
                answer.recordingAudioCodec =
                    RecordingAudioCodec(answer, (fs::path(hostDirectory.Path()) / "Tessarine.xml").string(),
                                        options.device.host, options.device.port);
            if (answer.reported || code == kExitOk)
                std::fputs((options.json ? FormatQueryJson(answer) : FormatQueryText(answer)).c_str(),
                           stdout);
            return code;
        });
}

}  // namespace tessarine::tool
