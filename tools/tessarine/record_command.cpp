#include "record_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "device_probe.h"
#include "driver_library.h"
#include "exit_codes.h"
#include "host_log_sink.h"
#include "host_open_parameters.h"
#include "hostkit/frame_allocator.h"
#include "hostkit/stream_settings.h"
#include "input_status.h"
#include "password_source.h"
#include "query_command.h"
#include "tessarine/capture_driver.h"

namespace tessarine::tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kTickMs = 200;
constexpr uint32_t kLiveStatusMs = 500;
constexpr uint32_t kPlainStatusMs = 5000;
constexpr uint32_t kFlushMs = 1000;

uint64_t MsSince(Clock::time_point start) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

int Fail(RecordReport& report, int code, std::string failure) {
    report.exitCode = code;
    report.failure = std::move(failure);
    return code;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

// Average rates over the span between an input's first and last frame.
void AverageRates(const InputCounters& counters, double& fps, double& bitsPerSecond) {
    fps = 0;
    bitsPerSecond = 0;
    if (counters.frames < 2)
        return;
    const double span = std::chrono::duration<double>(counters.lastFrame - counters.firstFrame).count();
    if (span <= 0)
        return;
    fps = static_cast<double>(counters.frames - 1) / span;
    bitsPerSecond = static_cast<double>(counters.bytes) * 8.0 * fps / static_cast<double>(counters.frames);
}

// What the status line names as an input's last error: a write failure first, then the driver's
// own words, then a frame the file could not take.
std::string LastErrorOf(const InputCounters& counters, const HostLogSink& log, uint32_t input) {
    if (counters.writeFailed)
        return counters.error;
    std::string text = log.LastError(static_cast<int>(input));
    if (text.empty())
        text = log.LastError(-1);
    if (text.empty())
        text = counters.error;
    return text;
}

}  // namespace

bool MakeDirectories(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "the output folder has no name";
        return false;
    }
    std::string partial;
    size_t at = 0;
    while (at != std::string::npos) {
        const size_t slash = path.find('/', at + 1);
        partial = path.substr(0, slash);
        at = slash;
        if (partial.empty() || partial == "." || partial == "..")
            continue;
        struct stat info {};
        if (stat(partial.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                error = "cannot use the output folder " + path + ": " + partial + " is not a folder";
                return false;
            }
            continue;
        }
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "cannot create the output folder " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    if (access(path.c_str(), W_OK | X_OK) != 0) {
        error = "cannot write to the output folder " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

int Record(const RecordOptions& options, const std::string& password, Console& console, StopSignal& stop,
           RecordReport& report) {
    DeviceOptions device = options.device;
    report = RecordReport{};
    report.device = device.host + ":" + std::to_string(device.port);
    report.stream = StreamTypeName(device.streamType, device.mjpegOverHttp);

    std::string error;
    HostParameters parameters;
    if (!CollectHostParameters(device, parameters, error))
        return Fail(report, kExitUsage, error);
    if (!MakeDirectories(options.outputDirectory, error))
        return Fail(report, kExitOutput, error);

    DriverLibrary library;
    std::string model = device.model;
    if (options.discover) {
        // The device says what it is; what the user gave on the command line still wins.
        if (!library.Load(device.library, error))
            return Fail(report, kExitLibrary, error);
        QueryAnswer answer;
        const int code = Discover(device, password, library, answer, error);
        if (code != kExitOk)
            return Fail(report, code, error);
        if (!device.streamGiven)
            device.streamType = StreamTypeOf(answer, device.mjpegOverHttp);
        if (!device.inputsGiven)
            device.inputs =
                std::max<uint32_t>(1, answer.capabilities[velmora::ipcapture::kCapabilityVideoInputs]);
        if (model.empty())
            model = ModelOf(answer);
        for (uint32_t input : options.selectedInputs)
            if (input >= device.inputs)
                return Fail(report, kExitUsage,
                            "input " + std::to_string(input) + " does not exist: " + answer.typeName +
                                " has " + std::to_string(device.inputs) + " video input" +
                                (device.inputs == 1 ? "" : "s"));
        const HostParameters discovered = ParametersOf(answer);
        if (!CollectHostParameters(device, parameters, error, &discovered))
            return Fail(report, kExitUsage, error);
        report.stream = StreamTypeName(device.streamType, device.mjpegOverHttp);
        console.Line("discovered " + answer.typeName + ": " + report.stream + ", " +
                     std::to_string(device.inputs) + " video input" + (device.inputs == 1 ? "" : "s"));
    } else if (device.probe) {
        const ProbeResult probe =
            ProbeDevice(device.host, device.port, device.user, password, device.timeoutMs);
        switch (probe.outcome) {
            case ProbeOutcome::Reachable:
                break;
            case ProbeOutcome::BadAddress:
            case ProbeOutcome::Unreachable:
                return Fail(report, kExitUnreachable, probe.message);
            case ProbeOutcome::LoginFailed:
                return Fail(report, kExitLoginFailed, probe.message);
        }
        if (model.empty())
            model = probe.model;
    } else if (!IsValidHostName(device.host)) {
        return Fail(report, kExitUnreachable, "'" + device.host + "' is not a host name or IPv4 address");
    }
    if (model.empty())
        model = "unknown";

    if (!options.discover && !library.Load(device.library, error))
        return Fail(report, kExitLibrary, error);

    // Every input to record gets its file before the driver opens, so that an unwritable file
    // fails at once.
    std::vector<uint32_t> inputs = options.selectedInputs;
    if (inputs.empty())
        for (uint32_t i = 0; i < device.inputs; ++i)
            inputs.push_back(i);
    const FileFormat format = RecordFileFormat(device.streamType, options.mjpegMultipart);
    // From here a first Ctrl-C stops cleanly, so that no empty file is left behind.
    stop.SetGraceful(true);
    std::vector<std::unique_ptr<HostVideoSink>> sinks;
    for (uint32_t input : inputs) {
        const std::string path =
            JoinPath(options.outputDirectory, "input" + std::to_string(input) + "." + FileExtension(format));
        auto writer = FrameWriter::Create(path, format, options.overwrite, error);
        if (!writer) {
            for (auto& sink : sinks) {
                sink->Finish();
                unlink(sink->Path().c_str());
            }
            return Fail(report, kExitOutput, error);
        }
        sinks.push_back(std::make_unique<HostVideoSink>(input, std::move(writer)));
        InputReport entry;
        entry.input = input;
        entry.path = path;
        entry.format = format;
        report.inputs.push_back(entry);
    }

    if (!device.hostDirectory.empty())
        setenv("TESSARINE_HOST_DIR", device.hostDirectory.c_str(), 1);

    HostLogSink log([&console](const std::string& line) { console.Line(line); }, device.logLevel,
                    device.inputs);
    hostkit::CFrameAllocator allocator;
    HostOpenParameters open;
    open.device.model = model;
    open.device.channelCount = device.inputs;
    open.connection.host = device.host;
    open.connection.port = device.port;
    open.connection.timeout = device.timeoutMs;
    open.connection.streamType = device.streamType;
    open.connection.user = device.user;
    open.connection.password = password;
    open.parameters = parameters;

    // The driver goes before the host objects it uses.
    auto driver = library.CreateDriver();
    auto finish = [&](int code, std::string failure) {
        if (driver) {
            driver->Close();
            driver.reset();
        }
        for (size_t i = 0; i < sinks.size(); ++i) {
            sinks[i]->Finish();
            report.inputs[i].counters = sinks[i]->Counters();
            if (report.inputs[i].counters.frames == 0) {
                unlink(sinks[i]->Path().c_str());
                report.inputs[i].path.clear();
            }
        }
        report.framesNotReleased = allocator.Counts().live;
        return Fail(report, code, std::move(failure));
    };
    if (!driver)
        return finish(kExitLibrary, "the driver library made no driver object");
    if (!driver->Open(&log, &allocator, &open)) {
        std::string reason = log.LastError(-1);
        return finish(kExitLibrary,
                      "the driver did not open " + report.device + (reason.empty() ? "" : ": " + reason));
    }
    velmora::ipcapture::IIPVideoCapture* video = driver->GetVideoCapture();
    if (!video)
        return finish(kExitLibrary, "the driver has no video capture object for " + report.device);

    hostkit::CStreamSettings settings;
    settings.format.pictureSize.width = options.width;
    settings.format.pictureSize.height = options.height;
    settings.rate.frameInterval = options.frameIntervalMs;
    settings.rate.quality = options.quality;

    std::vector<InputStatus> status(inputs.size());
    std::vector<RateMeter> meters(inputs.size());
    bool anyChannel = false;
    for (size_t i = 0; i < inputs.size(); ++i) {
        status[i].input = inputs[i];
        report.inputs[i].started = video->StartChannel(inputs[i], sinks[i].get(), &settings);
        uint32_t state = velmora::ipcapture::kVideoStateStopped, value = 0;
        report.inputs[i].hasChannel = video->GetChannelState(inputs[i], &state, &value, nullptr, 0);
        status[i].state = report.inputs[i].started ? StateFromDriver(report.inputs[i].hasChannel, state)
                                                   : InputState::StartFailed;
        status[i].driverState = state;
        anyChannel = anyChannel || report.inputs[i].hasChannel;
    }
    if (!anyChannel) {
        for (size_t i = 0; i < inputs.size(); ++i)
            video->StopChannel(inputs[i]);
        return finish(kExitNoVideo, "the driver made no video channel for the " + report.stream +
                                        " stream of " + report.device);
    }

    const Clock::time_point start = Clock::now();
    bool statusShown = false;
    uint64_t lastStatus = 0;
    uint64_t lastFlush = 0;
    bool timedOut = false;
    bool writeFailed = false;
    const uint32_t statusInterval = console.Live() ? kLiveStatusMs : kPlainStatusMs;
    auto refresh = [&](uint64_t now) {
        std::vector<std::string> lines;
        for (size_t i = 0; i < inputs.size(); ++i) {
            InputStatus& s = status[i];
            s.counters = sinks[i]->Counters();
            meters[i].Add(now, s.counters.frames, s.counters.bytes);
            s.fps = meters[i].FramesPerSecond();
            s.bitsPerSecond = meters[i].BitsPerSecond();
            if (s.state != InputState::StartFailed) {
                uint32_t state = velmora::ipcapture::kVideoStateStopped, value = 0;
                const bool hasChannel = video->GetChannelState(inputs[i], &state, &value, nullptr, 0);
                s.state = StateFromDriver(hasChannel, state);
                s.driverState = state;
            }
            s.lastError = LastErrorOf(s.counters, log, inputs[i]);
            lines.push_back(FormatStatusLine(s));
        }
        return lines;
    };

    while (true) {
        if (stop.WaitFor(kTickMs)) {
            report.interrupted = true;
            break;
        }
        const uint64_t now = MsSince(start);
        const std::vector<std::string> lines = refresh(now);
        if (options.status && (!statusShown || now - lastStatus >= statusInterval)) {
            console.SetStatus(lines);
            statusShown = true;
            lastStatus = now;
        }
        if (now - lastFlush >= kFlushMs) {
            for (auto& sink : sinks)
                sink->Flush();
            lastFlush = now;
        }
        bool anyFrames = false;
        for (const InputStatus& s : status) {
            anyFrames = anyFrames || s.counters.frames > 0;
            writeFailed = writeFailed || s.counters.writeFailed;
        }
        if (writeFailed)
            break;
        if (options.durationMs && now >= options.durationMs)
            break;
        if (options.frameTimeoutMs && !anyFrames && now >= options.frameTimeoutMs) {
            timedOut = true;
            break;
        }
    }
    report.seconds = static_cast<double>(MsSince(start)) / 1000.0;
    if (options.status) {
        console.SetStatus(refresh(MsSince(start)));
        console.ClearStatus();
    }
    if (report.interrupted)
        console.Line("stopping (Ctrl-C again quits at once)");
    for (size_t i = 0; i < inputs.size(); ++i)
        report.inputs[i].lastState = StateName(status[i].state, status[i].driverState);

    for (size_t i = 0; i < inputs.size(); ++i)
        video->StopChannel(inputs[i]);
    finish(kExitOk, {});
    for (size_t i = 0; i < inputs.size(); ++i)
        report.inputs[i].lastError = LastErrorOf(report.inputs[i].counters, log, inputs[i]);

    for (const InputReport& input : report.inputs) {
        if (input.counters.writeFailed)
            return Fail(report, kExitOutput, input.counters.error);
    }
    for (const InputReport& input : report.inputs) {
        if (input.counters.frames == 0) {
            std::string failure = "no frames from input " + std::to_string(input.input);
            if (timedOut)
                failure += " within " + FormatSeconds(options.frameTimeoutMs);
            if (!input.lastState.empty())
                failure += " (channel " + input.lastState + ")";
            if (!input.lastError.empty())
                failure += "; last error: " + input.lastError;
            else if (input.hasChannel)
                failure +=
                    "; the device may refuse the stream settings (--size, --fps, --stream; "
                    "host parameter 6=2 for devices with named sizes such as video servers)";
            return Fail(report, kExitNoVideo, failure);
        }
    }
    return Fail(report, kExitOk, {});
}

std::string FormatSummary(const RecordReport& report) {
    char head[160];
    std::snprintf(head, sizeof head, "Recorded %.1f s of %s from %s:\n", report.seconds,
                  report.stream.c_str(), report.device.c_str());
    std::string text = head;
    for (const InputReport& input : report.inputs) {
        const InputCounters& c = input.counters;
        text += "  input " + std::to_string(input.input) + ": ";
        if (c.frames == 0) {
            text += "no frames";
            if (!input.hasChannel)
                text += " (the driver made no channel)";
            text += "; no file kept";
            if (!input.lastError.empty())
                text += "; last error: " + input.lastError;
            text += "\n";
            continue;
        }
        double fps = 0, bits = 0;
        AverageRates(c, fps, bits);
        char line[256];
        std::snprintf(line, sizeof line, "%llu frames (%llu key), %ux%u, %.1f fps, %s, %s -> %s\n",
                      static_cast<unsigned long long>(c.frames), static_cast<unsigned long long>(c.keyFrames),
                      c.width, c.height, fps, FormatBitRate(bits).c_str(), FormatBytes(c.bytes).c_str(),
                      input.path.c_str());
        text += line;
        std::string notes;
        if (c.skipped)
            notes += std::to_string(c.skipped) + " before the first key frame skipped; ";
        if (c.rejected)
            notes += std::to_string(c.rejected) + " refused (" + c.error + "); ";
        if (c.signalLost)
            notes += "signal lost " + std::to_string(c.signalLost) + " times; ";
        if (c.writeFailed)
            notes += c.error + "; ";
        if (!notes.empty()) {
            notes.resize(notes.size() - 2);
            text += "           " + notes + "\n";
        }
    }
    if (report.framesNotReleased)
        text +=
            "  warning: the driver did not release " + std::to_string(report.framesNotReleased) + " frames\n";
    return text;
}

int RunRecordCommand(const std::vector<std::string>& args) {
    RecordOptions options;
    const ParseOutcome outcome = ParseRecordArguments(args, options);
    if (outcome.kind == ParseOutcome::Kind::Help) {
        std::fputs(RecordHelp().c_str(), stdout);
        return kExitOk;
    }
    if (outcome.kind == ParseOutcome::Kind::Error) {
        std::fprintf(stderr, "tessarine record: %s\n", outcome.error.c_str());
        return kExitUsage;
    }

    std::string password, error, warning;
    const std::string prompt = "Password for " + options.device.user + "@" + options.device.host + ":" +
                               std::to_string(options.device.port) + ": ";
    if (!ObtainPassword(options.device.password, prompt, password, error, warning)) {
        std::fprintf(stderr, "tessarine record: %s\n", error.c_str());
        return kExitUsage;
    }
    if (!warning.empty())
        std::fprintf(stderr, "tessarine record: warning: %s\n", warning.c_str());

    StopSignal stop;
    if (!stop.Install()) {
        hostkit::WipeSecret(password);
        std::fprintf(stderr, "tessarine record: cannot set up signal handling\n");
        return kExitFailure;
    }
    Console& console = Console::Standard();
    RecordReport report;
    const int code = Record(options, password, console, stop, report);
    hostkit::WipeSecret(password);
    if (!report.inputs.empty() && (code == kExitOk || code == kExitNoVideo || code == kExitOutput) &&
        report.seconds > 0)
        std::fputs(FormatSummary(report).c_str(), stdout);
    std::fflush(stdout);
    if (code != kExitOk)
        std::fprintf(stderr, "tessarine record: %s\n", report.failure.c_str());
    return code;
}

}  // namespace tessarine::tool
