#include "host_parameters.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tessarine::tool {

namespace ip = velmora::ipcapture;

namespace {

constexpr uint32_t kStreamsPerInput = 4;

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

// Null means the parameter was not given, which differs from one set to an empty string. The
// pointer leads to the stored value, not to a copy.
const std::string* HostParameters::Find(uint32_t number) const {
    auto it = m_values.find(number);
    return it == m_values.end() ? nullptr : &it->second;
}

// Where both sets have a number, the value from other wins.
void HostParameters::Merge(const HostParameters& other) {
    for (const auto& [number, value] : other.m_values)
        m_values[number] = value;
}

bool ParseParameterAssignment(std::string_view text, uint32_t& number, std::string& value,
                              std::string& error) {
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        error = "'" + std::string(text) + "' is not N=VALUE";
        return false;
    }
    const std::string_view digits = text.substr(0, equals);
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        error = "'" + std::string(digits) + "' is not a host parameter number";
        return false;
    }
    uint32_t n = 0;
    for (char c : digits)
        n = n * 10 + static_cast<uint32_t>(c - '0');
    if (n == 0 || (n > kLastSequentialParameter && n != ip::kAudioInputCapabilityParameter &&
                   n != ip::kAudioOutputCapabilityParameter)) {
        error = "host parameter " + std::to_string(n) + " is out of range (1 to 100, 101, 102)";
        return false;
    }
    const std::string_view rest = text.substr(equals + 1);
    if (rest.size() > kMaxParameterValue) {
        error = "the value of host parameter " + std::to_string(n) + " is longer than " +
                std::to_string(kMaxParameterValue) + " characters";
        return false;
    }
    if (rest.find('\0') != std::string_view::npos || rest.find('\n') != std::string_view::npos) {
        error = "the value of host parameter " + std::to_string(n) + " holds a control character";
        return false;
    }
    number = n;
    value.assign(rest);
    return true;
}

bool ParseParameterText(std::string_view text, HostParameters& parameters, std::string& error) {
    // Collected apart from the caller's set and merged at the end, so an error on a late line does
    // not leave the earlier lines applied.
    HostParameters parsed;
    unsigned lineNumber = 0;
    while (!text.empty()) {
        // Blank and comment lines count too, so the number in an error matches the file.
        ++lineNumber;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline. Without this case npos + 1 would wrap to 0, nothing
        // would be removed and the loop would not end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::string_view trimmed = Trim(line);
        if (trimmed.empty() || trimmed.front() == '#')
            continue;
        const size_t equals = line.find('=');
        std::string assignment;
        if (equals == std::string_view::npos) {
            // Passed on without '=' so that ParseParameterAssignment words the error.
            assignment.assign(trimmed);
        } else {
            // Blanks around the number and the value are dropped, those inside the value stay: " 7
            // = a b " becomes "7=a b".
            assignment.assign(Trim(line.substr(0, equals)));
            assignment += '=';
            assignment.append(Trim(line.substr(equals + 1)));
        }
        uint32_t number = 0;
        std::string value;
        if (!ParseParameterAssignment(assignment, number, value, error)) {
            error = "line " + std::to_string(lineNumber) + ": " + error;
            return false;
        }
        parsed.Set(number, std::move(value));
    }
    parameters.Merge(parsed);
    return true;
}

bool LoadParameterFile(const std::string& path, HostParameters& parameters, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    // Tests the file, not the text stream: inserting an empty file sets the fail bit on the text
    // stream only, so an empty file passes as one without parameters.
    if (file.bad()) {
        error = "cannot read " + path;
        return false;
    }
    if (!ParseParameterText(text.str(), parameters, error)) {
        error = path + ", " + error;
        return false;
    }
    return true;
}

// The form is COUNT;HTTP;RTSP, with ',' between inputs and '!' between the streams of one input.
// One input gives "1;/video.mjpg;live.sdp!live2.sdp!live3.sdp!live4.sdp". With two, the HTTP part
// is "/video1s1.mjpg,/video2s1.mjpg" and the RTSP names run from live1s1.sdp to live2s4.sdp. Zero
// inputs are treated as one.
std::string DefaultAccessNames(uint32_t inputs) {
    if (inputs == 0)
        inputs = 1;
    std::string http;
    std::string rtsp;
    for (uint32_t c = 0; c < inputs; ++c) {
        if (c > 0) {
            http += ',';
            rtsp += ',';
        }
        for (uint32_t s = 0; s < kStreamsPerInput; ++s) {
            if (s > 0)
                rtsp += '!';
            if (inputs == 1)
                rtsp += s == 0 ? std::string("live.sdp") : "live" + std::to_string(s + 1) + ".sdp";
            else
                rtsp += "live" + std::to_string(c + 1) + "s" + std::to_string(s + 1) + ".sdp";
        }
        http += inputs == 1 ? std::string("/video.mjpg") : "/video" + std::to_string(c + 1) + "s1.mjpg";
    }
    return std::to_string(inputs) + ";" + http + ";" + rtsp;
}

// A null http or rtsp keeps that part of the current text. The count also stays as it was; inputs
// matters only when the defaults are used.
std::string ReplaceAccessNames(const std::string& current, uint32_t inputs, const std::string* http,
                               const std::string* rtsp) {
    std::string text = current;
    // Exactly two semicolons are needed for the searches below to find both separators. In
    // "1;/a;b" they are at 1 and 4, so the middle part has 4 - 1 - 1 = 2 characters.
    if (std::count(text.begin(), text.end(), ';') != 2)
        text = DefaultAccessNames(inputs);
    const size_t first = text.find(';');
    const size_t second = text.find(';', first + 1);
    std::string count = text.substr(0, first);
    std::string a = text.substr(first + 1, second - first - 1);
    std::string b = text.substr(second + 1);
    if (http)
        a = *http;
    if (rtsp)
        b = *rtsp;
    return count + ";" + a + ";" + b;
}

HostParameters DefaultParameters(uint32_t inputs, uint16_t rtspPort) {
    HostParameters parameters;
    parameters.Set(ip::kOptionFlagParameter, "0");
    parameters.Set(ip::kResolutionStyleParameter, "1");
    parameters.Set(ip::kRtspAccessNamesParameter, DefaultAccessNames(inputs));
    if (rtspPort != 554 && rtspPort != 0)
        parameters.Set(ip::kRtspPortParameter, std::to_string(rtspPort));
    return parameters;
}

void AddAudioInputParameters(HostParameters& parameters, uint32_t inputs, const std::string& codec) {
    if (!parameters.Find(ip::kPtzCommandStyleParameter))
        parameters.Set(ip::kPtzCommandStyleParameter, "0");
    if (!parameters.Find(ip::kPtzSubtypeParameter))
        parameters.Set(ip::kPtzSubtypeParameter, "");
    if (!codec.empty())
        parameters.Set(ip::kAudioInputCodecsParameter, codec);
    else if (!parameters.Find(ip::kAudioInputCodecsParameter))
        parameters.Set(ip::kAudioInputCodecsParameter, kAllAudioCodecs);
    if (!parameters.Find(ip::kAudioInputCapabilityParameter))
        parameters.Set(ip::kAudioInputCapabilityParameter,
                       "Count=" + std::to_string(inputs) + "; IsStereo=0");
}

}  // namespace tessarine::tool
