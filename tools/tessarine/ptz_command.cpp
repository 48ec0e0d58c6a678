#include "ptz_command.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "device_steps.h"
#include "device_text.h"
#include "exit_codes.h"
#include "host_log_sink.h"
#include "host_open_parameters.h"
#include "host_video_sink.h"
#include "hostkit/driver_library.h"
#include "hostkit/frame_allocator.h"
#include "hostkit/stream_settings.h"
#include "tessarine/capture_driver.h"
#include "tessarine/ptz.h"

namespace tessarine::tool {

namespace {

namespace ip = velmora::ipcapture;

// PTZ host parameters a recorder's device query would have written, for a camera like Vivotek's.
const std::pair<uint32_t, const char*> kPtzDefaults[] = {{ip::kPresetCountParameter, "20"},
                                                         {ip::kPtzCapabilityParameter, "11111110"},
                                                         {ip::kPtzCommandStyleParameter, "0"},
                                                         {ip::kPtzSubtypeParameter, "XYS"}};

// The position in kNames is the value returned, so the order of the table has to follow the
// driver's direction numbers: "down" gives 3 and "up-right" gives 5.
int32_t Direction(const std::string& word) {
    static const char* const kNames[] = {"left",    "right",    "up",        "down",
                                         "up-left", "up-right", "down-left", "down-right"};
    for (int32_t i = 0; i < 8; ++i)
        if (word == kNames[i])
            return i;
    // A word outside the table is not an error here; the caller passes this value on to Move.
    return ip::kPTZNoDirection;
}

std::string Quoted(const std::string& name) {
    return "'" + TerminalText(name) + "'";
}

// Names up to this length are listed whole, as they always were; longer ones shortened with a mark.
constexpr size_t kListedNameBytes = 255;
// The largest buffer offered for one name. The driver copies a name only into a buffer that holds
// all of it, so the buffer grows until it does.
constexpr size_t kMaxNameBuffer = 64 * 1024;

int32_t ReadPresetName(ip::IIPPTZApiEx& api, int32_t position, std::string& name) {
    std::vector<char> buffer(256);
    for (;;) {
        const int32_t code = api.GetPresetName(position, buffer.data(), static_cast<uint32_t>(buffer.size()));
        if (code == ip::kPTZSuccess)
            name.assign(buffer.data());
        if (code != ip::kPTZInvalidArgument || buffer.size() >= kMaxNameBuffer)
            return code;
        buffer.resize(buffer.size() * 4);
    }
}

// A motion for the time asked, then the stop of everything started.
int TimedMotion(const PtzOptions& options, ip::IIPPTZApiEx& api, StopSignal& stop, std::string& failure) {
    const std::string& a = options.action;
    const std::string& w = options.arguments[0];
    int32_t result = ip::kPTZSuccess;
    if (a == "move")
        result = api.Move(Direction(w), options.speed);
    else if (a == "zoom")
        result = w == "in" ? api.ZoomIn(options.speed) : api.ZoomOut(options.speed);
    else if (a == "focus")
        result = w == "near" ? api.FocusNear(options.speed) : api.FocusFar(options.speed);
    else
        result = w == "open" ? api.IrisOpen(options.speed) : api.IrisClose(options.speed);
    if (result != ip::kPTZSuccess) {
        failure = "the driver did not take the " + a + " command (" + std::to_string(result) + ")";
        return kExitFailure;
    }
    std::printf("%s %s at speed %u for %.1f s\n", a.c_str(), w.c_str(), options.speed,
                options.durationMs / 1000.0);
    std::fflush(stdout);
    stop.WaitFor(options.durationMs);  // Ctrl-C ends it early
    if (api.Stop() != ip::kPTZSuccess) {
        failure = "the driver did not take the stop command";
        return kExitFailure;
    }
    return kExitOk;
}

int Presets(const PtzOptions& options, ip::IIPPTZApiEx& api, std::string& failure) {
    const std::string& what = options.arguments[0];
    if (what == "list") {
        const int32_t count = api.GetPresetCount();
        ip::PTZ_CAPABILITIES caps{};
        const uint32_t slots =
            api.GetCapabilities(&caps) == ip::kPTZSuccess ? caps.field[ip::kPTZCapPresetLimit] : 0;
        std::printf("%d preset%s (the device keeps up to %u)\n", count, count == 1 ? "" : "s", slots);
        for (int32_t i = 0; i < count; ++i) {
            std::string name;
            switch (ReadPresetName(api, i, name)) {
                case ip::kPTZSuccess:
                    std::printf("%d %s\n", i, ShortenedTerminalText(name, kListedNameBytes).c_str());
                    break;
                case ip::kPTZInvalidArgument:
                    std::printf("%d (a name longer than %zu bytes)\n", i, kMaxNameBuffer - 1);
                    break;
                default:  // deleted meanwhile
                    break;
            }
        }
        return kExitOk;
    }
    const std::string& name = options.arguments[1];
    if (what == "add") {
        switch (api.AddPreset(name.c_str())) {
            case ip::kPTZSuccess:
                std::printf("added preset %s at position %d\n", Quoted(name).c_str(),
                            api.GetPresetCount() - 1);
                return kExitOk;
            case ip::kPTZNoFreePreset:
                failure = "no free preset slot for " + Quoted(name) + ": delete one first";
                return kExitFailure;
            case ip::kPTZNotQueued:
                failure = "the device has no preset slots (host parameter 4)";
                return kExitFailure;
            default:
                failure = "preset " + Quoted(name) +
                          " was refused: a name may not hold & ! < > ' \", "
                          "or the device refused it";
                return kExitFailure;
        }
    }
    const bool ok = what == "delete" ? api.DeletePreset(name.c_str()) == ip::kPTZSuccess
                                     : api.GotoPreset(0, name.c_str()) == ip::kPTZSuccess;
    if (!ok) {
        failure = "no preset " + Quoted(name) + ", or the device refused to " + what + " it";
        return kExitFailure;
    }
    std::printf("%s preset %s\n", what == "delete" ? "deleted" : "recalled", Quoted(name).c_str());
    return kExitOk;
}

}  // namespace

int RunPtz(const PtzOptions& options, const std::string& password, Console& console, StopSignal& stop,
           std::string& failure) {
    const DeviceOptions& device = options.device;
    HostParameters parameters;
    if (!CollectHostParameters(device, parameters, failure))
        return kExitUsage;
    for (const auto& [number, value] : kPtzDefaults)
        if (!parameters.Find(number))
            parameters.Set(number, value);

    std::string model = device.model;
    if (const int code = CheckDevice(device, password, console, model, failure); code != kExitOk)
        return code;
    if (model.empty())
        model = "unknown";

    hostkit::DriverLibrary library;
    if (!library.Load(device.library, failure))
        return kExitLibrary;
    CRunHostDirectory hostDirectory;
    if (!hostDirectory.Prepare(device, console, failure))
        return kExitFailure;

    HostLogSink log([&console](const std::string& line) { console.Line(line); }, device.logLevel,
                    device.inputs);
    hostkit::CFrameAllocator allocator;
    HostOpenParameters open;
    DescribeDevice(device, model, password, parameters, open);
    open.device.ptz = true;
    HostVideoSink sink(0, std::unique_ptr<FrameWriter>());  // centre only needs the video to run

    // The driver goes before the host objects it uses.
    auto driver = library.CreateDriver();
    if (!driver || !driver->Open(&log, &allocator, &open)) {
        failure = "the driver did not open the device";
        return kExitLibrary;
    }
    auto finish = [&](int code) {
        driver->Close();
        driver.reset();
        return code;
    };
    ip::IIPPTZDriverEx* ptz = driver->GetPTZDriverEx();
    ip::IIPPTZApiEx* api = ptz ? ptz->GetPTZApiEx(0) : nullptr;
    if (!api) {
        failure = "the driver has no PTZ control for this device";
        return finish(kExitLibrary);
    }
    if (api->IsPTZAvailable() != 1) {
        failure = "the device has no PTZ on input 0 (host parameter 5 or the device says so)";
        return finish(kExitFailure);
    }
    stop.SetGraceful(true);

    int code = kExitOk;
    bool queued = true;  // commands went to the driver's queue and need time to reach the device
    const std::string& a = options.action;
    if (a == "preset") {
        code = Presets(options, *api, failure);
        queued = false;
    } else if (a == "stop") {
        // Stop ends only motions this control started: start each at the lowest speed first.
        const bool ok = api->Move(ip::kPTZLeft, 1) == ip::kPTZSuccess && api->ZoomIn(1) == ip::kPTZSuccess &&
                        api->Stop() == ip::kPTZSuccess;
        if (!ok) {
            failure = "the driver did not take the stop command";
            code = kExitFailure;
        } else {
            std::printf("stopped pan, tilt and zoom\n");
        }
    } else if (a == "centre") {
        hostkit::CStreamSettings settings;
        settings.format.pictureSize.width = options.width;
        settings.format.pictureSize.height = options.height;
        ip::IIPVideoCapture* capture = driver->GetVideoCapture();
        if (!capture || !capture->StartChannel(0, &sink, &settings)) {
            failure = "the video of input 0 did not start";
            code = kExitFailure;
        } else {
            const uint32_t x = static_cast<uint32_t>(std::stoul(options.arguments[0]));
            const uint32_t y = static_cast<uint32_t>(std::stoul(options.arguments[1]));
            if (api->Center(x, y, 0) != ip::kPTZSuccess) {
                failure = "the driver did not take the centre command";
                code = kExitFailure;
            } else {
                std::printf("turned towards %u %u of the %ux%u picture\n", x, y, options.width,
                            options.height);
                std::fflush(stdout);
            }
            stop.WaitFor(options.settleMs);
            capture->StopChannel(0);
            queued = false;
        }
    } else {
        code = TimedMotion(options, *api, stop, failure);
    }
    if (queued && code == kExitOk)
        stop.WaitFor(options.settleMs);
    return finish(code);
}

int RunPtzCommand(const std::vector<std::string>& args) {
    PtzOptions options;
    // A value here is the exit code of a run that ends with parsing; without one the command goes
    // on.
    if (const auto end = EndAfterParsing("ptz", ParsePtzArguments(args, options), PtzHelp))
        return *end;
    return RunDeviceCommand("ptz", options.device,
                            [&](const std::string& password, StopSignal& stop, std::string& failure) {
                                return RunPtz(options, password, Console::Standard(), stop, failure);
                            });
}

}  // namespace tessarine::tool
