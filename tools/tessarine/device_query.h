#pragma once

// The driver's capability query as this tool runs it: a query module of its own, host objects
// that keep what the driver writes, and the answer as text, as JSON and as host parameters for
// opening the device.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host_parameters.h"
#include "hostkit/driver_library.h"

namespace tessarine::tool {

struct QueriedResolution {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frameInterval = 0;  // ms, 0 when unknown
};

struct QueriedParameter {
    uint32_t id = 0;
    std::string name;
    uint32_t flag = 0;
    std::string value;
};

struct QueryAnswer {
    std::string device;     // host:port
    bool reported = false;  // the driver reported within the time limit
    bool succeeded = false;
    bool aborted = false;
    uint32_t errorClass = 0;  // when it failed: 0 bad address, 1 login, 2 unreachable, 3 other
    std::string error;        // the driver's text
    std::string typeName;     // vendor and model
    std::map<uint32_t, uint32_t> capabilities;  // the last value written under each key
    std::vector<QueriedResolution> resolutions;
    std::vector<uint32_t> frameIntervals;  // ms
    uint32_t defaultFrameInterval = 0;
    std::string host, port, user;              // the address fields (the password is not kept)
    std::vector<QueriedParameter> parameters;  // in the order written
    // The audio codec `record --discover --audio` would switch the device to: "aac", "g711" or
    // "g726"; empty when the device has no audio input (RecordingAudioCodec).
    std::string recordingAudioCodec;
};

// Runs one query through CreateCapabilityQueryModule. videoStandard: 1 NTSC, 0 PAL. False with the
// reason when the library has no query exports or the query did not start.
bool QueryDevice(const hostkit::DriverLibrary& library, const std::string& host, uint16_t port,
                 const std::string& user, const std::string& password, uint8_t videoStandard,
                 std::chrono::milliseconds limit, QueryAnswer& answer, std::string& error);

// The model without the vendor ("Vivotek IP7135" gives "IP7135").
std::string ModelOf(const QueryAnswer& answer);
// H.264 when offered, else MPEG-4, else MJPEG (over HTTP when the device says so).
uint32_t StreamTypeOf(const QueryAnswer& answer, bool& mjpegOverHttp);
// The result parameters under their numbers, as a recorder hands them back at Open.
HostParameters ParametersOf(const QueryAnswer& answer);

// The audio codec the driver would choose for a Matroska recording with the answer's parameters:
// of the device's selected input codecs (parameter 17, in its order), the one the settings file
// `settingsFile` names for the device (AudioInputChannel/Codec), AAC when the file cannot be read,
// else the first; G.711 when none is listed. Empty when the device has no audio input.
std::string RecordingAudioCodec(const QueryAnswer& answer, const std::string& settingsFile,
                                const std::string& host, uint16_t port);

std::string FormatQueryText(const QueryAnswer& answer);
std::string FormatQueryJson(const QueryAnswer& answer);

}  // namespace tessarine::tool
