#pragma once

// The numbered host parameters a recorder hands to the driver at Open, as this tool collects them:
// defaults for Vivotek devices, then a parameter file, then N=VALUE arguments.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "tessarine/open_parameters.h"

namespace tessarine::tool {

// The driver reads numbers in sequence from 1 up to the first gap, then 101 and 102
// (velmora::ipcapture::kAudioInputCapabilityParameter, ...OutputCapabilityParameter) on their own.
inline constexpr uint32_t kLastSequentialParameter = 100;
inline constexpr size_t kMaxParameterValue = 4096;
// The audio codecs the tool offers in velmora::ipcapture::kAudioInputCodecsParameter.
inline constexpr const char* kAllAudioCodecs = "g711,g726,aac4";

class HostParameters {
  public:
    void Set(uint32_t number, std::string value) { m_values[number] = std::move(value); }
    void Remove(uint32_t number) { m_values.erase(number); }
    const std::string* Find(uint32_t number) const;
    // Every value of `other` replaces the one under its number here.
    void Merge(const HostParameters& other);
    const std::map<uint32_t, std::string>& All() const { return m_values; }
    bool Empty() const { return m_values.empty(); }

  private:
    std::map<uint32_t, std::string> m_values;
};

// "N=VALUE": N a decimal number from 1 to 100, or 101/102; the value is kept as it is (it may be
// empty, and may hold '='). False with a reason for anything else.
bool ParseParameterAssignment(std::string_view text, uint32_t& number, std::string& value,
                              std::string& error);

// A parameter file: one N=VALUE per line; blank lines and lines starting with '#' are skipped; blanks
// around N and VALUE and a trailing CR are dropped. The reason of a failure names the line.
bool ParseParameterText(std::string_view text, HostParameters& parameters, std::string& error);
bool LoadParameterFile(const std::string& path, HostParameters& parameters, std::string& error);

// The RTSP access names of a Vivotek device with `inputs` video inputs, as parameter 14 carries
// them: "count;A;B", where A holds per input the HTTP path of the MJPEG stream and B per input the
// RTSP names of its streams, inputs separated by ',' and names by '!'. A camera (one input) serves
// live.sdp, live2.sdp, ... and /video.mjpg; a video server live1s1.sdp, ... and /video1s1.mjpg.
std::string DefaultAccessNames(uint32_t inputs);

// Parameter 14 with its list A (HTTP paths) or list B (RTSP names) replaced, where `http` or `rtsp`
// is not null. A value that is not "count;A;B" is replaced by the defaults first.
std::string ReplaceAccessNames(const std::string& current, uint32_t inputs, const std::string* http,
                               const std::string* rtsp);

// What this tool gives a Vivotek device unless told otherwise: 1=0, 6=1, the access names, and
// parameter 3 when the RTSP port is not 554.
HostParameters DefaultParameters(uint32_t inputs, uint16_t rtspPort);

// The parameters that open the audio inputs: 101 one mono audio input per video input, and 17 the
// codecs offered (`codec` alone when given, so that the driver switches the device to it). What is
// set already stays, but a given codec replaces 17. The driver reads 17 only when 15 and 16 are
// there too (numbered parameters end at the first gap), so they are added when missing.
void AddAudioInputParameters(HostParameters& parameters, uint32_t inputs, const std::string& codec);

}  // namespace tessarine::tool
