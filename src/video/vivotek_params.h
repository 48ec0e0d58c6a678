#pragma once

// Values of the Vivotek CGI parameters that the video channels compute from the host's stream
// settings, and the RTSP access names of host parameter 14.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "web/utils.h"

namespace velmora {

// Host parameter 14: "count;A;B". A and B hold one entry per video input, separated by ",";
// an entry lists names separated by "!". B[input][stream] is the RTSP access name of a stream,
// the first name of A[input] the HTTP path of the MJPEG picture stream.
struct RtspAccessNames {
    std::vector<std::vector<std::string>> httpPaths;  // list A
    std::vector<std::vector<std::string>> rtspPaths;  // list B

    // Anything but exactly three fields gives no names.
    static RtspAccessNames Parse(const std::string& parameter);
    // The name at [input][index] of a list, or empty.
    static std::string At(const std::vector<std::vector<std::string>>& list, uint32_t input, uint32_t index);
};

// min(quality / 20 + 1, 5).
uint32_t QuantOf(uint32_t quality);

// The quant and qvalue pair for a quality of 0 to 100: qvalue runs from `maximum` at quality 0
// down to `minimum` at quality 100.
std::pair<uint32_t, int> QuantAndQValue(uint32_t quality, float maximum, float minimum);

// (maximum - minimum) * quality / 100 + minimum, rounded half up and kept within both.
uint32_t QualityToBitrate(uint32_t quality, uint32_t minimum, uint32_t maximum);

// The named picture size for a width: QCIF, CIF, 4CIF or D1; empty above 720.
const char* NamedResolution(uint32_t width);

// True when a CGI reply body is not empty and does not hold "ERR_INVALID".
bool CheckReply(const std::vector<char>& body);

// Reads one device parameter with "/cgi-bin/admin/getparam.cgi?<name>"; the value loses its
// quotes. True when a reply body was read.
template <class Client>
bool GetParamValue(Client& client, const std::string& name, std::string& value) {
    value.clear();
    if (!client.SendRequest("GET", "/cgi-bin/admin/getparam.cgi?" + name))
        return false;
    std::vector<char> body;
    if (client.ReadResponse(body) == 0)
        return false;
    const std::string_view text(body.data(), body.size());
    value = Utils::RemoveChars(Utils::ExtractValue(text, name, "=", "&\r\n"), "'");
    return true;
}

}  // namespace velmora
