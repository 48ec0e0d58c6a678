#pragma once

// What every command that talks to a device does around the driver: the frame of its main
// (password, signals, the failure line), the check of the device before Open, and the host
// directory the driver reads for the run.

#include <functional>
#include <optional>
#include <string>

#include "command_line.h"
#include "console.h"
#include "host_open_parameters.h"
#include "stop_signal.h"

namespace tessarine::tool {

// Checks the device as the driver will connect (see ProbeDevice) unless --no-probe; the model it
// names goes into `model` when that is empty. Says on the console when HTTPS answered.
// Returns kExitOk, or the exit code with the failure. `secure`, when given, is set when the probe
// ran and HTTPS answered.
int CheckDevice(const DeviceOptions& device, const std::string& password, Console& console,
                std::string& model, std::string& failure, bool* secure = nullptr);

// The device description and connection a command opens the driver with.
void DescribeDevice(const DeviceOptions& device, const std::string& model, const std::string& password,
                    const HostParameters& parameters, HostOpenParameters& open);

// The settings file for --transport and --rtp-blocksize.
std::string SettingsFileText(std::optional<RtpTransport> transport, std::optional<uint32_t> blocksize);

// The host directory of one run, set as TESSARINE_HOST_DIR for the driver: --host-dir when given;
// else, with --transport or --rtp-blocksize, a folder of the tool's own that holds the settings file
// written for them and a copy of the engine version file of the usual host directory; else the
// usual one ($TESSARINE_HOST_DIR, or this program's folder). The folder of its own goes with the
// object.
class CRunHostDirectory {
  public:
    CRunHostDirectory() = default;
    ~CRunHostDirectory();
    CRunHostDirectory(const CRunHostDirectory&) = delete;
    CRunHostDirectory& operator=(const CRunHostDirectory&) = delete;

    // Says on the console which directory and settings the driver gets, when the options touch
    // them. False with the reason when the folder or the file cannot be made.
    bool Prepare(const DeviceOptions& device, Console& console, std::string& error);
    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
    std::string m_own;  // the folder made for this run, empty when none
};

// With --log-level trace, sets TESSARINE_TRACE=1 so that the driver writes its trace records to
// standard error. The driver reads it once: call before the library is loaded.
void AskForDriverTrace(unsigned logLevel);

// The run of a device command once its options are parsed: the password, the stop signal, the
// run itself, and the one-line failure on standard error as "tessarine COMMAND: ...".
using DeviceRun = std::function<int(const std::string& password, StopSignal& stop, std::string& failure)>;
int RunDeviceCommand(const std::string& command, const DeviceOptions& device, const DeviceRun& run);

}  // namespace tessarine::tool
