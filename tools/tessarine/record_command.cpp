#include "record_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "commands.h"
#include "container_audio_sink.h"
#include "device_probe.h"
#include "device_steps.h"
#include "exit_codes.h"
#include "host_log_sink.h"
#include "host_open_parameters.h"
#include "hostkit/driver_library.h"
#include "hostkit/frame_allocator.h"
#include "hostkit/host_codec_list.h"
#include "hostkit/stream_settings.h"
#include "input_status.h"
#include "libav.h"
#include "query_command.h"
#include "tessarine/capture_driver.h"

namespace tessarine::tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kTickMs = 200;
// Without a status line the loop only flushes the files, looks for write failures and ends the
// recording, so it wakes once per flush (and at the end of the duration or frame time-out).
constexpr uint32_t kQuietTickMs = 1000;
constexpr uint32_t kLiveStatusMs = 500;
constexpr uint32_t kPlainStatusMs = 5000;
constexpr uint32_t kFlushMs = 1000;
// Past the duration a container recording looks often whether its last frames are in, and waits
// for them no longer than this.
constexpr uint32_t kEndTickMs = 50;
constexpr uint32_t kEndGraceMs = 2000;
// The look at an RTSP port the driver could not connect to: a refusal comes at once.
constexpr uint32_t kPortLookMs = 1000;
constexpr uint16_t kUsualRtspPort = 554;
// A device's list of picture sizes, as long as the message takes it.
constexpr size_t kMaxSizeList = 400;

// Uses the steady clock, so setting the system time during a recording changes neither its length
// nor its time-outs.
uint64_t MsSince(Clock::time_point start) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    // An empty folder leaves the name relative to the current directory, and a slash at the end is
    // not doubled.
    if (dir.empty() || dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

// Average rates over the span between an input's first and last frame.
void AverageRates(const InputCounters& counters, double& fps, double& bitsPerSecond) {
    // Both rates stay 0 when there are fewer than two frames or no time between them, which also
    // keeps the divisions below from dividing by zero.
    fps = 0;
    bitsPerSecond = 0;
    if (counters.frames < 2)
        return;
    const double span = std::chrono::duration<double>(counters.lastFrame - counters.firstFrame).count();
    if (span <= 0)
        return;
    // n frames enclose n - 1 intervals: 101 frames over 4 s are 25 fps. The bit rate is the mean
    // frame size times that rate, so 1,010,000 bytes in those frames give 10,000 * 8 * 25 =
    // 2,000,000 bit/s.
    fps = static_cast<double>(counters.frames - 1) / span;
    bitsPerSecond = static_cast<double>(counters.bytes) * 8.0 * fps / static_cast<double>(counters.frames);
}

uint64_t FileBytes(const std::vector<std::string>& paths) {
    uint64_t bytes = 0;
    for (const std::string& path : paths) {
        struct stat info {};
        if (!path.empty() && stat(path.c_str(), &info) == 0)
            bytes += static_cast<uint64_t>(info.st_size);
    }
    return bytes;
}

// What the status line names as an input's last error: a write failure first, then the driver's
// own words, then a frame the file could not take.
std::string LastErrorOf(const InputCounters& counters, const HostLogSink& log, uint32_t input) {
    if (counters.writeFailed)
        return counters.error;
    // A message logged for this input goes before one logged under -1, which belongs to no single
    // input.
    std::string text = log.LastError(static_cast<int>(input));
    if (text.empty())
        text = log.LastError(-1);
    if (text.empty())
        text = counters.error;
    return text;
}

}  // namespace

double RecordedSeconds(const InputCounters& counters, bool raw) {
    if (!raw)
        return static_cast<double>(counters.recordedMs) / 1000.0;
    // An elementary stream has no times: its frames at their average rate.
    double fps = 0, bits = 0;
    AverageRates(counters, fps, bits);
    return fps > 0 ? static_cast<double>(counters.frames) / fps : 0;
}

bool MakeDirectories(const std::string& path, std::string& error, std::vector<std::string>* created) {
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
        if (mkdir(partial.c_str(), 0755) == 0) {
            if (created)
                created->push_back(partial);
        } else if (errno != EEXIST) {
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

void RemoveEmptyDirectories(const std::vector<std::string>& created) {
    for (auto it = created.rbegin(); it != created.rend(); ++it)
        if (rmdir(it->c_str()) != 0)
            return;
}

// What the session holds between its steps. Members are destroyed in reverse order: the driver
// goes before the host objects it uses.
struct CRecordSession::Impl {
    CRunHostDirectory hostDirectory;  // outlives the driver that reads it
    DeviceOptions device;             // the options' device, with what --discover learnt
    std::string model;
    HostParameters parameters;
    std::vector<uint32_t> inputs;
    std::vector<std::unique_ptr<HostVideoSink>> sinks;
    // Audio (--audio): the codecs offered and the sinks; they outlive the driver as the video sinks do.
    // One per input: with --format raw a sink that writes the input's audio file, with a container
    // one that hands the frames to the input's video sink.
    std::vector<std::unique_ptr<HostAudioSink>> audioSinks;
    std::vector<std::unique_ptr<ContainerAudioSink>> containerAudioSinks;
    hostkit::CHostCodecList codecs;
    std::vector<uint32_t> audioChannels;  // started
    std::unique_ptr<HostLogSink> log;
    hostkit::CFrameAllocator allocator;
    HostOpenParameters open;
    hostkit::CStreamSettings settings;
    hostkit::DriverLibrary library;
    hostkit::DriverLibrary::DriverPtr driver;
    velmora::ipcapture::IIPVideoCapture* video = nullptr;
    velmora::ipcapture::IIPAudioCapture2* audio = nullptr;
    std::vector<InputStatus> status;
    std::vector<RateMeter> meters;
    // Per input: the loss and the frames as of the last status line, and as of this refresh.
    struct LossMark {
        StreamLoss loss;
        uint64_t frames = 0;
    };
    std::vector<LossMark> lossAtLine, lossNow;
    bool timedOut = false;
    // The folders the run made for its output, removed again when it fails and leaves them empty.
    std::vector<std::string> createdFolders;
    bool httpAnswered = false;                 // the probe or the capability query reached the device's CGI
    bool secure = false;                       // over HTTPS
    std::map<std::string, bool> refusalLooks;  // per "no connection" cause: the port refused
};

CRecordSession::CRecordSession(const RecordOptions& options, const std::string& password, Console& console,
                               StopSignal& stop, RecordReport& report)
    : m_options(options),
      m_password(password),
      m_console(console),
      m_stop(stop),
      m_report(report),
      m_impl(std::make_unique<Impl>()) {
    const DeviceOptions& device = options.device;
    m_impl->device = device;
    // The report belongs to the caller, so anything left from earlier use is cleared before it is
    // filled.
    m_report = RecordReport{};
    m_report.device = device.host + ":" + std::to_string(device.port);
    m_report.stream = StreamTypeName(device.streamType, device.mjpegOverHttp);
    // A transport that was given decides; without one, UDP is assumed unless a host directory was
    // given. FormatSummary uses this to choose whether to suggest TCP.
    m_report.overUdp =
        device.transport ? *device.transport == RtpTransport::Udp : device.hostDirectory.empty();
}

CRecordSession::~CRecordSession() {
    CloseDriver(m_report.exitCode, m_report.failure);
    if (m_report.exitCode != kExitOk)
        RemoveEmptyDirectories(m_impl->createdFolders);
}

// True only for kExitOk, so a step can record its failure and return false in one statement.
bool CRecordSession::Fail(int code, std::string failure) {
    m_report.exitCode = code;
    m_report.failure = std::move(failure);
    return code == kExitOk;
}

// Closes the driver, then ends every file (an input without frames keeps none) and takes the
// counters into the report. Idempotent.
bool CRecordSession::CloseDriver(int code, std::string failure) {
    Impl& s = *m_impl;
    if (s.driver) {
        s.driver->Close();
        s.driver.reset();
    }
    s.video = nullptr;
    s.audio = nullptr;
    s.audioChannels.clear();
    for (size_t i = 0; i < s.audioSinks.size(); ++i) {
        s.audioSinks[i]->Finish();
        const bool started = m_report.inputs[i].audioCounters.started;
        m_report.inputs[i].audioCounters = s.audioSinks[i]->Counters();
        m_report.inputs[i].audioCounters.started = started;
    }
    for (size_t i = 0; i < s.containerAudioSinks.size(); ++i) {
        const bool started = m_report.inputs[i].audioCounters.started;
        m_report.inputs[i].audioCounters = s.containerAudioSinks[i]->Counters();
        m_report.inputs[i].audioCounters.started = started;
    }
    for (size_t i = 0; i < s.sinks.size(); ++i) {
        s.sinks[i]->Finish();
        m_report.inputs[i].counters = s.sinks[i]->Counters();
        if (!m_options.raw) {
            InputReport& input = m_report.inputs[i];
            input.files = s.sinks[i]->Files();
            input.path = input.files.empty() ? std::string() : input.files.front();
            input.audioNote = s.sinks[i]->AudioNote();
            continue;
        }
        if (m_report.inputs[i].counters.frames == 0 && !m_report.inputs[i].path.empty()) {
            unlink(s.sinks[i]->Path().c_str());
            m_report.inputs[i].path.clear();
        }
    }
    // The summary gives the files' own figures.
    for (InputReport& input : m_report.inputs) {
        input.fileBytes = FileBytes(input.files.empty() ? std::vector<std::string>{input.path} : input.files);
        input.audioFileBytes = FileBytes({input.audioCounters.path});
    }
    m_report.framesNotReleased = s.allocator.Counts().live;
    return Fail(code, std::move(failure));
}

bool CRecordSession::Probe() {
    Impl& s = *m_impl;
    const DeviceOptions& device = s.device;
    std::string error;
    if (!CollectHostParameters(device, s.parameters, error))
        return Fail(kExitUsage, error);
    if (!MakeDirectories(m_options.outputDirectory, error, &s.createdFolders))
        return Fail(kExitOutput, error);
    // Containers are written through libavformat. It is loaded now rather than by the first key
    // frame, whose delivery (and every frame behind it) the load would hold up, and a missing
    // library fails the recording before the device is asked anything.
    if (!m_options.raw && !LoadLibAv(error))
        return Fail(kExitOutput,
                    std::string("cannot write ") + ContainerName(m_options.container) + " files: " + error);

    if (!s.hostDirectory.Prepare(device, m_console, error))
        return Fail(kExitFailure, error);
    s.model = device.model;
    if (m_options.discover) {
        if (!AskDevice())
            return false;
        s.httpAnswered = true;
    } else if (const int code = CheckDevice(device, m_password, m_console, s.model, error, &s.secure);
               code != kExitOk) {
        return Fail(code, error);
    } else if (device.probe) {
        s.httpAnswered = true;
        LearnRtspPort();
    }
    if (s.model.empty())
        s.model = "unknown";
    return true;
}

void CRecordSession::LearnRtspPort() {
    Impl& s = *m_impl;
    const DeviceOptions& device = s.device;
    if (s.parameters.Find(ip::kRtspPortParameter))
        return;
    // A device that does not name it is taken to listen on the usual port, as the driver does.
    const std::optional<uint16_t> port =
        AskRtspPort(device.host, device.port, device.user, m_password, device.timeoutMs, s.secure);
    if (!port || *port == kUsualRtspPort)
        return;
    s.parameters.Set(ip::kRtspPortParameter, std::to_string(*port));
    if (device.logLevel >= 3)
        m_console.Line("RTSP port " + std::to_string(*port) + ", as the device names it (network_rtsp_port)");
}

bool CRecordSession::AskDevice() {
    // The device says what it is; what the user gave on the command line still wins.
    Impl& s = *m_impl;
    DeviceOptions& device = s.device;
    std::string error;
    // The query needs the library before Open would load it; Open skips its own load when
    // discovery is on.
    if (!s.library.Load(device.library, error))
        return Fail(kExitLibrary, error);
    QueryAnswer answer;
    const int code = Discover(device, m_password, s.library, m_console, answer, error);
    if (code != kExitOk)
        return Fail(code, error);
    if (!device.streamGiven)
        device.streamType = StreamTypeOf(answer, device.mjpegOverHttp);
    // A device that reports 0 video inputs is still treated as having one.
    if (!device.inputsGiven)
        device.inputs =
            std::max<uint32_t>(1, answer.capabilities[velmora::ipcapture::kCapabilityVideoInputs]);
    if (s.model.empty())
        s.model = ModelOf(answer);
    // The selection can be held against the real number of inputs only now. Inputs count from 0,
    // so a device with 4 has inputs 0 to 3 and a selected 4 is refused.
    for (uint32_t input : m_options.selectedInputs)
        if (input >= device.inputs)
            return Fail(kExitUsage, "input " + std::to_string(input) + " does not exist: " + answer.typeName +
                                        " has " + std::to_string(device.inputs) + " video input" +
                                        (device.inputs == 1 ? "" : "s"));
    // Probe collected the parameters before the device had answered; they are collected again with
    // the discovered values taken into account.
    const HostParameters discovered = ParametersOf(answer);
    if (!CollectHostParameters(device, s.parameters, error, &discovered))
        return Fail(kExitUsage, error);
    // The constructor named the stream from the options, which the answer may have changed.
    m_report.stream = StreamTypeName(device.streamType, device.mjpegOverHttp);
    m_console.Line("discovered " + answer.typeName + ": " + m_report.stream + ", " +
                   std::to_string(device.inputs) + " video input" + (device.inputs == 1 ? "" : "s"));
    return true;
}

bool CRecordSession::Open() {
    Impl& s = *m_impl;
    const DeviceOptions& device = s.device;
    std::string error;
    // --discover loaded the library already.
    if (!m_options.discover && !s.library.Load(device.library, error))
        return Fail(kExitLibrary, error);

    // With --format raw every input gets its file before the driver opens, so that an unwritable
    // file fails at once; a container opens at the first key frame, in a folder already found
    // writable.
    s.inputs = m_options.selectedInputs;
    if (s.inputs.empty())
        for (uint32_t i = 0; i < device.inputs; ++i)
            s.inputs.push_back(i);
    const FileFormat format = RecordFileFormat(device.streamType, m_options.mjpegMultipart);
    // From here a first Ctrl-C stops cleanly, so that no empty file is left behind.
    m_stop.SetGraceful(true);
    for (uint32_t input : s.inputs) {
        if (!m_options.raw) {
            // A container file opens at the input's first key frame, named by its capture time.
            RecordingOptions recording;
            recording.folder = m_options.outputDirectory;
            recording.inputName = "input" + std::to_string(input);
            recording.format = m_options.container;
            recording.segmentMs = m_options.segmentMs;
            recording.overwrite = m_options.overwrite;
            recording.audio = m_options.audio;
            recording.durationMs = m_options.durationMs;
            s.sinks.push_back(
                std::make_unique<HostVideoSink>(input, std::make_unique<ContainerRecorder>(recording)));
            InputReport entry;
            entry.input = input;
            entry.audio = m_options.audio;
            m_report.inputs.push_back(entry);
            continue;
        }
        const std::string path = JoinPath(m_options.outputDirectory,
                                          "input" + std::to_string(input) + "." + FileExtension(format));
        auto writer = FrameWriter::Create(path, format, m_options.overwrite, error);
        if (!writer) {
            for (auto& sink : s.sinks) {
                sink->Finish();
                unlink(sink->Path().c_str());
            }
            s.sinks.clear();
            return Fail(kExitOutput, error);
        }
        s.sinks.push_back(std::make_unique<HostVideoSink>(input, std::move(writer)));
        // The audio file is made with the first audio frame, which tells its format.
        if (m_options.audio)
            s.audioSinks.push_back(std::make_unique<HostAudioSink>(
                JoinPath(m_options.outputDirectory, "input" + std::to_string(input)), m_options.audioWav,
                m_options.overwrite, s.sinks.back().get()));
        InputReport entry;
        entry.input = input;
        entry.path = path;
        entry.format = format;
        entry.audio = m_options.audio;
        m_report.inputs.push_back(entry);
    }

    Console& console = m_console;
    s.log = std::make_unique<HostLogSink>([&console](const std::string& line) { console.Line(line); },
                                          device.logLevel, device.inputs);
    DescribeDevice(device, s.model, m_password, s.parameters, s.open);
    if (m_options.audio) {
        // The device's audio inputs, one per video input, unless a parameter names them; the same
        // for the containers and the raw files.
        AddAudioInputParameters(s.open.parameters, device.inputs, m_options.audioCodec);
        if (m_options.raw) {
            // The raw audio writer takes every codec the driver delivers.
            for (uint32_t codec : {velmora::ipcapture::kCodecG711MuLaw, velmora::ipcapture::kCodecG711ALaw,
                                   velmora::ipcapture::kCodecG726, velmora::ipcapture::kCodecAac})
                s.codecs.Add(codec);
        } else {
            AddContainerCodecs(s.codecs, m_options.container);
        }
    }

    s.driver = s.library.CreateDriver();
    if (!s.driver)
        return CloseDriver(kExitLibrary, "the driver library made no driver object");
    if (!s.driver->Open(s.log.get(), &s.allocator, &s.open)) {
        const std::string reason = s.log->LastError(-1);
        return CloseDriver(kExitLibrary, "the driver did not open " + m_report.device +
                                             (reason.empty() ? "" : ": " + reason));
    }
    s.video = s.driver->GetVideoCapture();
    if (!s.video)
        return CloseDriver(kExitLibrary, "the driver has no video capture object for " + m_report.device);
    if (m_options.audio && m_options.raw) {
        s.audio = s.driver->GetAudioCapture();
        if (!s.audio)
            return CloseDriver(kExitLibrary, "the driver has no audio capture object for " + m_report.device +
                                                 " (host parameter 101 names its audio inputs)");
    }
    return true;
}

// Succeeds when at least one input has a channel; the others are kept in the report as failed and
// do not end the session.
bool CRecordSession::StartInputs() {
    Impl& s = *m_impl;
    s.settings.format.pictureSize.width = m_options.width;
    s.settings.format.pictureSize.height = m_options.height;
    s.settings.rate.frameInterval = m_options.frameIntervalMs;
    s.settings.rate.quality = m_options.quality;

    s.status.assign(s.inputs.size(), InputStatus{});
    s.meters = std::vector<RateMeter>(s.inputs.size());
    bool anyChannel = false;
    for (size_t i = 0; i < s.inputs.size(); ++i) {
        InputReport& input = m_report.inputs[i];
        s.status[i].input = s.inputs[i];
        input.started = s.video->StartChannel(s.inputs[i], s.sinks[i].get(), &s.settings);
        uint32_t state = velmora::ipcapture::kVideoStateStopped, value = 0;
        // Asked even after a failed start, because hasChannel and not started decides whether the
        // session goes on and how an input without frames is explained.
        input.hasChannel = s.video->GetChannelState(s.inputs[i], &state, &value, nullptr, 0);
        s.status[i].state =
            input.started ? StateFromDriver(input.hasChannel, state) : InputState::StartFailed;
        s.status[i].driverState = state;
        // Accumulates over all inputs, so one working channel is enough whatever its position.
        anyChannel = anyChannel || input.hasChannel;
        // The audio input of the same number, beside the video; the host's key is the input too.
        if (s.audio && m_options.raw) {
            input.audioCounters.started =
                s.audio->StartChannel(s.inputs[i], s.inputs[i], s.audioSinks[i].get(), &s.codecs);
            if (input.audioCounters.started)
                s.audioChannels.push_back(s.inputs[i]);
        }
    }
    // Audio for a container is started only after the loop over the video inputs, and only if one
    // of them has a channel. Failures here are warnings, since the files are still of use without
    // sound.
    if (anyChannel && m_options.audio && !m_options.raw) {
        s.audio = s.driver->GetAudioCapture();
        if (!s.audio) {
            m_console.Line("warning: the driver has no audio input for " + m_report.device +
                           "; recording video only");
        } else {
            for (size_t i = 0; i < s.inputs.size(); ++i) {
                // One sink is made for each input even if its audio does not start, so the index
                // stays that of the video sink. The vector holds pointers, so a sink already given
                // to the driver stays where it is when the vector grows.
                s.containerAudioSinks.push_back(std::make_unique<ContainerAudioSink>(*s.sinks[i]));
                // The audio input of the same number; the host's key is the input too.
                InputReport& input = m_report.inputs[i];
                input.audioCounters.started = s.audio->StartChannel(
                    s.inputs[i], s.inputs[i], s.containerAudioSinks[i].get(), &s.codecs);
                if (input.audioCounters.started)
                    s.audioChannels.push_back(s.inputs[i]);
                else
                    m_console.Line("warning: the driver did not start audio input " +
                                   std::to_string(s.inputs[i]));
            }
        }
    }
    if (!anyChannel) {
        // Follows the order used in Stop: audio channels, video channels, then the driver.
        StopAudio();
        for (uint32_t input : s.inputs)
            s.video->StopChannel(input);
        return CloseDriver(kExitNoVideo, "the driver made no video channel for the " + m_report.stream +
                                             " stream of " + m_report.device);
    }
    return true;
}

std::vector<std::string> CRecordSession::Refresh() {
    Impl& s = *m_impl;
    std::vector<std::string> lines;
    for (size_t i = 0; i < s.inputs.size(); ++i) {
        InputStatus& status = s.status[i];
        status.counters = s.sinks[i]->Counters();
        s.meters[i].Add(status.counters.frames, status.counters.bytes);
        status.fps = s.meters[i].FramesPerSecond();
        status.bitsPerSecond = s.meters[i].BitsPerSecond();
        if (status.state != InputState::StartFailed) {
            uint32_t state = velmora::ipcapture::kVideoStateStopped, value = 0;
            const bool hasChannel = s.video->GetChannelState(s.inputs[i], &state, &value, nullptr, 0);
            status.state = StateFromDriver(hasChannel, state);
            status.driverState = state;
        }
        status.lastError = LastErrorOf(status.counters, *s.log, s.inputs[i]);
        if (s.lossNow.size() != s.inputs.size())
            s.lossNow = s.lossAtLine = std::vector<Impl::LossMark>(s.inputs.size());
        Impl::LossMark& now = s.lossNow[i];
        const Impl::LossMark& line = s.lossAtLine[i];
        now = {s.log->Loss(static_cast<int>(s.inputs[i])), status.counters.frames + status.counters.skipped};
        auto since = [](uint64_t now, uint64_t then) { return now > then ? now - then : 0; };
        status.lossSeen = now.loss.framesDropped > 0;
        status.packetsLost = since(now.loss.packetsLost, line.loss.packetsLost);
        status.framesDropped = since(now.loss.framesDropped, line.loss.framesDropped);
        status.droppedPercent = DroppedPercent(status.framesDropped, since(now.frames, line.frames));
        lines.push_back(FormatStatusLine(status));
        if (i < s.audioSinks.size() || i < s.containerAudioSinks.size()) {
            AudioCounters audio =
                i < s.audioSinks.size() ? s.audioSinks[i]->Counters() : s.containerAudioSinks[i]->Counters();
            audio.started = m_report.inputs[i].audioCounters.started;
            lines.push_back(FormatAudioStatusLine(s.inputs[i], audio));
            if (audio.writeFailed)
                m_audioWriteFailed = true;
        }
    }
    return lines;
}

void CRecordSession::Run() {
    Impl& s = *m_impl;
    const Clock::time_point start = Clock::now();
    bool statusShown = false;
    uint64_t lastStatus = 0;
    uint64_t lastFlush = 0;
    const uint32_t statusInterval = m_console.Live() ? kLiveStatusMs : kPlainStatusMs;
    bool anyFrames = false;
    // The duration counts from the first frame of any input, as connecting takes what it takes.
    std::optional<uint64_t> firstFrameMs;
    while (true) {
        uint64_t wait = m_options.status ? kTickMs : kQuietTickMs;
        const uint64_t elapsed = MsSince(start);
        auto until = [&](uint64_t deadline) {
            wait = std::min(wait, deadline > elapsed ? deadline - elapsed : 0);
        };
        if (m_options.durationMs && firstFrameMs) {
            const uint64_t end = *firstFrameMs + m_options.durationMs;
            until(end);
            if (elapsed >= end)
                wait = std::min<uint64_t>(wait, kEndTickMs);
        }
        if (m_options.frameTimeoutMs && !anyFrames)
            until(m_options.frameTimeoutMs);
        if (m_stop.WaitFor(static_cast<uint32_t>(wait))) {
            m_report.interrupted = true;
            break;
        }
        const uint64_t now = MsSince(start);
        const std::vector<std::string> lines = Refresh();
        if (m_options.status && (!statusShown || now - lastStatus >= statusInterval)) {
            m_console.SetStatus(lines);
            statusShown = true;
            lastStatus = now;
            s.lossAtLine = s.lossNow;
        }
        if (now - lastFlush >= kFlushMs) {
            for (auto& sink : s.sinks)
                sink->Flush();
            for (auto& sink : s.audioSinks)
                sink->Flush();
            lastFlush = now;
        }
        bool writeFailed = false;
        bool complete = true;
        for (const InputStatus& status : s.status) {
            const InputCounters& c = status.counters;
            anyFrames = anyFrames || c.frames > 0;
            writeFailed = writeFailed || c.writeFailed;
            complete = complete && c.complete;
            if (c.frames > 0) {
                const uint64_t first = static_cast<uint64_t>(std::max<int64_t>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(c.firstFrame - start).count()));
                firstFrameMs = std::min(firstFrameMs.value_or(first), first);
            }
        }
        if (writeFailed || m_audioWriteFailed)
            break;
        // Nothing will come where every session was refused.
        if (!anyFrames && AllRefused())
            break;
        if (m_options.durationMs && firstFrameMs) {
            // Elementary streams end by the clock; a container ends at the capture time the duration
            // puts after its first picture, so it waits for the frames up to then to come in.
            const uint64_t end = *firstFrameMs + m_options.durationMs;
            if (now >= end && (m_options.raw || complete || now >= end + kEndGraceMs))
                break;
        }
        if (m_options.frameTimeoutMs && !anyFrames && now >= m_options.frameTimeoutMs) {
            s.timedOut = true;
            break;
        }
    }
    m_report.runSeconds = static_cast<double>(MsSince(start)) / 1000.0;
    if (m_options.status) {
        m_console.SetStatus(Refresh());
        m_console.ClearStatus();
    }
}

bool CRecordSession::IsRefusal(const std::string& failure) {
    switch (ClassifySessionFailure(failure)) {
        case SessionFailureKind::Refusal:
            return true;
        case SessionFailureKind::MayPass:
            return false;
        case SessionFailureKind::NoConnection:
            break;
    }
    // The driver says the same for a closed port and for one that does not answer in time;
    // only the first is final.
    Impl& s = *m_impl;
    const auto known = s.refusalLooks.find(failure);
    if (known != s.refusalLooks.end())
        return known->second;
    std::string host;
    uint16_t port = 0;
    const bool refused =
        NoConnectionAddress(failure, host, port) && ConnectionRefused(host, port, kPortLookMs);
    s.refusalLooks[failure] = refused;
    return refused;
}

bool CRecordSession::AllRefused() {
    Impl& s = *m_impl;
    bool any = false;
    for (size_t i = 0; i < s.inputs.size(); ++i) {
        if (!m_report.inputs[i].hasChannel)
            continue;
        std::string failure = s.log->SessionFailure(static_cast<int>(s.inputs[i]));
        if (failure.empty())
            failure = s.log->SessionFailure(-1);
        if (!IsRefusal(failure))
            return false;
        any = true;
    }
    return any;
}

void CRecordSession::Stop() {
    Impl& s = *m_impl;
    if (m_report.interrupted)
        m_console.Line("stopping (Ctrl-C again quits at once)");
    for (size_t i = 0; i < s.inputs.size(); ++i)
        m_report.inputs[i].lastState = StateName(s.status[i].state, s.status[i].driverState);
    StopAudio();
    for (uint32_t input : s.inputs)
        s.video->StopChannel(input);
    CloseDriver(kExitOk, {});
    m_report.seconds = 0;
    for (const InputReport& input : m_report.inputs)
        m_report.seconds = std::max(m_report.seconds, RecordedSeconds(input.counters, m_options.raw));
    for (size_t i = 0; i < s.inputs.size(); ++i) {
        InputReport& input = m_report.inputs[i];
        input.lastError = LastErrorOf(input.counters, *s.log, s.inputs[i]);
        input.loss = s.log->Loss(static_cast<int>(s.inputs[i]));
        input.sessionFailure = s.log->SessionFailure(static_cast<int>(s.inputs[i]));
        if (input.sessionFailure.empty())
            input.sessionFailure = s.log->SessionFailure(-1);
    }
}

void CRecordSession::StopAudio() {
    Impl& s = *m_impl;
    // Null when audio was not asked for, was not available, or the driver is already closed.
    if (!s.audio)
        return;
    for (uint32_t channel : s.audioChannels)
        s.audio->StopChannel(channel);
    // With the list empty, a second call stops nothing.
    s.audioChannels.clear();
}

int CRecordSession::Summary() {
    for (const InputReport& input : m_report.inputs) {
        if (input.counters.writeFailed) {
            Fail(kExitOutput, input.counters.error);
            return m_report.exitCode;
        }
        if (input.audioCounters.writeFailed) {
            Fail(kExitOutput, input.audioCounters.error);
            return m_report.exitCode;
        }
    }
    for (const InputReport& input : m_report.inputs) {
        if (input.counters.frames != 0)
            continue;
        std::string failure = "no frames from input " + std::to_string(input.input);
        if (m_impl->timedOut)
            failure += " within " + FormatSeconds(m_options.frameTimeoutMs);
        if (!input.lastState.empty())
            failure += " (channel " + input.lastState + ")";
        const std::string* older = m_impl->parameters.Find(ip::kOlderParameterSetParameter);
        const bool olderMissing = IsOlderModel(m_impl->model) && !(older && *older == "1");
        int code = kExitNoVideo;
        if (!input.sessionFailure.empty()) {
            const std::string configuration = StreamConfigurationAdvice(input.sessionFailure);
            if (!configuration.empty()) {
                failure += "; " + configuration;
            } else {
                failure += "; " + input.sessionFailure;
                const std::string advice = SessionFailureAdvice(input.sessionFailure);
                if (!advice.empty())
                    failure += " (" + advice + ")";
            }
            if (IsRtspLoginRefusal(input.sessionFailure))
                code = kExitLoginFailed;
        } else if (m_report.overUdp && input.hasChannel && !olderMissing) {
            // Every step of the session went through (a failed one is reported): the RTP did not
            // come in.
            failure +=
                "; the RTSP session played, but no RTP arrived over UDP (a firewall or NAT on the way "
                "may hold it back: try --transport tcp, RTP inside the RTSP connection)";
            if (!input.lastError.empty())
                failure += "; last error: " + input.lastError;
        } else if (!input.lastError.empty()) {
            failure += "; last error: " + input.lastError;
        } else if (m_impl->device.transport == RtpTransport::Multicast) {
            failure +=
                "; multicast needs the camera's multicast settings (group, video port, TTL) and a "
                "network that carries the group to this host";
        } else if (input.hasChannel && !olderMissing) {
            // The driver reports no refused configuration; without an RTSP failure it is the
            // likely cause.
            failure +=
                "; the device may refuse the stream settings (--size, --fps, --stream; "
                "host parameter 6=2 for devices with named sizes such as video servers)";
        }
        if (olderMissing)
            failure += "; " + m_impl->model +
                       " is an older model: it needs --older-firmware (host parameter 9=1, the older "
                       "parameter set)";
        Fail(code, failure);
        return m_report.exitCode;
    }
    Fail(kExitOk, {});
    return m_report.exitCode;
}

std::string SessionFailureAdvice(const std::string& failure) {
    struct Advice {
        const char* cause;
        const char* advice;
    };
    static const Advice kAdvice[] = {
        {"\"RTSP/1.0 404", "the device has no stream of that name: check --rtsp-path"},
        {"\"RTSP/1.0 461", "the device does not offer this transport: try another --transport"},
        {"\"RTSP/1.0 401", "the device refused the RTSP login: check its RTSP authentication"},
        {"no connection to the RTSP port", "check --rtsp-port and that the port is reachable"},
        {"got no complete answer", "the port does not speak RTSP: check --rtsp-port"},
        {"the device refused the stream configuration",
         "check --size, --fps, --stream; host parameter 6=2 for devices with named sizes such as video "
         "servers"},
        {"no stream configuration can be built", "check --size, --fps and --stream"},
    };
    const size_t cause = failure.find(" failed: ");
    const std::string_view text =
        cause == std::string::npos ? std::string_view(failure) : std::string_view(failure).substr(cause);
    for (const Advice& entry : kAdvice)
        if (text.find(entry.cause) != std::string_view::npos)
            return entry.advice;
    return {};
}

namespace {

// The cause in "RTSP session with device HOST:PORT failed: CAUSE" (the whole text without it).
std::string_view CauseOf(std::string_view failure) {
    constexpr std::string_view kFailed = " failed: ";
    const size_t at = failure.find(kFailed);
    return at == std::string_view::npos ? failure : failure.substr(at + kFailed.size());
}

constexpr std::string_view kNoConnection = "no connection to the RTSP port ";
constexpr std::string_view kConfigurationRefused = "the device refused the stream configuration ";

// "(HTTP status N)" at the end of a refused configuration; 0 when missing.
unsigned HttpStatusOf(std::string_view cause) {
    constexpr std::string_view kStatus = "(HTTP status ";
    const size_t at = cause.rfind(kStatus);
    if (at == std::string_view::npos)
        return 0;
    unsigned status = 0;
    for (size_t i = at + kStatus.size();
         i < cause.size() && cause[i] >= '0' && cause[i] <= '9' && status < 1000; ++i)
        status = status * 10 + static_cast<unsigned>(cause[i] - '0');
    return status;
}

std::vector<std::string> SplitSizes(const std::string& list) {
    std::vector<std::string> sizes;
    size_t at = 0;
    while (at <= list.size()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        std::string item = list.substr(at, comma - at);
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        if (!item.empty())
            sizes.push_back(item);
        at = comma + 1;
    }
    return sizes;
}

}  // namespace

SessionFailureKind ClassifySessionFailure(std::string_view failure) {
    const std::string_view cause = CauseOf(failure);
    if (cause.empty())
        return SessionFailureKind::MayPass;
    if (cause.rfind(kNoConnection, 0) == 0)
        return SessionFailureKind::NoConnection;
    // A device that does not have the stream, refuses the login it was given or the transport
    // asked for, answers the same again.
    const bool describe = cause.rfind("DESCRIBE ", 0) == 0;
    if ((describe && cause.find(" answered \"RTSP/1.0 404") != std::string_view::npos) ||
        IsRtspLoginRefusal(failure) || cause.find(" answered \"RTSP/1.0 461") != std::string_view::npos)
        return SessionFailureKind::Refusal;
    if (cause.rfind("no stream configuration can be built", 0) == 0)
        return SessionFailureKind::Refusal;
    // The device answered and refused (an error in its reply, or a 4xx); a 5xx may pass.
    if (cause.rfind(kConfigurationRefused, 0) == 0) {
        const unsigned status = HttpStatusOf(cause);
        if (status >= 200 && status < 500)
            return SessionFailureKind::Refusal;
    }
    return SessionFailureKind::MayPass;
}

bool NoConnectionAddress(std::string_view failure, std::string& host, uint16_t& port) {
    const std::string_view cause = CauseOf(failure);
    if (cause.rfind(kNoConnection, 0) != 0)
        return false;
    std::string_view address = cause.substr(kNoConnection.size());
    address = address.substr(0, address.find(' '));
    const size_t colon = address.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == address.size())
        return false;
    const std::string_view digits = address.substr(colon + 1);
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const unsigned long value = std::strtoul(std::string(digits).c_str(), nullptr, 10);
    if (value == 0 || value > 65535)
        return false;
    host = std::string(address.substr(0, colon));
    port = static_cast<uint16_t>(value);
    return true;
}

bool IsRtspLoginRefusal(std::string_view failure) {
    // The driver answers a challenge with the credentials; a 401 it reports came after them.
    return CauseOf(failure).find(" answered \"RTSP/1.0 401") != std::string_view::npos;
}

std::string PictureSizeAdvice(const std::string& offered, uint32_t width, uint32_t height) {
    const std::vector<std::string> sizes = SplitSizes(offered);
    if (sizes.empty())
        return {};
    std::string list;
    bool named = true, found = false;
    const std::string asked = std::to_string(width) + "x" + std::to_string(height);
    for (const std::string& size : sizes) {
        list += (list.empty() ? "" : ", ") + size;
        named = named && size.find_first_of("xX") == std::string::npos;
        found = found || size == asked;
    }
    if (named)
        return "the device names its sizes (" + list + "): it takes them with host parameter 6=2";
    if (found)
        return "the device offers " + asked + " (its sizes: " + list +
               "): check --fps, --quality and --stream";
    return "the device does not offer " + asked + "; its sizes: " + list + " (--size)";
}

std::string CRecordSession::StreamConfigurationAdvice(const std::string& failure) {
    const size_t at = failure.find(kConfigurationRefused);
    Impl& s = *m_impl;
    if (at == std::string::npos || !s.httpAnswered)
        return {};
    const DeviceOptions& device = s.device;
    const std::optional<std::string> offered =
        AskParameter(device.host, device.port, device.user, m_password, device.timeoutMs, s.secure,
                     "capability_videoin_resolution", kMaxSizeList);
    const std::string advice = offered ? PictureSizeAdvice(*offered, m_options.width, m_options.height) : "";
    if (advice.empty())
        return {};
    // The size explains the refusal: the request (hundreds of characters) says no more.
    if (advice.rfind("the device does not offer ", 0) == 0) {
        const size_t status = failure.rfind(" (HTTP status ");
        return failure.substr(0, at) + "the device refused the stream configuration" +
               (status == std::string::npos ? "" : failure.substr(status)) + ": " + advice;
    }
    return failure + " (" + advice + ")";
}

bool IsOlderModel(const std::string& model) {
    static const char* const kOlder[] = {"VS2403", "IP7135", "IP7131"};
    std::string upper = model;
    // Matches against an upper-case copy, so lower-case names and names with a suffix are found
    // too. The parameter is an unsigned char because toupper is undefined for negative values.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const char* name : kOlder)
        if (upper.find(name) != std::string::npos)
            return true;
    return false;
}

int CRecordSession::RunAll() {
    // The first failing step skips the rest, and the destructor closes whatever that step left
    // open.
    if (!Probe() || !Open() || !StartInputs())
        return m_report.exitCode;
    Run();
    Stop();
    return Summary();
}

int Record(const RecordOptions& options, const std::string& password, Console& console, StopSignal& stop,
           RecordReport& report) {
    // Destroyed before the caller goes on, so the report is complete and the driver gone when
    // Record returns.
    CRecordSession session(options, password, console, stop, report);
    return session.RunAll();
}

std::string FormatAudioSummary(const InputReport& input) {
    const AudioCounters& a = input.audioCounters;
    std::string text = "  input " + std::to_string(input.input) + " audio: ";
    // A container's audio has no file of its own (path empty): it is a track of the input's files,
    // and its figures are the track's; the frames that came are counted apart.
    const bool track = a.path.empty();
    const uint64_t inFiles = track ? input.counters.audioInFiles : a.frames;
    if (a.frames == 0) {
        text += a.started ? "no frames" : "the driver did not start the audio channel";
        if (!a.path.empty() || input.files.empty())
            text += "; no file kept";
    } else if (track && inFiles == 0) {
        text += std::to_string(a.frames) + " frames, " + AudioFormatText(a) + ", not in the input's files";
    } else {
        text += std::to_string(inFiles) + " frames, " + AudioFormatText(a) + ", " +
                FormatBytes(track ? input.counters.audioBytesInFiles : input.audioFileBytes) +
                (track ? " in the input's files" : " -> " + a.path);
        // A container takes the sound from the first picture to the end of the recording.
        if (track && inFiles < a.frames)
            text += "; " + std::to_string(a.frames - inFiles) +
                    " more came before the first picture or past the end";
        if (a.rejected)
            text += "; " + std::to_string(a.rejected) + " refused";
    }
    if (a.hasOffset) {
        // Elementary streams have no times: this is how to line the files up.
        const long long ms = static_cast<long long>(a.offsetMs);
        text += "\n           the audio file starts " +
                (ms == 0 ? std::string("with")
                         : std::to_string(ms < 0 ? -ms : ms) + " ms " + (ms < 0 ? "before" : "after")) +
                " the video file's first frame";
    }
    if (!a.error.empty())
        text += "; last error: " + a.error;
    return text + "\n";
}

std::string FormatSummary(const RecordReport& report) {
    char head[160];
    std::snprintf(head, sizeof head, "Recorded %.1f s of %s from %s:\n", report.seconds,
                  report.stream.c_str(), report.device.c_str());
    std::string text = head;
    for (const InputReport& input : report.inputs) {
        const InputCounters& c = input.counters;
        text += "  input " + std::to_string(input.input) + ": ";
        if (c.framesInFiles == 0) {
            text += "no frames";
            if (!input.hasChannel)
                text += " (the driver made no channel)";
            text += "; no file kept";
            if (!input.lastError.empty())
                text += "; last error: " + input.lastError;
            text += "\n";
            if (input.audio)
                text += FormatAudioSummary(input);
            continue;
        }
        // The files' figures: a container's frames over the length of its pictures, an elementary
        // stream's (which has no times) at the rate they arrived.
        double fps = 0, bits = 0;
        AverageRates(c, fps, bits);
        const bool timed = c.recordedMs > 0;
        const double seconds = timed ? static_cast<double>(c.recordedMs) / 1000.0 : RecordedSeconds(c, true);
        if (timed)
            fps = static_cast<double>(c.framesInFiles) / seconds;
        bits = seconds > 0 ? static_cast<double>(input.fileBytes) * 8.0 / seconds : 0;
        char line[256];
        std::snprintf(line, sizeof line, "%llu frames (%llu key), %ux%u, %.1f fps, %s, %s -> %s\n",
                      static_cast<unsigned long long>(c.framesInFiles),
                      static_cast<unsigned long long>(c.keyFramesInFiles), c.width, c.height, fps,
                      FormatBitRate(bits).c_str(), FormatBytes(input.fileBytes).c_str(), input.path.c_str());
        text += line;
        for (size_t f = 1; f < input.files.size(); ++f)
            text += "           then " + input.files[f] + "\n";
        std::string notes;
        if (c.skipped)
            notes += std::to_string(c.skipped) + " before the first key frame skipped; ";
        if (c.rejected)
            notes += std::to_string(c.rejected) + " refused (" + c.error + "); ";
        if (c.signalLost)
            notes += "signal lost " + std::to_string(c.signalLost) + " times; ";
        if (input.loss.packetsLost) {
            const double dropped = DroppedPercent(input.loss.framesDropped, c.frames + c.skipped);
            char loss[160];
            std::snprintf(loss, sizeof loss, "RTP packets lost %llu, frames dropped %llu (%.1f%%); ",
                          static_cast<unsigned long long>(input.loss.packetsLost),
                          static_cast<unsigned long long>(input.loss.framesDropped), dropped);
            notes += loss;
            if (report.overUdp && dropped > kSuggestTcpPercent)
                notes += "a lossy link: try --transport tcp (RTP inside the RTSP connection); ";
        }
        if (c.writeFailed)
            notes += c.error + "; ";
        if (!input.audioNote.empty())
            notes += input.audioNote + "; ";
        if (!notes.empty()) {
            notes.resize(notes.size() - 2);
            text += "           " + notes + "\n";
        }
        if (input.audio)
            text += FormatAudioSummary(input);
    }
    if (report.framesNotReleased)
        text +=
            "  warning: the driver did not release " + std::to_string(report.framesNotReleased) + " frames\n";
    return text;
}

int RunRecordCommand(const std::vector<std::string>& args) {
    RecordOptions options;
    if (const auto end = EndAfterParsing("record", ParseRecordArguments(args, options), RecordHelp))
        return *end;

    return RunDeviceCommand(
        "record", options.device, [&](const std::string& password, StopSignal& stop, std::string& failure) {
            RecordReport report;
            const int code = Record(options, password, Console::Standard(), stop, report);
            if (!report.inputs.empty() && (code == kExitOk || code == kExitNoVideo || code == kExitOutput) &&
                report.runSeconds > 0)
                std::fputs(FormatSummary(report).c_str(), stdout);
            failure = report.failure;
            return code;
        });
}

}  // namespace tessarine::tool
