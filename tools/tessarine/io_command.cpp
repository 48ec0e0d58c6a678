#include "io_command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "commands.h"
#include "device_steps.h"
#include "exit_codes.h"
#include "host_log_sink.h"
#include "host_open_parameters.h"
#include "hostkit/driver_library.h"
#include "hostkit/frame_allocator.h"
#include "tessarine/capture_driver.h"
#include "tessarine/capture_io.h"

namespace tessarine::tool {

namespace {

using Clock = std::chrono::steady_clock;

const char* InputStateName(uint32_t state) {
    switch (state) {
        case ip::kIOStateActive:
            return "active";
        case ip::kIOStateInactive:
            return "inactive";
        default:
            return "unknown";
    }
}

// The host's I/O callback: one line per event, written whole.
class EventPrinter : public ip::IIOCallback {
  public:
    explicit EventPrinter(FILE* out) : m_out(out) {}

    // Counts and prints each call, without comparing the state with the one before.
    void OnInputChanged(uint32_t input, uint32_t state) override {
        ++changes;
        Print("input " + std::to_string(input) + " " + InputStateName(state));
    }
    void OnConnectionLost() override {
        ++connectionLost;
        Print("connection lost");
    }
    void Print(const std::string& text) {
        // The time is taken under the lock too, so lines come out in the order of their times.
        std::lock_guard lock(m_mutex);
        std::fprintf(m_out, "%s %s\n", TimeOfDay().c_str(), text.c_str());
        // Shows the event at once even when the output is a pipe or a file, which stdio buffers in
        // blocks.
        std::fflush(m_out);
    }

    // Atomic because the driver may count on its own thread while RunIo() reads.
    std::atomic<uint64_t> changes{0};
    std::atomic<uint64_t> connectionLost{0};

  private:
    // Borrowed from the caller and not closed here.
    FILE* m_out;
    std::mutex m_mutex;
};

// Returns the code so that a caller can report and leave in one statement. The successful end
// passes through here as well, with an empty text.
int Fail(IoReport& report, int code, std::string failure) {
    report.exitCode = code;
    report.failure = std::move(failure);
    return code;
}

}  // namespace

int RunIo(const IoOptions& options, const std::string& password, Console& console, FILE* out,
          StopSignal& stop, IoReport& report) {
    const DeviceOptions& device = options.device;
    report = IoReport{};
    const std::string name = device.host + ":" + std::to_string(device.port);

    std::string error;
    HostParameters parameters;
    if (!CollectHostParameters(device, parameters, error))
        return Fail(report, kExitUsage, error);

    std::string model = device.model;
    if (const int code = CheckDevice(device, password, console, model, error); code != kExitOk)
        return Fail(report, code, error);
    if (model.empty())
        model = "unknown";

    hostkit::DriverLibrary library;
    if (!library.Load(device.library, error))
        return Fail(report, kExitLibrary, error);
    CRunHostDirectory hostDirectory;
    if (!hostDirectory.Prepare(device, console, error))
        return Fail(report, kExitFailure, error);

    HostLogSink log([&console](const std::string& line) { console.Line(line); }, device.logLevel,
                    device.inputs);
    hostkit::CFrameAllocator allocator;
    EventPrinter events(out);
    HostOpenParameters open;
    DescribeDevice(device, model, password, parameters, open);
    // Inputs are read only when they are watched.
    open.device.inputCount = options.watch ? options.digitalInputs : 0;
    open.device.outputCount = options.digitalOutputs;

    // The driver goes before the host objects it uses.
    auto driver = library.CreateDriver();
    auto finish = [&](int code, std::string failure) {
        if (driver) {
            driver->Close();
            driver.reset();
        }
        report.changes = events.changes.load();
        report.connectionLost = events.connectionLost.load();
        return Fail(report, code, std::move(failure));
    };
    if (!driver)
        return finish(kExitLibrary, "the driver library made no driver object");
    if (!driver->Open(&log, &allocator, &open)) {
        const std::string reason = log.LastError(-1);
        return finish(kExitLibrary,
                      "the driver did not open " + name + (reason.empty() ? "" : ": " + reason));
    }
    ip::ICaptureIOApi* io = driver->GetIO();
    if (!io)
        return finish(kExitLibrary, "the driver has no digital I/O object for " + name);
    io->SetCallback(&events);
    stop.SetGraceful(true);
    if (!io->StartIO()) {
        io->StopIO();
        const std::string reason = log.LastError(-1);
        return finish(kExitLibrary, "the driver did not start the digital I/O of " + name +
                                        (reason.empty() ? "" : ": " + reason));
    }

    for (const OutputSetting& setting : options.settings) {
        const bool on = setting.state == ip::kIOStateActive;
        if (!io->SetOutput(setting.output, setting.state)) {
            io->StopIO();
            return finish(kExitFailure,
                          "the driver did not take the setting of output " + std::to_string(setting.output));
        }
        events.Print("output " + std::to_string(setting.output) + (on ? " on" : " off") + " requested");
    }

    // The driver applies settings on its own thread and reports only failures: give the device
    // time to answer before the stop ends a request under way.
    auto switchFailed = [&] {
        for (const std::string& text : log.Texts())
            if (text.find("Unable to switch state of digital output") != std::string::npos)
                return true;
        return false;
    };
    const uint32_t waitMs = options.watch ? options.durationMs : options.holdMs;
    const Clock::time_point start = Clock::now();
    for (;;) {
        const auto elapsed = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        if ((waitMs != 0 || !options.watch) && elapsed >= waitMs)
            break;
        const uint32_t step =
            waitMs == 0 ? 200u : static_cast<uint32_t>(std::min<uint64_t>(200, waitMs - elapsed));
        if (stop.WaitFor(step)) {
            console.Line("stopping");
            break;
        }
        if (!options.watch && switchFailed())
            break;
    }
    io->StopIO();
    if (!options.settings.empty() && switchFailed())
        return finish(kExitFailure,
                      "the device did not switch the output" +
                          std::string(options.settings.size() == 1 ? "" : "s") + " of " + name +
                          " (see the driver's log; a device slower than --hold needs a longer one)");
    return finish(kExitOk, {});
}

int RunIoCommand(const std::vector<std::string>& args) {
    IoOptions options;
    // A value means that the command is already over after parsing, and it becomes the exit code.
    if (const auto end = EndAfterParsing("io", ParseIoArguments(args, options), IoHelp))
        return *end;

    return RunDeviceCommand(
        "io", options.device, [&](const std::string& password, StopSignal& stop, std::string& failure) {
            IoReport report;
            const int code = RunIo(options, password, Console::Standard(), stdout, stop, report);
            // The totals are printed only for a watch that ended well; otherwise the failure text
            // handed back below has to explain the result.
            if (options.watch && code == kExitOk)
                std::printf("%llu input change%s, connection lost %llu time%s\n",
                            static_cast<unsigned long long>(report.changes), report.changes == 1 ? "" : "s",
                            static_cast<unsigned long long>(report.connectionLost),
                            report.connectionLost == 1 ? "" : "s");
            failure = report.failure;
            return code;
        });
}

}  // namespace tessarine::tool
