#include "device_steps.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "device_probe.h"
#include "device_text.h"
#include "exit_codes.h"
#include "hostkit/open_parameters.h"
#include "password_source.h"

namespace tessarine::tool {

namespace {

namespace fs = std::filesystem;

constexpr const char* kHostDirEnvironment = "TESSARINE_HOST_DIR";
constexpr const char* kTraceEnvironment = "TESSARINE_TRACE";
constexpr const char* kSettingsFile = "Tessarine.xml";
constexpr const char* kEngineVersionFile = "recengine.dll.version";

// The directory the driver reads when no one points it elsewhere.
std::string UsualHostDirectory() {
    // A variable that is set but empty counts as unset and falls through to the executable's
    // folder.
    if (const char* dir = std::getenv(kHostDirEnvironment); dir && *dir)
        return dir;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    // An empty string means the link could not be read; Prepare then skips copying the engine
    // version file.
    return error ? std::string() : self.parent_path().string();
}

const char* TransportWord(RtpTransport transport) {
    switch (transport) {
        case RtpTransport::Udp:
            return "udp";
        case RtpTransport::Tcp:
            return "tcp";
        case RtpTransport::Multicast:
            return "multicast";
    }
    // Reached just by a value outside the enumerators above.
    return "udp";
}

}  // namespace

int CheckDevice(const DeviceOptions& device, const std::string& password, Console& console,
                std::string& model, std::string& failure, bool* secure) {
    if (!device.probe) {
        if (IsValidHostName(device.host))
            return kExitOk;
        failure = "'" + device.host + "' is not a host name or IPv4 address";
        return kExitUnreachable;
    }
    const ProbeResult probe = ProbeDevice(device.host, device.port, device.user, password, device.timeoutMs);
    switch (probe.outcome) {
        case ProbeOutcome::Reachable:
            break;
        case ProbeOutcome::BadAddress:
        case ProbeOutcome::Unreachable:
            failure = probe.message;
            return kExitUnreachable;
        case ProbeOutcome::LoginFailed:
            failure = probe.message;
            return kExitLoginFailed;
        case ProbeOutcome::Incomplete:
            failure = probe.message;
            return kExitFailure;
    }
    if (model.empty())
        model = probe.model;
    if (secure)
        *secure = probe.secure;
    // Plain HTTP is the usual case and stays quiet, so that a later failure is still one line.
    if (probe.secure && device.logLevel >= 2)
        console.Line(device.host + ":" + std::to_string(device.port) + " answers " + ProbeSchemeName(probe) +
                     (probe.model.empty() ? "" : ", model " + probe.model));
    return kExitOk;
}

void DescribeDevice(const DeviceOptions& device, const std::string& model, const std::string& password,
                    const HostParameters& parameters, HostOpenParameters& open) {
    open.device.model = model;
    open.device.channelCount = device.inputs;
    open.connection.host = device.host;
    open.connection.port = device.port;
    open.connection.timeout = device.timeoutMs;
    open.connection.streamType = device.streamType;
    open.connection.user = device.user;
    open.connection.password = password;
    open.parameters = parameters;
}

// Multicast shows up in StreamingMode alone, TCP in RTPMode alone. Tcp with block size 1400 gives
// unicast, RTPOVERRTSP and an RTPBlocksize of 1400; Multicast without a size gives multicast, UDP
// and no RTPBlocksize element.
std::string SettingsFileText(std::optional<RtpTransport> transport, std::optional<uint32_t> blocksize) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration>\n";
    // When just a block size was asked for, the file still names a transport, and that is UDP
    // unicast.
    const RtpTransport mode = transport.value_or(RtpTransport::Udp);
    text += std::string("  <StreamingMode>") + (mode == RtpTransport::Multicast ? "multicast" : "unicast") +
            "</StreamingMode>\n";
    text += "  <Default>\n";
    text +=
        std::string("    <RTPMode>") + (mode == RtpTransport::Tcp ? "RTPOVERRTSP" : "UDP") + "</RTPMode>\n";
    if (blocksize)
        text += "    <RTPBlocksize>" + std::to_string(*blocksize) + "</RTPBlocksize>\n";
    text += "  </Default>\n</Configuration>\n";
    return text;
}

CRunHostDirectory::~CRunHostDirectory() {
    // m_own is set for a folder made by Prepare and for no other, so a --host-dir folder or the
    // usual one is never deleted here.
    if (m_own.empty())
        return;
    std::error_code ignored;
    fs::remove_all(m_own, ignored);
}

bool CRunHostDirectory::Prepare(const DeviceOptions& device, Console& console, std::string& error) {
    const bool settingsAsked = device.transport || device.rtpBlocksize;
    if (!device.hostDirectory.empty()) {
        m_path = device.hostDirectory;
        // An existing folder is left as it is: the two options are reported as having no effect
        // instead of being written into its settings file.
        if (settingsAsked)
            console.Line("host directory " + m_path + " (--host-dir): its " + kSettingsFile +
                         " is used, not --transport or --rtp-blocksize");
        setenv(kHostDirEnvironment, m_path.c_str(), 1);
        return true;
    }
    // The environment is not touched on this path, so the driver finds the usual directory by its
    // own rules and m_path just records it.
    if (!settingsAsked) {
        m_path = UsualHostDirectory();
        return true;
    }

    // Has to be read before the setenv below: UsualHostDirectory looks at the same variable and
    // would afterwards return the new folder, leaving the version file to be copied onto itself.
    const std::string usual = UsualHostDirectory();
    std::string pattern = (fs::temp_directory_path() / "tessarine-run-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so `pattern` holds the real folder name from here on.
    if (!mkdtemp(pattern.data())) {
        error = "cannot make a host directory for the settings file: " + std::string(std::strerror(errno));
        return false;
    }
    // Ownership is recorded before anything is written, so the destructor also removes the folder
    // when a later step fails.
    m_own = m_path = pattern;
    {
        std::ofstream out(fs::path(m_path) / kSettingsFile);
        out << SettingsFileText(device.transport, device.rtpBlocksize);
        // Flushed by hand because the stream's destructor would drop a write error; a file that
        // failed to open fails this test too. The enclosing block closes the file before Prepare
        // goes on.
        if (!out.flush()) {
            error = "cannot write the settings file in " + m_path;
            return false;
        }
    }
    // The engine version decides how the driver talks to the host: keep the one it would have read.
    std::error_code ignored;
    // A failed copy, for example when the usual directory has no version file, does not stop the
    // run.
    if (!usual.empty())
        fs::copy_file(fs::path(usual) / kEngineVersionFile, fs::path(m_path) / kEngineVersionFile, ignored);
    setenv(kHostDirEnvironment, m_path.c_str(), 1);
    std::string said = std::string("host directory ") + m_path + " with a settings file for RTP over " +
                       TransportWord(device.transport.value_or(RtpTransport::Udp));
    if (device.rtpBlocksize)
        said += ", block size " + std::to_string(*device.rtpBlocksize);
    console.Line(said);
    return true;
}

void AskForDriverTrace(unsigned logLevel) {
    if (logLevel >= kLogLevelTrace)
        setenv(kTraceEnvironment, "1", 1);
}

int RunDeviceCommand(const std::string& command, const DeviceOptions& device, const DeviceRun& run) {
    const std::string name = "tessarine " + command;
    AskForDriverTrace(device.logLevel);
    std::string password, error, warning;
    const std::string prompt =
        "Password for " + device.user + "@" + device.host + ":" + std::to_string(device.port) + ": ";
    if (!ObtainPassword(device.password, prompt, password, error, warning)) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return kExitUsage;
    }
    if (!warning.empty())
        std::fprintf(stderr, "%s: warning: %s\n", name.c_str(), warning.c_str());
    StopSignal stop;
    if (!stop.Install()) {
        hostkit::WipeSecret(password);
        std::fprintf(stderr, "%s: cannot set up signal handling\n", name.c_str());
        return kExitFailure;
    }
    std::string failure;
    const int code = run(password, stop, failure);
    hostkit::WipeSecret(password);
    std::fflush(stdout);
    if (code != kExitOk)  // a failure may quote the device
        std::fprintf(stderr, "%s: %s\n", name.c_str(), TerminalText(failure).c_str());
    return code;
}

}  // namespace tessarine::tool
