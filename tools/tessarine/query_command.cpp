#include "query_command.h"

#include <cstdio>
#include <cstdlib>

#include "device_probe.h"
#include "exit_codes.h"
#include "host_open_parameters.h"
#include "password_source.h"
#include "tessarine/capability_query.h"

namespace tessarine::tool {

namespace ip = velmora::ipcapture;

namespace {

// The driver answers within its own time-outs (10 s per request); this only guards against a
// driver that never reports.
constexpr std::chrono::seconds kQueryLimit{120};

}  // namespace

int QueryExitCode(const QueryAnswer& answer) {
    if (answer.succeeded)
        return kExitOk;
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

int Discover(const DeviceOptions& device, const std::string& password, const DriverLibrary& library,
             QueryAnswer& answer, std::string& failure) {
    if (device.probe) {
        const ProbeResult probe =
            ProbeDevice(device.host, device.port, device.user, password, device.timeoutMs);
        if (probe.outcome == ProbeOutcome::BadAddress || probe.outcome == ProbeOutcome::Unreachable) {
            failure = probe.message;
            return kExitUnreachable;
        }
        if (probe.outcome == ProbeOutcome::LoginFailed) {
            failure = probe.message;
            return kExitLoginFailed;
        }
    }
    if (!device.hostDirectory.empty())
        setenv("TESSARINE_HOST_DIR", device.hostDirectory.c_str(), 1);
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
    const ParseOutcome outcome = ParseQueryArguments(args, options);
    if (outcome.kind == ParseOutcome::Kind::Help) {
        std::fputs(QueryHelp().c_str(), stdout);
        return kExitOk;
    }
    if (outcome.kind == ParseOutcome::Kind::Error) {
        std::fprintf(stderr, "tessarine query: %s\n", outcome.error.c_str());
        return kExitUsage;
    }
    std::string password, error, warning;
    const std::string prompt = "Password for " + options.device.user + "@" + options.device.host + ":" +
                               std::to_string(options.device.port) + ": ";
    if (!ObtainPassword(options.device.password, prompt, password, error, warning)) {
        std::fprintf(stderr, "tessarine query: %s\n", error.c_str());
        return kExitUsage;
    }
    if (!warning.empty())
        std::fprintf(stderr, "tessarine query: warning: %s\n", warning.c_str());

    DriverLibrary library;
    if (!library.Load(options.device.library, error)) {
        hostkit::WipeSecret(password);
        std::fprintf(stderr, "tessarine query: %s\n", error.c_str());
        return kExitLibrary;
    }
    QueryAnswer answer;
    std::string failure;
    const int code = Discover(options.device, password, library, answer, failure);
    hostkit::WipeSecret(password);
    if (answer.reported || code == kExitOk)
        std::fputs((options.json ? FormatQueryJson(answer) : FormatQueryText(answer)).c_str(), stdout);
    std::fflush(stdout);
    if (code != kExitOk)
        std::fprintf(stderr, "tessarine query: %s\n", failure.c_str());
    return code;
}

}  // namespace tessarine::tool
