#include "demo_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "commands.h"
#include "console.h"
#include "demo_options.h"
#include "device_steps.h"
#include "exit_codes.h"
#include "frame_writer.h"
#include "hostkit/driver_library.h"
#include "input_status.h"
#include "record_command.h"
#include "stop_signal.h"
#include "tessarine/types.h"

namespace tessarine::tool {

namespace {

namespace ip = velmora::ipcapture;

constexpr uint32_t kReadyTimeoutMs = 30000;
// Applies to each stage of stopping separately: three stages of 5 s make 15 s the longest wait.
constexpr uint32_t kQuitTimeoutMs = 5000;
constexpr uint32_t kDemoFrameTimeoutMs = 20000;

// Takes the number behind the first colon after `key`. With key " http=" and the text "
// http=host:8080 rtsp=", `rest` becomes "host:8080 rtsp=", then "8080 rtsp=", and the digits end
// at index 4, giving 8080. None when the key or the colon is missing.
std::optional<uint16_t> PortAfter(std::string_view line, std::string_view key) {
    const size_t at = line.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = line.substr(at + key.size());
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    rest.remove_prefix(colon + 1);
    const size_t end = rest.find_first_not_of("0123456789");
    // At the end of the line `end` is npos, and substr then takes all that is left. The upper
    // bound of 65535 lets the result fit the 16-bit cast below.
    auto port = ParseUnsigned(rest.substr(0, end), 1, 65535);
    if (!port)
        return std::nullopt;
    return static_cast<uint16_t>(*port);
}

// A random password for this run of the simulated camera.
std::string RandomPassword() {
    // Leaves out l, I, O, 0 and 1, which are easily mistaken for one another. Letters and digits
    // alone need no escaping.
    static const char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    unsigned char bytes[16] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        const auto seed = std::chrono::steady_clock::now().time_since_epoch().count();
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>((seed >> (i % 8 * 8)) ^ (i * 37));
    }
    std::string password;
    // Each byte picks one of 57 characters; the minus 1 keeps the terminating zero out. Byte 200
    // gives 200 % 57 = 29, which is 'E'.
    for (unsigned char b : bytes)
        password += kAlphabet[b % (sizeof kAlphabet - 1)];
    return password;
}

// camsim as a child process: its stdin is a pipe (closing it, or "quit", ends it), its first stdout
// line says where it listens, and its stderr goes to a log file.
class CamsimProcess {
  public:
    // Covers every return path of the owner; after an explicit Stop() it does nothing.
    ~CamsimProcess() { Stop(); }

    // Returns true once the fork has succeeded, not once the camera runs: a failed execv shows up
    // only in ReadLine, as an end of output.
    bool Start(const std::string& program, const std::string& password, const std::string& logPath,
               std::string& error) {
        int in[2], out[2];
        // Close-on-exec keeps the tool's pipe ends out of the camera. If the camera inherited
        // in[1], it would hold its own stdin open and closing it here would not end it.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            error = std::string("cannot start the simulated camera: ") + std::strerror(errno);
            return false;
        }
        // A log that cannot be opened is no error: `log` stays negative and the camera keeps the
        // tool's stderr.
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const char* argv[] = {program.c_str(), "--profile",  "camera",         "--user",
                              "root",          "--password", password.c_str(), nullptr};
        // Taken before the fork, so that the child can tell whether its parent is still the tool.
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid < 0) {
            error = std::string("cannot start the simulated camera: ") + std::strerror(errno);
            for (int fd : {in[0], in[1], out[0], out[1], log})
                if (fd >= 0)
                    ::close(fd);
            return false;
        }
        if (pid == 0) {
            // The simulated camera goes when the tool goes, however it ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the tool died between fork and prctl, no death signal will come any more; the
            // changed parent gives that away.
            if (getppid() != parent)
                _exit(127);
            // Its own process group: Ctrl-C reaches the tool, which then stops the camera itself.
            setpgid(0, 0);
            // The copies made by dup2 do not carry the close-on-exec flag, so these descriptors
            // survive execv while the originals close.
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            if (log >= 0)
                dup2(log, STDERR_FILENO);
            // The signal mask is inherited through fork and execv; a SIGTERM blocked there would
            // not end the camera.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execv(program.c_str(), const_cast<char* const*>(argv));
            // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers
            // copied from the tool, which would otherwise be written twice.
            _exit(127);
        }
        // The child's ends are closed here as well: while the tool held out[1], a camera that
        // exits early would not give an end of file, and ReadLine would wait for its whole
        // time-out.
        m_pid = pid;
        ::close(in[0]);
        ::close(out[1]);
        if (log >= 0)
            ::close(log);
        m_stdin = in[1];
        m_stdout = out[0];
        return true;
    }

    // The first line of camsim's output, within the time-out.
    bool ReadLine(std::string& line, uint32_t timeoutMs) {
        // One deadline for the whole line, so output that trickles in cannot stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        line.clear();
        // Bounds the memory used for output without a newline; at 4096 characters the call fails.
        while (line.size() < 4096) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{m_stdout, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
            char c;
            // Reads one byte at a time, so nothing after the newline is taken from the pipe. poll
            // also wakes when the camera closes its output; read then returns 0 and the call fails
            // at once.
            const ssize_t n = ::read(m_stdout, &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            if (c == '\n')
                return true;
            line += c;
        }
        return false;
    }

    // Asks first and forces later: "quit" and a closed stdin, then SIGTERM, then SIGKILL, each
    // followed by a wait that also reaps the child. Calling it again, or without a started camera,
    // is harmless because m_pid is then not positive.
    void Stop() {
        if (m_pid <= 0)
            return;
        if (m_stdin >= 0) {
            (void)!::write(m_stdin, "quit\n", 5);
            ::close(m_stdin);
            m_stdin = -1;
        }
        if (!WaitExit(kQuitTimeoutMs)) {
            kill(m_pid, SIGTERM);
            if (!WaitExit(kQuitTimeoutMs)) {
                kill(m_pid, SIGKILL);
                WaitExit(kQuitTimeoutMs);
            }
        }
        if (m_stdout >= 0)
            ::close(m_stdout);
        m_stdout = -1;
        m_pid = -1;
    }

  private:
    // True once the child is gone. It polls with WNOHANG every 20 ms, since waitpid has no
    // time-out, and checks at least once even when the time is already up.
    bool WaitExit(uint32_t timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            int status = 0;
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            // ECHILD means there is no such child left to wait for, which counts as gone.
            if (done == m_pid || (done < 0 && errno == ECHILD))
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Positive from a successful Start until Stop has finished.
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
};

}  // namespace

// Both ports are required, the model is optional. On failure `endpoints` is left as it was,
// because it is filled only after both ports are found.
bool ParseCamsimReadyLine(std::string_view line, CamsimEndpoints& endpoints) {
    // The prefix is 13 characters long; substr shortens itself for a shorter line, which then
    // simply does not match. Its last space also serves as the leading space of the key that
    // follows.
    if (line.substr(0, 13) != "camsim ready ")
        return false;
    auto http = PortAfter(line, " http=");
    auto rtsp = PortAfter(line, " rtsp=");
    if (!http || !rtsp)
        return false;
    endpoints.httpPort = *http;
    endpoints.rtspPort = *rtsp;
    // Cleared first, so a line without a model does not keep an earlier one.
    endpoints.model.clear();
    const size_t model = line.find(" model=");
    if (model != std::string_view::npos) {
        // Skips the 7 characters of " model=" and takes what comes before the next space, or the
        // rest of the line.
        std::string_view rest = line.substr(model + 7);
        endpoints.model = std::string(rest.substr(0, rest.find(' ')));
    }
    return true;
}

std::string FindCamsim(const std::string& givenPath) {
    std::vector<std::string> candidates;
    if (!givenPath.empty())
        candidates.push_back(givenPath);
    else if (const char* env = std::getenv(kCamsimEnvironment); env && *env)
        candidates.push_back(env);
    else {
        const std::string dir = hostkit::ExecutableDirectory();
        if (!dir.empty()) {
            candidates.push_back(dir + "camsim");  // installed: bin/camsim beside bin/tessarine
            candidates.push_back(dir + "../camsim/camsim");
        }
#ifdef TESSARINE_BUILD_CAMSIM
        candidates.push_back(TESSARINE_BUILD_CAMSIM);
#endif
    }
    for (const std::string& path : candidates)
        if (!path.empty() && access(path.c_str(), X_OK) == 0)
            return path;
    return {};
}

int RunDemoCommand(const std::vector<std::string>& args) {
    DemoOptions options;
    if (const auto end = EndAfterParsing("demo", ParseDemoArguments(args, options), DemoHelp))
        return *end;
    const std::string camsim = FindCamsim(options.camsim);
    if (camsim.empty()) {
        std::fprintf(stderr, "tessarine demo: the simulated camera is not built%s\n",
                     options.camsim.empty() ? " (tools/camsim; or give --camsim PATH)"
                                            : (" (" + options.camsim + " is not a program)").c_str());
        return kExitFailure;
    }
    std::string error;
    if (!MakeDirectories(options.outputDirectory, error)) {
        std::fprintf(stderr, "tessarine demo: %s\n", error.c_str());
        return kExitOutput;
    }

    AskForDriverTrace(options.logLevel);
    StopSignal stop;
    if (!stop.Install()) {
        std::fprintf(stderr, "tessarine demo: cannot set up signal handling\n");
        return kExitFailure;
    }
    Console& console = Console::Standard();
    std::string password = RandomPassword();
    const std::string camsimLog = options.outputDirectory + "/camsim.log";
    CamsimProcess process;
    if (!process.Start(camsim, password, camsimLog, error)) {
        std::fprintf(stderr, "tessarine demo: %s\n", error.c_str());
        return kExitFailure;
    }
    std::string line;
    CamsimEndpoints endpoints;
    if (!process.ReadLine(line, kReadyTimeoutMs) || !ParseCamsimReadyLine(line, endpoints)) {
        process.Stop();
        std::fprintf(stderr, "tessarine demo: the simulated camera did not start (see %s)\n",
                     camsimLog.c_str());
        return kExitFailure;
    }
    console.Line("simulated camera " + endpoints.model + " on 127.0.0.1: HTTP port " +
                 std::to_string(endpoints.httpPort) + ", RTSP port " + std::to_string(endpoints.rtspPort));

    // H.264 over RTSP, and MJPEG over HTTP.
    struct Stream {
        uint32_t type;
        bool overHttp;
    };
    std::vector<Stream> streams = {{ip::kStreamTypeH264, false}};
    if (options.mjpeg)
        streams.push_back({ip::kStreamTypeMJPEG, true});
    std::vector<RecordReport> reports;
    int code = kExitOk;
    for (const Stream& stream : streams) {
        RecordOptions record;
        record.device.host = "127.0.0.1";
        record.device.port = endpoints.httpPort;
        record.device.rtspPort = endpoints.rtspPort;
        record.device.user = "root";
        record.device.streamType = stream.type;
        record.device.mjpegOverHttp = stream.overHttp;
        record.device.model = endpoints.model;
        record.device.library = options.library;
        record.device.logLevel = options.logLevel;
        record.outputDirectory = options.outputDirectory;
        record.durationMs = options.durationMs;
        record.frameTimeoutMs = kDemoFrameTimeoutMs;
        record.overwrite = true;
        record.status = options.status;
        // The camera's audio goes with the first stream (H.264 over RTSP), as a track of its file.
        record.audio = options.audio && &stream == &streams.front();
        console.Line("recording " + FormatSeconds(options.durationMs) + " of " +
                     StreamTypeName(stream.type, stream.overHttp) + "...");
        RecordReport report;
        const int result = Record(record, password, console, stop, report);
        reports.push_back(report);
        if (code == kExitOk)
            code = result;
        // These fail the same way for every stream.
        if (report.interrupted || result == kExitLibrary || result == kExitUnreachable ||
            result == kExitLoginFailed || result == kExitOutput)
            break;
    }
    process.Stop();
    struct stat logInfo {};
    if (stat(camsimLog.c_str(), &logInfo) == 0 && logInfo.st_size == 0)
        unlink(camsimLog.c_str());

    for (const RecordReport& report : reports)
        if (!report.inputs.empty() && report.runSeconds > 0)
            std::fputs(FormatSummary(report).c_str(), stdout);
    bool wrote = false;
    for (const RecordReport& report : reports) {
        for (const InputReport& input : report.inputs) {
            if (input.path.empty())
                continue;
            if (!wrote)
                std::printf("\nThe demo wrote:\n");
            wrote = true;
            // The demo records each stream into one Matroska file: it is short, and nothing breaks off.
            std::printf("  %s  %s in Matroska, %llu frames, %ux%u\n", input.path.c_str(),
                        report.stream.c_str(), static_cast<unsigned long long>(input.counters.framesInFiles),
                        input.counters.width, input.counters.height);
            std::printf("    play:   ffplay %s\n", input.path.c_str());
            std::printf(
                "    check:  ffprobe -v error -count_frames -show_entries "
                "stream=codec_name,width,height,r_frame_rate,nb_read_frames:format=duration %s\n",
                input.path.c_str());
            const AudioCounters& audio = input.audioCounters;
            if (!input.audio || audio.frames == 0)
                continue;
            if (audio.path.empty()) {
                // The audio is a track of the file above; its play line plays both.
                if (input.counters.audioInFiles > 0)
                    std::printf("    audio:  %s, %llu frames, a track of this file\n",
                                AudioFormatText(audio).c_str(),
                                static_cast<unsigned long long>(input.counters.audioInFiles));
                continue;
            }
            std::printf("  %s  %s, %llu frames\n", audio.path.c_str(), AudioFormatText(audio).c_str(),
                        static_cast<unsigned long long>(audio.frames));
            std::printf("    play:   %s\n", AudioPlayCommand(audio, audio.path).c_str());
            const std::string demuxer = AudioDemuxerOptions(audio.format, audio.sampleRate, audio.g726Bits);
            std::printf(
                "    check:  ffprobe -v error %s-show_entries stream=codec_name,sample_rate,channels '%s'\n",
                demuxer.empty() ? "" : (demuxer + " ").c_str(), audio.path.c_str());
        }
    }
    std::fflush(stdout);
    for (const RecordReport& report : reports)
        if (report.exitCode != kExitOk)
            std::fprintf(stderr, "tessarine demo: %s: %s\n", report.stream.c_str(), report.failure.c_str());
    return code;
}

}  // namespace tessarine::tool
